#pragma once
// What netifd runs on the radios, from `ubus call network.wireless status`:
// after a commit or a reload netifd takes the new settings, is pending
// while it sets the radio up again, and then shows it up. A join weighs the
// station's link only against that moment.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <dalk/net/station_record.hpp>
#include <dalk/net/wifi_tools.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalk::net {

// One interface as a radio runs it; only what a join's settings decide.
// The key is the WiFi password: never logged.
struct RunningIface {
  std::string mode;
  std::string ssid;
  std::string encryption;  // "none" when not set
  std::string key;         // empty when not set
  std::string network;     // netifd's interfaces, space-separated
  friend auto operator<=>(const RunningIface&, const RunningIface&) = default;
};

struct RadioRun {
  bool up = false;
  bool pending = false;
  std::vector<RunningIface> ifaces;  // sorted
  friend bool operator==(const RadioRun&, const RadioRun&) = default;
};

// Radio (its wifi-device section name) -> what it runs. Errors: the reply
// is not one JSON object of radio objects, or a radio lacks "up",
// "pending" or a list of interfaces with their "config".
Result<std::vector<std::pair<std::string, RadioRun>>> read_wireless_status(std::string_view reply);

// Whether the status shows the radio of `committed` running exactly its
// enabled interfaces, up and no longer pending.
bool runs_settled(const std::vector<std::pair<std::string, RadioRun>>& status,
                  const StationSettings& committed);

// `ubus call network.wireless status`, read, within `limit`.
boost::asio::awaitable<Result<std::vector<std::pair<std::string, RadioRun>>>> wireless_status(
    const WifiTools& tools, std::chrono::milliseconds limit);

}  // namespace dalk::net
