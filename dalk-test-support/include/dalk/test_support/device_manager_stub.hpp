/*
 * Implements the device interface without hardware, files or network: the coroutines finish on
 * their first resume with a fixed answer, and nothing a setter receives is kept. The one piece of
 * state is the event sender, which links send_event() to the receivers handed out by
 * subscribe_events(). Calls that report on WiFi answer with an error text instead of an invented
 * reading, so a test that needs such a reading has to override them.
 */
#pragma once
// A DeviceManager for tests that answers every call plainly: success, no
// data, the operational stage, the default time zone. A fake derives from it
// and overrides only the calls it scripts or records; send_event() plays the
// platform's events.

#include "dalk/device/device_manager.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalk::testing {

// The sender is private, so a derived fake also emits its events through send_event().
class DeviceManagerStub : public device::DeviceManager {
 public:
  // Keeps only the sending half; the receiver created with it is dropped here, and subscribers get
  // theirs from subscribe_events().
  DeviceManagerStub()
      : events_(broadcast::channel<device::PlatformEvent>(device::kPlatformEventCapacity).first) {}

  void send_event(device::PlatformEvent event) { events_.send(event); }

  time::Timezone timezone() const override { return {}; }
  // Calls timezone() virtually, so a fake that overrides only that method is followed here too.
  // Each call makes its own channel whose sender is gone on return: the receiver holds the zone of
  // that moment and gets no later change.
  watch::Receiver<time::Timezone> timezone_receiver() const override {
    return watch::channel<time::Timezone>(timezone()).second;
  }
  broadcast::Receiver<device::PlatformEvent> subscribe_events() const override { return events_.subscribe(); }
  std::optional<std::string> mac_address() const override { return std::nullopt; }
  std::string setup_ap_ssid() const override { return "Tavlo"; }
  boost::asio::awaitable<std::optional<device::FirmwareIdentity>> firmware_info() override { co_return std::nullopt; }
  boost::asio::awaitable<Status> system_upgrade(std::string, bool) override { co_return Status{}; }
  boost::asio::awaitable<bool> take_upgrade_result() override { co_return false; }
  // Accepts whatever password comes, an absent one included, so the code behind the check runs.
  boost::asio::awaitable<device::ManagerResult<bool>> check_password(std::optional<std::string>) override {
    co_return true;
  }
  boost::asio::awaitable<device::ManagerResult<void>> set_password(std::optional<std::string>) override {
    co_return device::ManagerResult<void>{};
  }
  // Reports success but drops the zone: timezone() answers the default afterwards as before.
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
  boost::asio::awaitable<Status> set_network_config(device::StaNetworkConfig) override { co_return Status{}; }
  boost::asio::awaitable<std::optional<std::string>> portal_address() override { co_return std::nullopt; }
  boost::asio::awaitable<device::SetupApResult<void>> connect_wifi_for_setup(device::WifiCredentials) override {
    co_return device::SetupApResult<void>{};
  }
  boost::asio::awaitable<device::SetupApResult<void>> revert_to_setup_ap() override {
    co_return device::SetupApResult<void>{};
  }
  // An error, not an empty list: callers take their failure path, not the one for "no networks
  // found".
  boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>> scan_wifi() override {
    co_return fail("no WiFi scan in this test");
  }
  boost::asio::awaitable<Status> reboot() override { co_return Status{}; }
  boost::asio::awaitable<device::DeviceState> device_state() override { co_return device::DeviceState::Operational; }
  boost::asio::awaitable<Status> clear_setup_flags() override { co_return Status{}; }
  boost::asio::awaitable<device::ManagerResult<void>> init_setup_ap() override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<device::ManagerResult<void>> connect_wifi(std::string, std::optional<std::string>,
                                                                   device::WifiEncryption) override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> wifi_link_state() override {
    co_return fail("no WiFi link state in this test");
  }
  boost::asio::awaitable<Result<std::vector<device::WifiStatus>>> wifi_network() override {
    co_return fail("no WiFi configuration in this test");
  }
  // Completes at once, so code waiting here for the shutdown goes straight on. Override it where a
  // test needs that wait to last.
  boost::asio::awaitable<void> wait_for_shutdown() override { co_return; }
  boost::asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> build_support_archive(bool) override {
    co_return std::vector<std::uint8_t>{};
  }

 private:
  broadcast::Sender<device::PlatformEvent> events_;
};

}  // namespace dalk::testing
