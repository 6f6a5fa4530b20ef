#pragma once
// A DeviceManager for the update tests: a settable firmware identity and time
// zone, and a system upgrade that records its calls and answers as told.

#include <mutex>
#include <string>
#include <vector>

#include "dalk/device/device_manager.hpp"

namespace dalk::upgrade::testing {

class FakeDevice final : public device::DeviceManager {
 public:
  FakeDevice()
      : events_(broadcast::channel<device::PlatformEvent>(device::kPlatformEventCapacity).first) {}

  std::optional<device::FirmwareIdentity> identity;
  time::Timezone zone;
  bool upgrade_fails = false;

  std::vector<std::string> upgrades() const {
    std::lock_guard lock(mu_);
    return upgrades_;
  }

  time::Timezone timezone() const override { return zone; }
  watch::Receiver<time::Timezone> timezone_receiver() const override {
    return watch::channel<time::Timezone>(zone).second;
  }
  broadcast::Receiver<device::PlatformEvent> subscribe_events() const override {
    return events_.subscribe();
  }
  std::optional<std::string> mac_address() const override { return std::nullopt; }
  std::string setup_ap_ssid() const override { return "Tavlo"; }
  boost::asio::awaitable<std::optional<device::FirmwareIdentity>> firmware_info() override {
    co_return identity;
  }
  boost::asio::awaitable<Status> system_upgrade(std::string path, bool keep) override {
    {
      std::lock_guard lock(mu_);
      upgrades_.push_back(path + (keep ? " keep" : " -n"));
    }
    if (upgrade_fails) co_return fail("Invalid firmware image");
    co_return Status{};
  }
  boost::asio::awaitable<bool> take_upgrade_result() override { co_return false; }
  boost::asio::awaitable<device::ManagerResult<bool>> check_password(
      std::optional<std::string>) override {
    co_return true;
  }
  boost::asio::awaitable<device::ManagerResult<void>> set_password(
      std::optional<std::string>) override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Status> set_timezone(time::Timezone) override { co_return Status{}; }
  boost::asio::awaitable<device::ManagerResult<void>> factory_reset(bool) override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<std::optional<std::string>> hostname() override { co_return std::nullopt; }
  boost::asio::awaitable<std::optional<boost::asio::ip::address>> wifi_interface_info() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<std::optional<device::StaNetworkConfig>> get_network_config() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<Status> set_network_config(device::StaNetworkConfig) override {
    co_return Status{};
  }
  boost::asio::awaitable<std::optional<std::string>> portal_address() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<device::SetupApResult<void>> connect_wifi_for_setup(
      device::WifiCredentials) override {
    co_return device::SetupApResult<void>{};
  }
  boost::asio::awaitable<device::SetupApResult<void>> revert_to_setup_ap() override {
    co_return device::SetupApResult<void>{};
  }
  boost::asio::awaitable<std::optional<std::vector<device::WifiScanResult>>> scan_wifi() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<Status> reboot() override { co_return Status{}; }
  boost::asio::awaitable<device::DeviceState> device_state() override {
    co_return device::DeviceState::Operational;
  }
  boost::asio::awaitable<Status> clear_setup_flags() override { co_return Status{}; }
  boost::asio::awaitable<device::ManagerResult<void>> init_setup_ap() override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<device::ManagerResult<void>> connect_wifi(
      std::string, std::optional<std::string>, device::WifiEncryption) override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> wifi_link_state() override {
    co_return fail("none");
  }
  boost::asio::awaitable<std::optional<std::vector<device::WifiStatus>>> wifi_network() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<void> wait_for_shutdown() override { co_return; }
  boost::asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> build_support_archive(
      bool) override {
    co_return std::vector<std::uint8_t>{};
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> upgrades_;
  broadcast::Sender<device::PlatformEvent> events_;
};

}  // namespace dalk::upgrade::testing
