// The WiFi side of the OpenWrt manager: the device's network identity,
// the set-up access point, joining networks, scans with their events, link
// state and the list of configured networks.

#include <dalk/openwrt/openwrt_manager.hpp>

#include <dalk/openwrt/command.hpp>
#include <dalk/shared/log.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string_view>

namespace dalk::openwrt {

using device::ManagerError;
using device::ManagerResult;
using device::PlatformEvent;
using device::SetupApError;
using device::SetupApResult;

namespace {

// Answers the manager's WiFi calls by passing the radio work to wifi_ and adding what surrounds
// it: identity, fallbacks, events and error types. The hardware address of wlan0 feeds the access
// point's name, which both access point methods hand to wifi_ once the factory default check has
// passed. Joining for the first set-up runs in a fixed order, network first, then the captive
// portal, then the set-up flags, and stops at the first failure. The coroutines keep little state
// of their own and report failures as result values.
constexpr const char* kWifiOperationsTarget = "dalk_openwrt::manager";
constexpr const char* kWifiInterface = "wlan0";

// Sends WifiScanEnded when the scan is over, however it ends (abandoned
// scans included), so every WifiScanStarted has its end.
class ScanGuard {
 public:
  explicit ScanGuard(broadcast::Sender<PlatformEvent> events) : events_(std::move(events)) {}
  ~ScanGuard() {
    // A count of 0 means that nobody received the event. That is only logged, since a destructor
    // has no caller to report to.
    if (events_.send(PlatformEvent::WifiScanEnded) == 0) {
      log::debug(kWifiOperationsTarget, "Failed to send WiFi scan ended event", {log::str("error", "channel closed")});
    }
  }
  // A copy would send a second WifiScanEnded for the same scan when it is destroyed.
  ScanGuard(const ScanGuard&) = delete;
  ScanGuard& operator=(const ScanGuard&) = delete;

 private:
  broadcast::Sender<PlatformEvent> events_;
};

// "aa:bb:cc:dd:ee:ff" (sysfs's spelling, a line end after it), or none.
std::optional<device::MacAddr> parse_sysfs_mac(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // Six pairs of digits and five colons make 17 characters. Checking this first keeps every index
  // below inside the text.
  if (text.size() != 17) return std::nullopt;
  device::MacAddr mac;
  for (std::size_t i = 0; i < 6; ++i) {
    // Pair i starts at i * 3, so the colon before it is at i * 3 - 1: index 2 for the second pair,
    // 14 for the last.
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    const char* first = text.data() + i * 3;
    // from_chars stops at the first character that is not a hex digit and still reports success if
    // it has read one. Comparing end with first + 2 therefore rejects a pair such as "0g", where
    // only "0" is read.
    auto [end, ec] = std::from_chars(first, first + 2, mac.bytes[i], 16);
    if (ec != std::errc() || end != first + 2) return std::nullopt;
  }
  return mac;
}

}  // namespace

// wlan0's address from the interface list, else from the kernel's record
// of the interface. The record is a sysfs attribute, answered from the
// kernel's memory as the interface list is, so it is read in place.
std::optional<device::MacAddr> OpenWrtManager::wifi_mac() const {
  auto wlan = find_interface(interfaces(), kWifiInterface);
  // An interface that is listed without an address falls through to the sysfs record, just as a
  // missing one does.
  if (wlan && wlan->mac) return wlan->mac;
  std::ifstream file(options_.paths.net_class / kWifiInterface / "address");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return parse_sysfs_mac(line);
}

std::optional<std::string> OpenWrtManager::mac_address() const {
  auto mac = wifi_mac();
  if (!mac) return std::nullopt;
  return mac->fmt();
}

std::string OpenWrtManager::setup_ap_ssid() const {
  // The interface's IP and MAC address, as one lookup.
  log::debug(kWifiOperationsTarget, fmt::format("Getting net data... {}", kWifiInterface));
  auto wlan = find_interface(interfaces(), kWifiInterface);
  // The IP address is wanted only for the log line; the name depends on the MAC address alone.
  std::optional<boost::asio::ip::address_v4> ip = wlan ? first_ipv4(*wlan) : std::nullopt;
  std::optional<device::MacAddr> mac = wifi_mac();
  log::debug(kWifiOperationsTarget, fmt::format("IP: {}, MAC: {}", ip ? fmt::format("Some({})", ip->to_string()) : "None",
                                   mac ? fmt::format("Some({})", mac->fmt()) : "None"));
  // A missing address doesn't stop the set-up: the name is then built from a default MacAddr, so
  // it no longer tells one device from another.
  if (!mac) {
    log::error(kWifiOperationsTarget, "Failed to obtain MAC address, using default");
    mac = device::MacAddr{};
  }
  std::string hex = mac->fmt();
  hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
  // Ends the name with the last three characters left once the colons are gone:
  // "aa:bb:cc:dd:ee:ff" becomes "aabbccddeeff" and gives "eff". The text must have at least three
  // characters, or the unsigned subtraction wraps and substr throws.
  return device_name_ + " " + hex.substr(hex.size() - 3);
}

boost::asio::awaitable<std::optional<boost::asio::ip::address>> OpenWrtManager::wifi_interface_info() {
  // One snapshot of the interfaces serves both lookups below.
  const auto all = interfaces();
  if (auto wlan = find_interface(all, kWifiInterface)) {
    if (auto ip = first_ipv4(*wlan)) co_return boost::asio::ip::address(*ip);
  }
  // Reached only when wlan0 is missing or has no IPv4 address. If wifi_ names no device, or names
  // one without an IPv4 address, the default interface decides.
  auto netdev = co_await wifi_->netdev();
  if (netdev) {
    if (auto adapter = find_interface(all, *netdev)) {
      if (auto ip = first_ipv4(*adapter)) co_return boost::asio::ip::address(*ip);
    }
  }
  co_return default_interface_ip(options_.if_addrs);
}

boost::asio::awaitable<std::optional<std::string>> OpenWrtManager::portal_address() {
  auto ip = co_await wifi_interface_info();
  if (!ip) co_return std::nullopt;
  co_return ip->to_string();
}

boost::asio::awaitable<ManagerResult<void>> OpenWrtManager::connect_wifi(std::string ssid,
                                                                         std::optional<std::string> password,
                                                                         device::WifiEncryption encryption) {
  // The device is in use: a change that fails must leave it on its network.
  device::WifiCredentials credentials{std::move(ssid), std::move(password), encryption};
  auto joined = co_await wifi_->connect_or_restore(std::move(credentials));
  // Callers get the WiFi error only as text inside a ManagerError.
  if (!joined) co_return tl::unexpected(ManagerError::wifi_error(joined.error().display()));
  co_return ManagerResult<void>();
}

boost::asio::awaitable<SetupApResult<void>> OpenWrtManager::connect_wifi_for_setup(
    device::WifiCredentials credentials) {
  // Copied because credentials is moved into connect below, while the later log lines still need
  // the name.
  const std::string ssid = credentials.ssid;
  // The password itself stays out of the log; only its presence is recorded.
  log::info(kWifiOperationsTarget, "Connecting to WiFi for initial setup",
            {log::str("ssid", ssid), log::dbg("has_password", credentials.password ? "true" : "false"),
             log::dbg("encryption", std::string(device::debug_name(credentials.encryption)))});
  // The set-up has a recovery of its own: its access point is rebuilt.
  auto joined = co_await wifi_->connect(std::move(credentials));
  if (!joined) {
    const std::string error = ManagerError::wifi_error(joined.error().display()).display();
    log::error(kWifiOperationsTarget, "Failed to save and connect to WiFi",
               {log::str("error", error), log::str("ssid", ssid)});
    co_return tl::unexpected(SetupApError::wifi_connection_failed(error));
  }
  log::info(kWifiOperationsTarget, "WiFi connection established successfully", {log::str("ssid", ssid)});

  log::debug(kWifiOperationsTarget, "Disabling captive portal configuration");
  // The shell loads the library that defines disable_captive_portal, runs it, then restarts
  // dnsmasq. The && links mean that a failing step keeps the later ones from running.
  auto portal_off = co_await run_command(
      options_.paths.sh, make_args("-c", fmt::format(". {} && disable_captive_portal && {} restart",
                                                     options_.paths.kelo_factory_default_lib,
                                                     options_.paths.init_dnsmasq)));
  if (!portal_off) {
    log::error(kWifiOperationsTarget, "Failed to disable captive portal", {log::str("error", portal_off.error().display())});
    co_return tl::unexpected(
        SetupApError::unexpected("Failed to disable captive portal: " + portal_off.error().display()));
  }
  log::info(kWifiOperationsTarget, "Captive portal disabled successfully");

  // Comes last, so a failed join or portal change returns with the set-up flags not yet cleared by
  // this call.
  auto advanced = co_await clear_setup_flags();
  if (!advanced) {
    log::error(kWifiOperationsTarget, "Failed to update device state", {log::str("error", advanced.error().display())});
    co_return tl::unexpected(SetupApError::unexpected(advanced.error().display()));
  }
  co_return SetupApResult<void>();
}

boost::asio::awaitable<SetupApResult<void>> OpenWrtManager::revert_to_setup_ap() {
  const bool factory_default = co_await is_factory_default();
  // Outside factory default this is an error to the caller, whereas init_setup_ap treats the same
  // state as success with nothing to do.
  if (!factory_default) co_return tl::unexpected(SetupApError::not_supported());
  co_return co_await wifi_->setup_initial_ap(setup_ap_ssid());
}

boost::asio::awaitable<ManagerResult<void>> OpenWrtManager::init_setup_ap() {
  const bool factory_default = co_await is_factory_default();
  if (!factory_default) co_return ManagerResult<void>();
  auto ap = co_await wifi_->setup_initial_ap(setup_ap_ssid());
  // The set-up error is wrapped as text because this method answers with ManagerError;
  // revert_to_setup_ap can pass the result on as it is.
  if (!ap) co_return tl::unexpected(ManagerError::initial_setup_wifi_ap(ap.error().display()));
  co_return ManagerResult<void>();
}

boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>> OpenWrtManager::scan_wifi() {
  // Created before the start event is sent and kept in the coroutine's frame, so its destructor
  // runs after the awaited scan has given its result, and also when the frame is destroyed early
  // or an exception leaves it.
  ScanGuard guard(events_tx_);
  // Having no receiver doesn't stop the scan; the caller still gets its result.
  if (events_tx_.send(PlatformEvent::WifiScanStarted) == 0) {
    log::debug(kWifiOperationsTarget, "Failed to send WiFi scan started event", {log::str("error", "channel closed")});
  }
  co_return co_await wifi_->cached_scan();
}

boost::asio::awaitable<Result<device::ActiveWifiStatus>> OpenWrtManager::wifi_link_state() {
  co_return co_await wifi_->link_state();
}

boost::asio::awaitable<Result<std::vector<device::WifiStatus>>> OpenWrtManager::wifi_network() {
  auto statuses = co_await wifi_->wifi_statuses();
  if (!statuses) co_return tl::unexpected(std::move(statuses.error()));
  std::vector<device::WifiStatus> named;
  for (auto& status : *statuses) {
    // Drops entries without a configuration or with an empty SSID and keeps the others in order.
    // If none remain, the answer is an empty list, not an error.
    if (status.configuration && !status.configuration->ssid.empty()) named.push_back(std::move(status));
  }
  co_return named;
}

}  // namespace dalk::openwrt
