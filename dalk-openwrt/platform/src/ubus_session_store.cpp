#include <dalk/openwrt/ubus_session_store.hpp>
#include <dalk/openwrt/command.hpp>

#include "ubus_session.hpp"
#include "dalk/shared/utf8.hpp"

#include <dalk/shared/log.hpp>
#include <dalk/shared/process.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace dalk::openwrt {
namespace {

using nlohmann::json;
using session::CookieList;
using session::Handle;
using session::SessionCookie;
using session::SessionError;
using session::SessionResult;
using Kind = SessionError::Kind;

constexpr const char* kTarget = "dalk_openwrt::manager";
constexpr const char* kCookieName = "session_id";

// Runs "ubus call session <method> [<params>]"; its standard output.
boost::asio::awaitable<SessionResult<std::string>> ubus_call(const std::string& program, std::string method,
                                                             const json* params,
                                                             std::optional<PlatformTurn> turn = std::nullopt) {
  std::vector<std::string> argv{program, "call", "session", std::move(method)};
  if (params != nullptr) argv.push_back(params->dump());
  process::Options options;
  options.timeout = kPlatformCommandTimeout;
  auto output = co_await run_platform_tool(std::move(argv), std::move(options), std::move(turn));
  if (!output) co_return tl::unexpected(SessionError(Kind::Io, output.error().display()));
  if (output->timed_out) co_return tl::unexpected(SessionError(Kind::Io, "ubus call timed out"));
  std::string& bytes = output->success() ? output->stdout_text : output->stderr_text;
  if (auto fault = utf8::first_fault(bytes)) {
    co_return tl::unexpected(SessionError(Kind::FromUtf8Error, utf8::describe(*fault)));
  }
  if (!output->success()) co_return tl::unexpected(SessionError(Kind::UbusError, std::move(bytes)));
  co_return std::move(bytes);
}

boost::asio::awaitable<SessionResult<UbusSession>> ubus_call_json(const std::string& program, std::string method,
                                                                  const json* params,
                                                                  std::optional<PlatformTurn> turn = std::nullopt) {
  auto text = co_await ubus_call(program, std::move(method), params, std::move(turn));
  if (!text) co_return tl::unexpected(text.error());
  auto parsed = parse_ubus_session(*text);
  if (!parsed) co_return tl::unexpected(SessionError(Kind::SerdeJson, parsed.error()));
  co_return std::move(*parsed);
}

boost::asio::awaitable<SessionResult<UbusSession>> get_session(const std::string& program, const std::string& id,
                                                               std::optional<PlatformTurn> turn = std::nullopt) {
  const json params = {{"ubus_rpc_session", id}};
  co_return co_await ubus_call_json(program, "list", &params, std::move(turn));
}

boost::asio::awaitable<SessionResult<std::string>> destroy_session(const std::string& program, const std::string& id) {
  const json params = {{"ubus_rpc_session", id}};
  co_return co_await ubus_call(program, "destroy", &params);
}

// The service's answer for a session id it does not hold ("Command failed:
// Not found", exit status 4), as opposed to a service that failed.
bool names_no_session(const SessionError& error) {
  return error.kind() == Kind::UbusError && error.detail().find("Not found") != std::string::npos;
}

SessionCookie live_cookie(std::string id, std::int64_t max_age) {
  SessionCookie cookie;
  cookie.name = kCookieName;
  cookie.value = std::move(id);
  cookie.max_age_seconds = max_age;
  cookie.http_only = true;
  cookie.same_site = "Strict";
  return cookie;
}

}  // namespace

boost::asio::awaitable<SessionResult<SessionCookie>> UbusSessionStore::login(std::string password) {
  const json login_params = {{"username", settings_.username},
                             {"password", std::move(password)},
                             {"timeout", settings_.login_timeout_seconds}};
  auto created = co_await ubus_call_json(settings_.ubus_program, "login", &login_params);
  // Whatever went wrong (refused password, missing program, odd reply),
  // the client only learns that the login failed.
  if (!created) co_return tl::unexpected(SessionError(Kind::BadCredentials));
  log::debug(kTarget, fmt::format("New ubus session created for user {}", settings_.username));

  const std::string& id = created->ubus_rpc_session;
  unknown_.remove(id);
  const json set_params = {{"ubus_rpc_session", id},
                           {"values",
                            {{"user", settings_.username},
                             {"token", settings_.session_token_placeholder},
                             {"section", settings_.session_token_placeholder}}}};
  auto stored = co_await ubus_call(settings_.ubus_program, "set", &set_params);
  if (!stored) {
    // The caller never learns this session's id: do not leave it behind.
    auto destroyed = co_await destroy_session(settings_.ubus_program, id);
    if (!destroyed) {
      log::warn(kTarget, "Failed to destroy ubus session: " + destroyed.error().display());
    }
    co_return tl::unexpected(stored.error());
  }
  co_return live_cookie(id, settings_.login_timeout_seconds);
}

boost::asio::awaitable<SessionResult<SessionCookie>> UbusSessionStore::extend(Handle handle) {
  // The service restarts the idle timeout on every lookup: this is the extension.
  auto session = co_await get_session(settings_.ubus_program, handle.session_id);
  if (!session) co_return tl::unexpected(session.error());
  log::debug(kTarget, fmt::format("Extend ubus session timeout={} expires={}", session->timeout, session->expires));
  co_return live_cookie(std::move(handle.session_id), session->timeout);
}

boost::asio::awaitable<SessionResult<SessionCookie>> UbusSessionStore::logout(Handle handle) {
  log::debug(kTarget, "Logout session");
  auto destroyed = co_await destroy_session(settings_.ubus_program, handle.session_id);
  if (!destroyed) log::warn(kTarget, "Failed to destroy ubus session: " + destroyed.error().display());
  SessionCookie cookie;
  cookie.name = kCookieName;
  cookie.max_age_seconds = 0;
  co_return cookie;
}

boost::asio::awaitable<SessionResult<void>> UbusSessionStore::logout_all(Handle handle) {
  auto listing = co_await ubus_call(settings_.ubus_program, "list", nullptr);
  if (!listing) co_return tl::unexpected(listing.error());
  auto sessions = parse_ubus_sessions(*listing);
  if (!sessions) co_return tl::unexpected(SessionError(Kind::SerdeJson, sessions.error()));

  const UbusSession* own = nullptr;
  for (const UbusSession& s : *sessions) {
    if (s.ubus_rpc_session == handle.session_id) {
      own = &s;
      break;
    }
  }
  if (own == nullptr) co_return tl::unexpected(SessionError(Kind::SessionNotFound));
  const auto user = own->data.find("username");
  log::debug(kTarget, "Logout all related sessions");
  if (user == own->data.end()) co_return SessionResult<void>();
  const json username = user->second;

  for (const UbusSession& s : *sessions) {
    if (s.ubus_rpc_session == handle.session_id) continue;
    const auto other = s.data.find("username");
    if (other == s.data.end() || other->second != username) continue;
    auto destroyed = co_await destroy_session(settings_.ubus_program, s.ubus_rpc_session);
    if (!destroyed) log::warn(kTarget, "Failed to destroy ubus session: " + destroyed.error().display());
  }
  co_return SessionResult<void>();
}

boost::asio::awaitable<SessionResult<UbusSession>> UbusSessionStore::live_session(CookieList cookies) {
  const std::pair<std::string, std::string>* found = nullptr;
  for (const auto& cookie : cookies) {
    if (cookie.first == kCookieName) {
      found = &cookie;
      break;
    }
  }
  // A value that is not UTF-8 cannot name a session (and cannot be put in
  // the JSON of a query): it counts as no cookie at all.
  if (found == nullptr || utf8::first_fault(found->second)) {
    co_return tl::unexpected(SessionError(Kind::SessionCookieNotFound));
  }
  log::debug(kTarget, "Found session cookie name:" + found->first);
  const std::string& id = found->second;
  if (unknown_.contains(id)) co_return tl::unexpected(SessionError(Kind::SessionNotFound));
  auto turn = co_await platform_turn();
  if (!turn) co_return tl::unexpected(SessionError(Kind::Io, turn.error().display()));
  // Calls with the same unknown id that waited together end here.
  if (unknown_.contains(id)) co_return tl::unexpected(SessionError(Kind::SessionNotFound));
  std::optional<PlatformTurn> held(std::move(*turn));
  auto session = co_await get_session(settings_.ubus_program, id, std::move(held));
  if (!session) {
    if (names_no_session(session.error())) unknown_.add(id);
    co_return tl::unexpected(session.error());
  }
  if (session->expires <= 0) {
    unknown_.add(id);
    co_return tl::unexpected(SessionError(Kind::SessionNotFound));
  }
  co_return std::move(*session);
}

boost::asio::awaitable<SessionResult<Handle>> UbusSessionStore::session_from_cookies(CookieList cookies) {
  auto session = co_await live_session(std::move(cookies));
  if (!session) co_return tl::unexpected(session.error());
  co_return Handle{std::move(session->ubus_rpc_session), true};
}

boost::asio::awaitable<SessionResult<session::SessionRenewal>> UbusSessionStore::renew_from_cookies(
    CookieList cookies) {
  auto session = co_await live_session(std::move(cookies));
  if (!session) co_return tl::unexpected(session.error());
  log::debug(kTarget, fmt::format("Extend ubus session timeout={} expires={}", session->timeout, session->expires));
  SessionCookie cookie = live_cookie(session->ubus_rpc_session, session->timeout);
  co_return session::SessionRenewal{Handle{std::move(session->ubus_rpc_session), true}, std::move(cookie)};
}

}  // namespace dalk::openwrt

namespace dalk::openwrt {

bool UnknownSessions::contains(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = until_.find(id);
  if (it == until_.end()) return false;
  if (Clock::now() < it->second) return true;
  until_.erase(it);
  return false;
}

void UnknownSessions::add(const std::string& id) {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  if (until_.size() >= kMaxKept) {
    std::erase_if(until_, [now](const auto& entry) { return entry.second <= now; });
    // Still full of fresh ids: a flood of made-up ones. Start afresh rather
    // than grow; the limit on platform children still holds.
    if (until_.size() >= kMaxKept) until_.clear();
  }
  until_[id] = now + kKeptFor;
}

void UnknownSessions::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  until_.erase(id);
}

}  // namespace dalk::openwrt
