/*
 * Lets a test play the device: it sets the public fields, runs the operation, and reads back
 * through upgrades() what system_upgrade was asked to do. Only the recorded calls are guarded by
 * the mutex, so the fields should be set before the code under test runs. The password, Wi-Fi and
 * archive methods give fixed answers.
 */
#pragma once
// A DeviceManager for the update tests: a settable firmware identity and time
// zone, and a system upgrade that records its calls and answers as told.

#include <mutex>
#include <string>
#include <vector>

#include "dalk/test_support/device_manager_stub.hpp"

namespace dalk::upgrade::testing {

class FakeDevice final : public dalk::testing::DeviceManagerStub {
 public:
  // Left empty, it makes run_upgrade_check fail with FailedToDetectCurrentVersion.
  std::optional<device::FirmwareIdentity> identity;
  time::Timezone zone;
  bool upgrade_fails = false;

  // Returns a copy made under the lock, so a test can inspect it while calls still arrive.
  std::vector<std::string> upgrades() const {
    std::lock_guard lock(mu_);
    return upgrades_;
  }

  time::Timezone timezone() const override { return zone; }
  watch::Receiver<time::Timezone> timezone_receiver() const override {
    // The sending half is dropped at once, so the receiver holds the zone of this moment and does
    // not see later changes to the field.
    return watch::channel<time::Timezone>(zone).second;
  }
  boost::asio::awaitable<std::optional<device::FirmwareIdentity>> firmware_info() override {
    co_return identity;
  }
  boost::asio::awaitable<Status> system_upgrade(std::string path, bool keep) override {
    {
      std::lock_guard lock(mu_);
      // Recorded before the failure check, so refused upgrades are listed too. A path a.tar gives
      // "a.tar keep" or "a.tar -n".
      upgrades_.push_back(path + (keep ? " keep" : " -n"));
    }
    if (upgrade_fails) co_return fail("Invalid firmware image");
    co_return Status{};
  }
  boost::asio::awaitable<device::ManagerResult<bool>> check_password(
      std::optional<std::string>) override {
    co_return true;
  }
  boost::asio::awaitable<device::ManagerResult<void>> set_password(
      std::optional<std::string>) override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<device::SetupApResult<void>> connect_wifi_for_setup(
      device::WifiCredentials) override {
    co_return device::SetupApResult<void>{};
  }
  boost::asio::awaitable<device::ManagerResult<void>> connect_wifi(
      std::string, std::optional<std::string>, device::WifiEncryption) override {
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> wifi_link_state() override {
    co_return fail("none");
  }
  boost::asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>> build_support_archive(
      bool) override {
    co_return std::vector<std::uint8_t>{};
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> upgrades_;
};

}  // namespace dalk::upgrade::testing
