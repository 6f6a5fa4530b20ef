/*
 * Formats encryption modes and MAC addresses, and implements a Wi-Fi manager whose operations all
 * fail with one shared message, so callers get an ordinary error result where no real manager is
 * available.
 */
#include <dalk/device/wifi.hpp>

#include <fmt/format.h>

namespace dalk::device {

namespace {
constexpr const char* kUnavailable = "WiFi manager not available";
}

std::string_view debug_name(WifiEncryption encryption) {
  static constexpr std::string_view names[] = {"None", "Wep", "WepShared", "Wpa",
                                               "Wpa1_2", "Wpa2", "Wpa2_3", "Wpa3"};
  // The names must follow the enum's order. The remainder keeps the index inside the table of
  // eight: a value of 8 would give "None" instead of reading past the end.
  return names[static_cast<std::size_t>(encryption) % std::size(names)];
}

// Each byte becomes two lowercase hex digits with a leading zero where needed, so 1 gives 01 and
// 171 gives ab.
std::string MacAddr::fmt() const {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2], bytes[3],
                     bytes[4], bytes[5]);
}

boost::asio::awaitable<Result<std::string>> UnavailableWifiManager::netdev() { co_return fail(kUnavailable); }
boost::asio::awaitable<Result<std::vector<WifiScanResult>>> UnavailableWifiManager::cached_scan() {
  co_return fail(kUnavailable);
}
boost::asio::awaitable<Result<std::vector<WifiStatus>>> UnavailableWifiManager::wifi_statuses() {
  co_return fail(kUnavailable);
}
boost::asio::awaitable<Result<ActiveWifiStatus>> UnavailableWifiManager::link_state() {
  co_return fail(kUnavailable);
}
boost::asio::awaitable<Status> UnavailableWifiManager::connect(WifiCredentials) { co_return fail(kUnavailable); }
boost::asio::awaitable<Status> UnavailableWifiManager::connect_or_restore(WifiCredentials) {
  co_return fail(kUnavailable);
}
// Uses SetupApError instead of a plain failure, so display() puts "Unexpected error during initial
// setup. " before the message.
boost::asio::awaitable<tl::expected<void, SetupApError>> UnavailableWifiManager::setup_initial_ap(std::string) {
  co_return tl::unexpected(SetupApError::unexpected(kUnavailable));
}

}  // namespace dalk::device
