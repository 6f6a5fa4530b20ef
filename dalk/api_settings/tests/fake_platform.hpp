/*
 * Answers the device and session calls of the code under test from plain public fields. A test
 * sets a field, lets a handler run, then reads back what the handler asked for. Requests that
 * would change the device go into an action log, except a network config, which is kept whole in
 * its own field. The session half hands out password checks that write their outcome into a list
 * shared with the store. The mutexes cover the recorded lists only, so the public fields should be
 * changed while no handler is running.
 */
#pragma once
// A platform manager and a session store for handler tests: a root
// password, a time zone, a set-up stage and a log of the actions asked for,
// each operation able to fail on request.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dalk/test_support/device_manager_stub.hpp"
#include "dalk/device/session_store.hpp"

namespace dalk::testing {

class FakePlatform final : public dalk::testing::DeviceManagerStub {
 public:
  std::optional<std::string> password;  // absent: root has none
  device::DeviceState state = device::DeviceState::Operational;
  // Makes both checking and setting the password fail with the shadow file error; `fail_actions`
  // has no effect on those two.
  bool fail_password_file = false;
  // Read by set_timezone, factory_reset, reboot and connect_wifi. Each of them logs the request
  // first, so a failed attempt still shows in actions().
  bool fail_actions = false;
  std::optional<std::vector<device::WifiScanResult>> scan;  // absent: the scan fails
  // Stays absent until set_network_config is called, which lets a test prove that a rejected
  // request never got as far as the platform.
  std::optional<device::StaNetworkConfig> written_network_config;
  std::optional<std::vector<device::WifiStatus>> networks;  // absent: the read fails

  // Returns a copy taken under the lock, so the caller can compare it while later actions are
  // still being recorded.
  std::vector<std::string> actions() const {
    std::lock_guard lock(mu_);
    return actions_;
  }

  time::Timezone timezone() const override { return zone_tx_.borrow(); }
  watch::Receiver<time::Timezone> timezone_receiver() const override { return zone_tx_.subscribe(); }
  // Without a root password any candidate passes, even an absent one. With one set, the two
  // optionals are compared, so an absent candidate does not match.
  boost::asio::awaitable<device::ManagerResult<bool>> check_password(std::optional<std::string> candidate) override {
    if (fail_password_file) co_return tl::unexpected(shadow_error());
    if (!password) co_return true;
    co_return candidate == password;
  }
  // An absent value removes the password and is logged under its own name. Here the failure is
  // checked before recording, so a failed change leaves neither a log entry nor a changed
  // password.
  boost::asio::awaitable<device::ManagerResult<void>> set_password(std::optional<std::string> next) override {
    if (fail_password_file) co_return tl::unexpected(shadow_error());
    record(next ? "set_password" : "remove_password");
    password = std::move(next);
    co_return device::ManagerResult<void>{};
  }
  // The new zone is published only on success; after a failure timezone() and its receivers keep
  // the former one, though the attempt is logged.
  boost::asio::awaitable<Status> set_timezone(time::Timezone zone) override {
    record("set_timezone " + std::string(zone.name()));
    if (fail_actions) co_return fail("uci commit failed");
    zone_tx_.send(zone);
    co_return Status{};
  }
  boost::asio::awaitable<device::ManagerResult<void>> factory_reset(bool hard) override {
    record(hard ? "factory_reset --hard" : "factory_reset");
    if (fail_actions) co_return tl::unexpected(device::ManagerError::wifi_error("reset tool failed"));
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Status> set_network_config(device::StaNetworkConfig config) override {
    written_network_config = std::move(config);
    co_return Status{};
  }
  boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>> scan_wifi() override {
    if (!scan) co_return fail("iwinfo scan: radio busy");
    co_return *scan;
  }
  boost::asio::awaitable<Status> reboot() override {
    record("reboot");
    if (fail_actions) co_return fail("reboot exited with 1");
    co_return Status{};
  }
  boost::asio::awaitable<device::DeviceState> device_state() override { co_return state; }
  // The arguments are dropped and only the call is logged, so a test has to learn the network name
  // some other way.
  boost::asio::awaitable<device::ManagerResult<void>> connect_wifi(std::string, std::optional<std::string>,
                                                                   device::WifiEncryption) override {
    record("connect_wifi");
    if (fail_actions) {
      co_return tl::unexpected(device::ManagerError::wifi_error("IP cannot be assigned. Failed to setup wifi"));
    }
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<Result<std::vector<device::WifiStatus>>> wifi_network() override {
    if (!networks) co_return fail("no WiFi configuration in this test");
    co_return *networks;
  }
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> wifi_link_state() override {
    co_return fail("no WiFi interface");
  }

 private:
  static device::ManagerError shadow_error() {
    return device::ManagerError::shadow_file(Error("Cannot read /etc/shadow"), "Io");
  }
  void record(std::string action) {
    std::lock_guard lock(mu_);
    actions_.push_back(std::move(action));
  }

  mutable std::mutex mu_;
  std::vector<std::string> actions_;
  // Only the sending half is kept. Receivers come from subscribe(), and the default Timezone is
  // what readers see until set_timezone succeeds.
  watch::Sender<time::Timezone> zone_tx_ = watch::channel(time::Timezone()).first;
};

// Records the sessions whose related sessions were ended, and how the
// password checks it admitted went ("failed", "succeeded", "untold").
class FakeSessions final : public session::SessionStore {
 public:
  bool fail_logout_all = false;
  // Password checks are refused as for an address that failed too often.
  bool throttle_checks = false;
  std::vector<std::string> logged_out_around() const {
    std::lock_guard lock(mu_);
    return logout_all_;
  }
  std::vector<std::string> checks() const {
    std::lock_guard lock(mu_);
    return *checks_;
  }

  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> login(std::string, session::Client) override {
    co_return session::SessionCookie{};
  }
  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> extend(session::Handle, session::Client) override {
    co_return session::SessionCookie{};
  }
  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> logout(session::Handle, session::Client) override {
    co_return session::SessionCookie{};
  }
  // The session id is recorded before the failure switch is read, so a refused call is listed too.
  // The inner block releases the lock before the answer is made.
  boost::asio::awaitable<session::SessionResult<void>> logout_all(session::Handle handle, session::Client) override {
    {
      std::lock_guard lock(mu_);
      logout_all_.push_back(handle.session_id);
    }
    if (fail_logout_all) co_return tl::unexpected(session::SessionError(session::SessionError::Kind::SessionNotFound));
    co_return session::SessionResult<void>{};
  }
  // No cookie list resolves to a session here; a test that needs a session has to supply the
  // handle itself.
  boost::asio::awaitable<session::SessionResult<session::Handle>> session_from_cookies(session::CookieList, session::Client) override {
    co_return tl::unexpected(session::SessionError(session::SessionError::Kind::SessionCookieNotFound));
  }
  boost::asio::awaitable<session::SessionResult<void>> begin_password_change() override {
    co_return session::SessionResult<void>{};
  }
  // A throttled request gets no check object, so it adds nothing to checks().
  boost::asio::awaitable<session::SessionResult<std::unique_ptr<session::PasswordCheck>>> admit_password_check(
      session::Client) override {
    if (throttle_checks) {
      co_return tl::unexpected(session::SessionError(session::SessionError::Kind::LoginThrottled, "try again in 4 s"));
    }
    co_return std::make_unique<Check>(mu_, checks_);
  }

 private:
  // Reports one outcome per admitted check. Code that drops the check without calling failed() or
  // succeeded() leaves "untold" in the list, which a test can look for.
  class Check final : public session::PasswordCheck {
   public:
    Check(std::mutex& mu, std::shared_ptr<std::vector<std::string>> told) : mu_(mu), told_(std::move(told)) {}
    ~Check() override { tell("untold"); }
    void failed() override { tell("failed"); }
    void succeeded() override { tell("succeeded"); }

   private:
    // The first outcome wins: after failed(), the destructor's "untold" returns early and the list
    // holds just "failed".
    void tell(const char* how) {
      if (done_) return;
      done_ = true;
      std::lock_guard lock(mu_);
      told_->push_back(how);
    }
    std::mutex& mu_;
    std::shared_ptr<std::vector<std::string>> told_;
    bool done_ = false;
  };

  mutable std::mutex mu_;
  std::vector<std::string> logout_all_;
  // Shared with every Check handed out, so an outcome told later lands in the same list that
  // checks() copies.
  std::shared_ptr<std::vector<std::string>> checks_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace dalk::testing
