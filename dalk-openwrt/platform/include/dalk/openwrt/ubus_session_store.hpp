#pragma once
// Web login sessions kept by the ubus session service: every operation runs
// "ubus call session <method> [<json>]" and reads its answer.

#include <dalk/device/session_store.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace dalk::openwrt {

struct UbusSessionSettings {
  std::string ubus_program = "ubus";
  std::string username = "root";
  std::int64_t login_timeout_seconds = 3600;
  // Stored in every new session under "token" and "section"; nothing in
  // the daemon reads it back.
  std::string session_token_placeholder = "0000";
};

struct UbusSession;

// Session ids the service said it does not hold, for a few seconds: a
// client repeating a made-up or expired cookie costs one query, not one per
// call. An id is only ever created by the service's login, which takes it
// out of here.
class UnknownSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kKeptFor = std::chrono::seconds(5);
  static constexpr std::size_t kMaxKept = 4096;

  bool contains(const std::string& id);
  void add(const std::string& id);
  void remove(const std::string& id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> until_;
};

class UbusSessionStore final : public session::SessionStore {
 public:
  explicit UbusSessionStore(UbusSessionSettings settings = {}) : settings_(std::move(settings)) {}

  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> login(std::string password) override;
  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> extend(session::Handle handle) override;
  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> logout(session::Handle handle) override;
  boost::asio::awaitable<session::SessionResult<void>> logout_all(session::Handle handle) override;
  boost::asio::awaitable<session::SessionResult<session::Handle>> session_from_cookies(
      session::CookieList cookies) override;
  // One "list": the service restarts a session's timeout on every lookup,
  // so finding the session is its extension.
  boost::asio::awaitable<session::SessionResult<session::SessionRenewal>> renew_from_cookies(
      session::CookieList cookies) override;

 private:
  // The live session of the first "session_id" cookie, as the service reports it.
  boost::asio::awaitable<session::SessionResult<UbusSession>> live_session(session::CookieList cookies);

  UbusSessionSettings settings_;
  UnknownSessions unknown_;
};

}  // namespace dalk::openwrt
