#pragma once
// The platform on OpenWrt: every DeviceManager operation done with OpenWrt
// programs, UCI, the maker's shell library, the shadow file, signals and
// the WiFi driver.

#include <dalk/device/device_manager.hpp>
#include <dalk/openwrt/net_interfaces.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dalk::openwrt {

// Programs and files the platform uses; tests point them at fakes and
// temporary directories.
struct PlatformPaths {
  std::string uci = "uci";
  std::string reboot = "reboot";
  std::string sysupgrade = "/sbin/sysupgrade";
  std::string kelo = "kelo";
  std::string sh = "sh";
  std::string init_system = "/etc/init.d/system";
  std::string init_network = "/etc/init.d/network";
  std::string init_dnsmasq = "/etc/init.d/dnsmasq";
  std::string kelo_defaults_lib = "/lib/functions/kelo-defaults.sh";
  std::string kelo_factory_default_lib = "/lib/functions/kelo-factory-default.sh";
  std::filesystem::path shadow = "/etc/shadow";
  // Where the shell library keeps the set-up flags; a change to one of
  // them makes the daemon read the stage again, in the background.
  std::vector<std::filesystem::path> setup_flag_files{"/etc/factory-default", "/etc/setup-pending"};
  std::filesystem::path upgrade_result = "/etc/upgrade_result";
  std::filesystem::path kernel_hostname = "/proc/sys/kernel/hostname";
  // The kernel's record of each network interface: wlan0's link-layer
  // address is read here when the interface list has none for it.
  std::filesystem::path net_class = "/sys/class/net";
};

struct PlatformCaches;

struct OpenWrtOptions {
  PlatformPaths paths;
  device::FirmwareIdentityReader read_firmware_identity = device::firmware_identity_unavailable;
  device::SupportArchiveBuilder create_support_archive = device::support_archive_unavailable;
  IfAddrSource if_addrs = system_if_addrs;
  // How long wait_for_shutdown lets the daemon run on after the signal.
  std::chrono::milliseconds shutdown_grace{5000};
  // The set-up stage is asked for by every web request and kept; the flag
  // files' directories are watched for changes, and a flag file whose
  // directory cannot be watched is looked at this often instead.
  std::chrono::milliseconds setup_flag_poll_interval{1000};
  // Whether root has a password is asked by every API call without a
  // session and kept; the shadow file is looked at again at most this often
  // (the daemon's own password changes are known at once).
  std::chrono::milliseconds shadow_recheck_interval{1000};
};

class OpenWrtManager final : public device::DeviceManager {
 public:
  // Cannot fail: an unreadable firmware identity is logged and left absent.
  OpenWrtManager(time::Timezone initial_zone, std::shared_ptr<device::WifiManager> wifi, std::string device_name,
                 OpenWrtOptions options = {});
  ~OpenWrtManager() override;

  time::Timezone timezone() const override;
  watch::Receiver<time::Timezone> timezone_receiver() const override;
  broadcast::Receiver<device::PlatformEvent> subscribe_events() const override;
  std::optional<std::string> mac_address() const override;
  std::string setup_ap_ssid() const override;

  boost::asio::awaitable<std::optional<device::FirmwareIdentity>> firmware_info() override;
  boost::asio::awaitable<Status> system_upgrade(std::string image_path, bool keep_settings) override;
  boost::asio::awaitable<bool> take_upgrade_result() override;
  boost::asio::awaitable<device::ManagerResult<bool>> check_password(std::optional<std::string> password) override;
  boost::asio::awaitable<device::ManagerResult<void>> set_password(std::optional<std::string> password) override;
  boost::asio::awaitable<Status> set_timezone(time::Timezone zone) override;
  boost::asio::awaitable<device::ManagerResult<void>> factory_reset(bool hard) override;
  boost::asio::awaitable<std::optional<std::string>> hostname() override;
  boost::asio::awaitable<std::optional<boost::asio::ip::address>> wifi_interface_info() override;
  boost::asio::awaitable<std::optional<device::StaNetworkConfig>> get_network_config() override;
  boost::asio::awaitable<Status> set_network_config(device::StaNetworkConfig config) override;
  boost::asio::awaitable<std::optional<std::string>> portal_address() override;
  boost::asio::awaitable<device::SetupApResult<void>> connect_wifi_for_setup(
      device::WifiCredentials credentials) override;
  boost::asio::awaitable<device::SetupApResult<void>> revert_to_setup_ap() override;
  boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>> scan_wifi() override;
  boost::asio::awaitable<Status> reboot() override;
  boost::asio::awaitable<device::DeviceState> device_state() override;
  std::optional<device::DeviceState> kept_device_state() const override;
  boost::asio::awaitable<Status> clear_setup_flags() override;
  boost::asio::awaitable<device::ManagerResult<void>> init_setup_ap() override;
  boost::asio::awaitable<device::ManagerResult<void>> connect_wifi(std::string ssid,
                                                                   std::optional<std::string> password,
                                                                   device::WifiEncryption encryption) override;
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> wifi_link_state() override;
  boost::asio::awaitable<Result<std::vector<device::WifiStatus>>> wifi_network() override;
  boost::asio::awaitable<void> wait_for_shutdown() override;
  boost::asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> build_support_archive(
      bool encrypt) override;

  // The shell library's set-up stage checks; any failure reads as false.
  boost::asio::awaitable<bool> is_factory_default();
  boost::asio::awaitable<bool> is_setup_pending();

 private:
  std::vector<NetInterface> interfaces() const;
  std::optional<device::MacAddr> wifi_mac() const;

  std::string device_name_;
  std::shared_ptr<device::WifiManager> wifi_;
  OpenWrtOptions options_;
  std::optional<device::FirmwareIdentity> firmware_;
  watch::Sender<time::Timezone> zone_tx_;
  std::mutex zone_store_;  // makes compare-and-store of the zone one step
  broadcast::Sender<device::PlatformEvent> events_tx_;
  std::mutex shadow_mutex_;  // one password change at a time
  std::unique_ptr<PlatformCaches> caches_;
};

}  // namespace dalk::openwrt
