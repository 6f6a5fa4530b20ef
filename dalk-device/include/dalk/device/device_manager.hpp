#pragma once
// The one interface through which the device-independent core reaches the
// platform: firmware installation, passwords, time zone, factory reset,
// reboot, set-up stage, network and WiFi, shutdown signal, support archive.
// On the device it is implemented with OpenWrt tools; tests may substitute
// their own.

#include <dalk/device/device_state.hpp>
#include <dalk/device/manager_error.hpp>
#include <dalk/device/neighbours.hpp>
#include <dalk/device/network_config.hpp>
#include <dalk/device/wifi.hpp>
#include <dalk/shared/error.hpp>
#include <dalk/shared/sync.hpp>
#include <dalk/time/timezone.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalk::device {

template <typename T>
using ManagerResult = tl::expected<T, ManagerError>;
template <typename T>
using SetupApResult = tl::expected<T, SetupApError>;

class DeviceManager {
 public:
  virtual ~DeviceManager() = default;

  // Plain queries.
  virtual time::Timezone timezone() const = 0;
  // A receiver that has seen the current zone; woken only by real changes.
  virtual watch::Receiver<time::Timezone> timezone_receiver() const = 0;
  // A receiver of the platform events sent from now on.
  virtual broadcast::Receiver<PlatformEvent> subscribe_events() const = 0;
  // The MAC address of "wlan0" ("00:1e:c0:a4:5b:7f"), absent when unknown.
  virtual std::optional<std::string> mac_address() const = 0;
  std::optional<std::string> wifi_mac_address_text() const { return mac_address(); }
  // The set-up access point's name: device name, a space, and the last
  // three hex digits of the wlan0 MAC address.
  virtual std::string setup_ap_ssid() const = 0;

  virtual boost::asio::awaitable<std::optional<FirmwareIdentity>> firmware_info() = 0;
  // Installs the image (keep_settings false passes "-n").
  virtual boost::asio::awaitable<Status> system_upgrade(std::string image_path, bool keep_settings) = 0;
  // True once after an upgrade: the marker was present (and is now gone).
  virtual boost::asio::awaitable<bool> take_upgrade_result() = 0;
  // Whether the password (or none) logs in as root.
  virtual boost::asio::awaitable<ManagerResult<bool>> check_password(std::optional<std::string> password) = 0;
  // Sets root's password; absent removes it.
  virtual boost::asio::awaitable<ManagerResult<void>> set_password(std::optional<std::string> password) = 0;
  // Root has a password exactly when an empty login is refused.
  boost::asio::awaitable<ManagerResult<bool>> has_password();
  virtual boost::asio::awaitable<Status> set_timezone(time::Timezone zone) = 0;
  virtual boost::asio::awaitable<ManagerResult<void>> factory_reset(bool hard) = 0;
  virtual boost::asio::awaitable<std::optional<std::string>> hostname() = 0;
  // The WiFi interface's address (else the default interface's).
  virtual boost::asio::awaitable<std::optional<boost::asio::ip::address>> wifi_interface_info() = 0;
  virtual boost::asio::awaitable<std::optional<StaNetworkConfig>> get_network_config() = 0;
  virtual boost::asio::awaitable<Status> set_network_config(StaNetworkConfig config) = 0;
  // wifi_interface_info in dotted decimal, for the captive portal.
  virtual boost::asio::awaitable<std::optional<std::string>> portal_address() = 0;
  virtual boost::asio::awaitable<SetupApResult<void>> connect_wifi_for_setup(WifiCredentials credentials) = 0;
  virtual boost::asio::awaitable<SetupApResult<void>> revert_to_setup_ap() = 0;
  // The WiFi driver's error is handed on so that callers can log it.
  virtual boost::asio::awaitable<Result<std::vector<WifiScanResult>>> scan_wifi() = 0;
  virtual boost::asio::awaitable<Status> reboot() = 0;
  virtual boost::asio::awaitable<DeviceState> device_state() = 0;
  // The stage device_state() would answer at once from what the platform
  // keeps, read without waiting; none when it would have to be read (then
  // ask device_state()). For callers on every request.
  virtual std::optional<DeviceState> kept_device_state() const { return std::nullopt; }
  // Moves the set-up stage one step forward.
  virtual boost::asio::awaitable<Status> clear_setup_flags() = 0;
  virtual boost::asio::awaitable<ManagerResult<void>> init_setup_ap() = 0;
  virtual boost::asio::awaitable<ManagerResult<void>> connect_wifi(std::string ssid,
                                                                   std::optional<std::string> password,
                                                                   WifiEncryption encryption) = 0;
  virtual boost::asio::awaitable<Result<ActiveWifiStatus>> wifi_link_state() = 0;
  // The configured networks that have an SSID.
  virtual boost::asio::awaitable<Result<std::vector<WifiStatus>>> wifi_network() = 0;
  // Completes 5 s after SIGTERM or SIGQUIT.
  virtual boost::asio::awaitable<void> wait_for_shutdown() = 0;
  virtual boost::asio::awaitable<ManagerResult<std::vector<std::uint8_t>>> build_support_archive(bool encrypt) = 0;
};

}  // namespace dalk::device
