#pragma once
// A DeviceManager for tests: scripted WiFi answers, platform events, and a
// record of reboots and factory resets. Everything else answers as the
// stub does.

#include "dalk/test_support/device_manager_stub.hpp"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace dalk::testing {

class FakeDeviceManager final : public DeviceManagerStub {
 public:
  // WiFi answers, given in order; the last one repeats.
  void script_wifi(std::vector<Result<device::ActiveWifiStatus>> answers) {
    std::lock_guard lock(mu_);
    wifi_.assign(answers.begin(), answers.end());
  }
  std::vector<std::string> actions() const {
    std::lock_guard lock(mu_);
    return actions_;
  }
  void fail_actions(bool fail) { fail_actions_ = fail; }

  boost::asio::awaitable<device::ManagerResult<void>> factory_reset(bool hard) override {
    record(hard ? "factory_reset --hard" : "factory_reset");
    if (fail_actions_) co_return tl::unexpected(device::ManagerError::wifi_error("kelo failed"));
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Status> reboot() override {
    record("reboot");
    if (fail_actions_) co_return fail("reboot failed");
    co_return Status{};
  }
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> wifi_link_state() override {
    std::lock_guard lock(mu_);
    if (wifi_.empty()) co_return fail("no answer scripted");
    auto answer = wifi_.front();
    if (wifi_.size() > 1) wifi_.pop_front();
    ++wifi_reads_;
    co_return answer;
  }
  int wifi_reads() const {
    std::lock_guard lock(mu_);
    return wifi_reads_;
  }

 private:
  void record(std::string action) {
    std::lock_guard lock(mu_);
    actions_.push_back(std::move(action));
  }

  mutable std::mutex mu_;
  std::deque<Result<device::ActiveWifiStatus>> wifi_;
  int wifi_reads_ = 0;
  std::vector<std::string> actions_;
  bool fail_actions_ = false;
};

}  // namespace dalk::testing
