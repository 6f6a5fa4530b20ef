/*
 * Stands in for the device in tests of code that needs a DeviceManager. A test scripts WiFi
 * answers and sends platform events on one side; the code under test reads them through
 * wifi_link_state and a receiver from subscribe_events on the other. Calls to reboot and
 * factory_reset are written to a list that the test reads back with actions(). One mutex guards
 * the script, the read counter and that list, so a test can look at them while tasks are running.
 */
#pragma once
// A DeviceManager for tests: scripted WiFi answers, platform events, and a
// record of reboots and factory resets. Everything else answers plainly.

#include "dalk/device/device_manager.hpp"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace dalk::testing {

class FakeDeviceManager final : public device::DeviceManager {
 public:
  // Keeps the sending half and drops the receiver made with it; subscribe_events later creates
  // receivers from this sender.
  FakeDeviceManager() : events_(broadcast::channel<device::PlatformEvent>(device::kPlatformEventCapacity).first) {}

  // WiFi answers, given in order; the last one repeats.
  void script_wifi(std::vector<Result<device::ActiveWifiStatus>> answers) {
    // Replaces whatever is left of an earlier script but does not reset wifi_reads_, so a test
    // that scripts twice sees one running count. An empty vector makes wifi_link_state fail.
    std::lock_guard lock(mu_);
    wifi_.assign(answers.begin(), answers.end());
  }
  void send_event(device::PlatformEvent e) { events_.send(e); }
  std::vector<std::string> actions() const {
    // The list is copied under the lock, so the caller can walk its copy while more actions are
    // recorded.
    std::lock_guard lock(mu_);
    return actions_;
  }
  void fail_actions(bool fail) { fail_actions_ = fail; }

  time::Timezone timezone() const override { return {}; }
  watch::Receiver<time::Timezone> timezone_receiver() const override {
    // The sending half is destroyed with the temporary pair, so the receiver holds the default
    // timezone and no change ever follows.
    return watch::channel<time::Timezone>(time::Timezone()).second;
  }
  broadcast::Receiver<device::PlatformEvent> subscribe_events() const override { return events_.subscribe(); }
  std::optional<std::string> mac_address() const override { return std::nullopt; }
  std::string setup_ap_ssid() const override { return "Tavlo"; }
  boost::asio::awaitable<std::optional<device::FirmwareIdentity>> firmware_info() override { co_return std::nullopt; }
  boost::asio::awaitable<Status> system_upgrade(std::string, bool) override { co_return Status{}; }
  boost::asio::awaitable<bool> take_upgrade_result() override { co_return false; }
  boost::asio::awaitable<device::ManagerResult<bool>> check_password(std::optional<std::string>) override {
    co_return true;
  }
  boost::asio::awaitable<device::ManagerResult<void>> set_password(std::optional<std::string>) override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Status> set_timezone(time::Timezone) override { co_return Status{}; }
  boost::asio::awaitable<device::ManagerResult<void>> factory_reset(bool hard) override {
    // Recorded before the failure check, so a test can see that a reset was tried even when it is
    // told to fail. The two strings are the way to tell a hard reset from a soft one.
    record(hard ? "factory_reset --hard" : "factory_reset");
    if (fail_actions_) co_return tl::unexpected(device::ManagerError::wifi_error("kelo failed"));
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
  boost::asio::awaitable<std::optional<std::vector<device::WifiScanResult>>> scan_wifi() override {
    co_return std::nullopt;
  }
  boost::asio::awaitable<Status> reboot() override {
    record("reboot");
    if (fail_actions_) co_return fail("reboot failed");
    co_return Status{};
  }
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
    // No co_await follows while the lock is held, so the coroutine cannot be suspended with mu_
    // locked.
    std::lock_guard lock(mu_);
    if (wifi_.empty()) co_return fail("no answer scripted");
    auto answer = wifi_.front();
    // The last answer stays in the queue: a script of A, B is read as A, B, B, B. A read with no
    // script fails above and is not counted.
    if (wifi_.size() > 1) wifi_.pop_front();
    ++wifi_reads_;
    co_return answer;
  }
  int wifi_reads() const {
    std::lock_guard lock(mu_);
    return wifi_reads_;
  }
  boost::asio::awaitable<std::optional<std::vector<device::WifiStatus>>> wifi_network() override {
    co_return std::nullopt;
  }
  // Finishes at once instead of waiting, so a caller that awaits it goes straight on.
  boost::asio::awaitable<void> wait_for_shutdown() override { co_return; }
  boost::asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> build_support_archive(bool) override {
    co_return std::vector<std::uint8_t>{};
  }

 private:
  // Takes mu_ itself, and std::mutex is not recursive, so a caller must not hold it.
  void record(std::string action) {
    std::lock_guard lock(mu_);
    actions_.push_back(std::move(action));
  }

  mutable std::mutex mu_;
  std::deque<Result<device::ActiveWifiStatus>> wifi_;
  int wifi_reads_ = 0;
  std::vector<std::string> actions_;
  bool fail_actions_ = false;
  broadcast::Sender<device::PlatformEvent> events_;
};

}  // namespace dalk::testing
