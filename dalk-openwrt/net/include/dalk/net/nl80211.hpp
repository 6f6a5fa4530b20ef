#pragma once
// The station link read over generic netlink nl80211: a small blocking
// client (one socket, the family resolved on first use) and the parsing of
// its reply messages, kept apart so that captured or hand-built messages
// can be parsed without a radio.

#include <cstdint>
#include <dalk/device/wifi.hpp>
#include <dalk/shared/error.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::net {

// One netlink message as received (header included).
using NetlinkMessage = std::vector<std::uint8_t>;

// What the interface dump tells of one interface name; of several matching
// messages the last one's values win.
struct InterfaceDetails {
  std::optional<std::uint32_t> index;
  std::optional<std::string> ssid;
};
// Folds one NL80211_CMD_GET_INTERFACE reply into `details` when its
// interface name is `interface`.
void apply_interface_message(const NetlinkMessage& message, std::string_view interface,
                             InterfaceDetails& details);
// The station signal (dBm) of one NL80211_CMD_GET_STATION reply.
std::optional<std::int32_t> station_signal(const NetlinkMessage& message);
// The index and SSID of `interface` from the interface dump (logged at
// debug level); "Some details for interface <name> are missing".
struct LinkTarget {
  std::uint32_t index = 0;
  std::string ssid;
};
Result<LinkTarget> link_target(const std::vector<NetlinkMessage>& interfaces,
                               std::string_view interface);
// The last station signal of the station dump; "Wifi signal not found".
Result<std::int32_t> last_station_signal(const std::vector<NetlinkMessage>& stations);

class Nl80211Client {
 public:
  // Opens the generic netlink socket; the system's error when it cannot.
  static Result<std::unique_ptr<Nl80211Client>> open();
  ~Nl80211Client();
  Nl80211Client(const Nl80211Client&) = delete;
  Nl80211Client& operator=(const Nl80211Client&) = delete;

  // Blocking (run it on the blocking pool); one request at a time. The
  // nl80211 family is resolved on the first request and kept once found.
  Result<std::vector<NetlinkMessage>> dump_interfaces();
  Result<std::vector<NetlinkMessage>> dump_stations(std::uint32_t ifindex);

 private:
  struct Impl;
  explicit Nl80211Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dalk::net
