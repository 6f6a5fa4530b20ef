/*
 * Renews a session from the request's cookies, writes the Set-Cookie header value and renders
 * session errors as text. Renewal finds the session, extends it, and looks it up again through the
 * new cookie; an error at any step is handed back unchanged.
 */
#include <dalk/device/manager_error.hpp>
#include <dalk/device/session_store.hpp>

#include <fmt/format.h>

namespace dalk::session {

boost::asio::awaitable<SessionResult<SessionRenewal>> SessionStore::renew_from_cookies(CookieList cookies,
                                                                                  Client client) {
  // client is copied for this call and for extend, and moved only at its last use in the second
  // lookup.
  auto found = co_await session_from_cookies(std::move(cookies), client);
  if (!found) co_return tl::unexpected(found.error());
  auto refreshed = co_await extend(*found, client);
  if (!refreshed) co_return tl::unexpected(refreshed.error());
  CookieList renewed;
  renewed.emplace_back(refreshed->name, refreshed->value);
  // Looking up by the refreshed cookie alone ensures that the returned handle belongs to the
  // cookie returned beside it.
  auto handle = co_await session_from_cookies(std::move(renewed), std::move(client));
  // Gone between the two lookups (a concurrent logout or expiry).
  if (!handle) co_return tl::unexpected(handle.error());
  co_return SessionRenewal{std::move(*handle), std::move(*refreshed)};
}

// Parts are joined without escaping, so name, value and path must not contain a semicolon. Max-Age
// is written even when zero, which makes a browser drop the cookie.
std::string SessionCookie::set_cookie_value() const {
  std::string out = name + "=" + value;
  if (http_only) out += "; HttpOnly";
  if (same_site) out += "; SameSite=" + *same_site;
  out += "; Path=" + path;
  out += fmt::format("; Max-Age={}", max_age_seconds);
  return out;
}

std::string SessionError::display() const {
  switch (kind_) {
    case Kind::Io:
    // Shares the Io wording, so only debug() tells the two kinds apart.
    case Kind::SerdeJson:
      return "IO error: " + detail_;
    case Kind::FromUtf8Error:
      return "FromUtf8Error: " + detail_;
    case Kind::UbusError:
      return "Ubus error: " + detail_;
    case Kind::SessionNotFound:
      return "Session not found";
    case Kind::SessionCookieNotFound:
      return "Session cookie not found";
    case Kind::BadCredentials:
      return "Incorrect username or password";
    case Kind::PlatformBusy:
      return "Device is busy, please try again";
    case Kind::LoginThrottled:
      return detail_;
  }
  return detail_;
}

std::string SessionError::debug() const {
  // Indexed by the numeric value of kind_, so the order must match the declaration of Kind, and a
  // new kind needs its name at the same position; there is no bounds check.
  static constexpr const char* names[] = {"Io",        "FromUtf8Error",   "SerdeJson",
                                          "UbusError", "SessionNotFound", "SessionCookieNotFound",
                                          "BadCredentials", "PlatformBusy",   "LoginThrottled"};
  const char* name = names[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::Io:
    case Kind::FromUtf8Error:
    case Kind::SerdeJson:
    case Kind::UbusError:
      return fmt::format("{}({})", name, device::debug_quoted(detail_));
    default:
      return name;
  }
}

}  // namespace dalk::session
