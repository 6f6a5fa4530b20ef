#pragma once
// The WiFi model the platform hands to the core, and the WiFi driver
// interface the platform drives. The driver itself (scan, connect, link
// state over nl80211, the set-up access point) is built elsewhere; until it
// is, UnavailableWifiManager answers every request with an error.

#include <dalk/device/manager_error.hpp>
#include <dalk/shared/error.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalk::device {

// Ordinal order is significant (the API sends ordinal + 1).
enum class WifiEncryption : std::uint8_t { None, Wep, WepShared, Wpa, Wpa1_2, Wpa2, Wpa2_3, Wpa3 };
// Variant name: "None" ... "Wpa3".
std::string_view debug_name(WifiEncryption encryption);

enum class WifiMode : std::uint8_t { Station, Ap };

struct WifiConfiguration {
  WifiMode mode = WifiMode::Station;
  std::string ssid;
  WifiEncryption encryption_type = WifiEncryption::None;
  friend bool operator==(const WifiConfiguration&, const WifiConfiguration&) = default;
};

// The station link that is up at the moment.
struct WifiLinkState {
  std::string ssid;
  std::int32_t signal_level = 0;  // dBm; 0 = no reading
  friend bool operator==(const WifiLinkState&, const WifiLinkState&) = default;
};

// One configured WiFi interface; `sta_link_state` only on the connected one.
struct WifiStatus {
  bool enabled = false;
  std::optional<WifiConfiguration> configuration;
  std::optional<WifiLinkState> sta_link_state;
  friend bool operator==(const WifiStatus&, const WifiStatus&) = default;
};

struct MacAddr {
  std::array<std::uint8_t, 6> bytes{};
  // Six lower-case two-digit hexadecimal bytes joined by ":".
  std::string fmt() const;
  friend bool operator==(const MacAddr&, const MacAddr&) = default;
};

// The WiFi status of the enabled interface with the active interface's
// link-layer and IPv4 address.
struct ActiveWifiStatus {
  WifiStatus status;
  std::optional<MacAddr> mac;
  std::optional<boost::asio::ip::address> ip;
};

// One network of a scan.
struct WifiScanResult {
  std::string ssid;
  std::int32_t signal = 0;  // dBm
  WifiEncryption encryption = WifiEncryption::None;
  friend bool operator==(const WifiScanResult&, const WifiScanResult&) = default;
};

// What the user chose to join.
struct WifiCredentials {
  std::string ssid;
  std::optional<std::string> password;
  WifiEncryption encryption = WifiEncryption::None;
};

class WifiManager {
 public:
  virtual ~WifiManager() = default;

  // The adapter's sysfs device directory.
  virtual std::string syspath() const = 0;
  // The name of the network device under syspath()/net.
  virtual boost::asio::awaitable<Result<std::string>> netdev() = 0;
  // A scan, answered from the last one while that is younger than 5 s.
  virtual boost::asio::awaitable<Result<std::vector<WifiScanResult>>> cached_scan() = 0;
  // The configured WiFi networks with the live link (cached 5 s).
  virtual boost::asio::awaitable<Result<std::vector<WifiStatus>>> wifi_statuses() = 0;
  // The status of the first enabled network on the active interface.
  virtual boost::asio::awaitable<Result<ActiveWifiStatus>> link_state() = 0;
  // Writes the station settings, applies them and waits for an address.
  virtual boost::asio::awaitable<Status> connect(WifiCredentials credentials) = 0;
  // As connect, for a device already in use: when the new settings fail
  // (no address came), the station settings committed before are put back,
  // applied and their address awaited, so one mistyped key never takes the
  // device off its network. The error is still the new settings' failure.
  virtual boost::asio::awaitable<Status> connect_or_restore(WifiCredentials credentials) = 0;
  // Brings up the set-up access point with this name.
  virtual boost::asio::awaitable<tl::expected<void, SetupApError>> setup_initial_ap(std::string ssid) = 0;
};

// Stands in for the driver where there is none: every call fails with
// "WiFi manager not available" (the set-up AP with the unexpected case).
class UnavailableWifiManager final : public WifiManager {
 public:
  std::string syspath() const override { return {}; }
  boost::asio::awaitable<Result<std::string>> netdev() override;
  boost::asio::awaitable<Result<std::vector<WifiScanResult>>> cached_scan() override;
  boost::asio::awaitable<Result<std::vector<WifiStatus>>> wifi_statuses() override;
  boost::asio::awaitable<Result<ActiveWifiStatus>> link_state() override;
  boost::asio::awaitable<Status> connect(WifiCredentials credentials) override;
  boost::asio::awaitable<Status> connect_or_restore(WifiCredentials credentials) override;
  boost::asio::awaitable<tl::expected<void, SetupApError>> setup_initial_ap(std::string ssid) override;
};

}  // namespace dalk::device
