#pragma once
// Web login sessions. The store keeps nothing itself: sessions live in the
// platform's session service, named by their session id, which the browser
// carries in the cookie "session_id".

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dalk::session {

// Kept in a request's extensions by the web front.
struct Handle {
  std::string session_id;
  bool valid = false;
};

// The session cookie the store makes; the web front adds it to replies.
struct SessionCookie {
  std::string name = "session_id";
  std::string value;
  std::string path = "/";
  std::int64_t max_age_seconds = 0;
  bool http_only = false;
  std::optional<std::string> same_site;  // "Strict"

  // "session_id=v; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600"
  std::string set_cookie_value() const;
  friend bool operator==(const SessionCookie&, const SessionCookie&) = default;
};

class SessionError {
 public:
  enum class Kind : std::uint8_t {
    Io,
    FromUtf8Error,
    SerdeJson,
    UbusError,
    SessionNotFound,
    SessionCookieNotFound,
    BadCredentials,
    // The platform refused the query for being busy: nothing is known of
    // the session or the password; the caller may try again shortly.
    PlatformBusy,
    // The login was refused before the platform checked its password, for
    // failed logins of the caller's address lately (or one of its logins
    // being checked); the detail says when to try again.
    LoginThrottled,
  };

  SessionError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind() const { return kind_; }
  // The wrapped error's text (I/O, conversion, JSON, the service's message).
  const std::string& detail() const { return detail_; }
  // "IO error: ...", "Ubus error: ...", "Session not found", ...,
  // "Device is busy, please try again"; a throttled login's detail.
  std::string display() const;
  // "UbusError(\"...\")", "SessionNotFound".
  std::string debug() const;

 private:
  Kind kind_;
  std::string detail_;
};

template <typename T>
using SessionResult = tl::expected<T, SessionError>;

// A live session found by a request's cookie, just extended, with the
// cookie that carries its renewed Max-Age.
struct SessionRenewal {
  Handle handle;
  SessionCookie cookie;
};

// A request's cookies as (name, value) pairs, in request order.
using CookieList = std::vector<std::pair<std::string, std::string>>;

// Whom an operation is for: the address of the client whose request asks
// ("192.0.2.2", as the transport saw it), or empty for the daemon's own
// work. The platform lets no one address take more than a share of its
// line of waiting queries.
struct Client {
  std::string address;
  // A login with a password the caller gave (not the automatic login): the
  // platform serves it apart from anonymous lookups, so that no flood of
  // them keeps the owner from logging in.
  bool password_login = false;
};

// A check of a password the caller gave outside a login (the current
// password of a change), admitted on the same account of failures as the
// address's logins. Told how the check went; one dropped untold counts as
// nothing (the password was never looked at).
class PasswordCheck {
 public:
  virtual ~PasswordCheck() = default;
  virtual void failed() = 0;
  virtual void succeeded() = 0;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;

  // Logs root in; the cookie carries the new session id, Max-Age 3600. A
  // caller cancelled while the login waits for the platform gives it up;
  // once the platform began making the session, it is made whole or undone
  // whatever becomes of the caller.
  virtual boost::asio::awaitable<SessionResult<SessionCookie>> login(std::string password, Client client) = 0;
  // Restarts the session's idle timeout; Max-Age is the session's timeout.
  virtual boost::asio::awaitable<SessionResult<SessionCookie>> extend(Handle handle, Client client) = 0;
  // Destroys the session; gives the empty cookie with Max-Age 0 (fails
  // only when the platform is too busy to destroy it). As with login, a
  // caller cancelled while it waits gives it up; once its turn came, the
  // session is destroyed and forgotten whatever becomes of the caller.
  virtual boost::asio::awaitable<SessionResult<SessionCookie>> logout(Handle handle, Client client) = 0;
  // Before a password is set or changed (then logout_all): makes sure that
  // the sessions made before the change are refused once it is made, also
  // when the daemon stops between the two. A failure: nothing was changed.
  virtual boost::asio::awaitable<SessionResult<void>> begin_password_change() = 0;
  // Ends the user's other sessions; the caller's own stays (a handle
  // without a session id: the caller has none, all end). From the answer
  // on none of them is accepted; the platform may be told after, in the
  // background, and a stop that cuts that leaves them refused all the same.
  virtual boost::asio::awaitable<SessionResult<void>> logout_all(Handle handle, Client client) = 0;
  // Waits for the address's turn to have a password checked, as its logins
  // with a password do (one at a time, after the penalty its failures
  // earned), or refuses at once (LoginThrottled) before anything is checked.
  virtual boost::asio::awaitable<SessionResult<std::unique_ptr<PasswordCheck>>> admit_password_check(
      Client client) = 0;
  // The live session named by the first "session_id" cookie.
  virtual boost::asio::awaitable<SessionResult<Handle>> session_from_cookies(CookieList cookies, Client client) = 0;
  // The session named by the cookies, extended: a lookup, an extension and
  // a lookup of the renewed cookie. A platform whose lookup also extends
  // does it in one query.
  virtual boost::asio::awaitable<SessionResult<SessionRenewal>> renew_from_cookies(CookieList cookies, Client client);
  // Whether the first "session_id" cookie names a session the platform
  // confirmed moments ago and that was not ended since, told at once from
  // what the store keeps: the platform is never asked. False for a store
  // that keeps nothing.
  virtual bool confirmed_moments_ago(const CookieList& cookies) {
    (void)cookies;
    return false;
  }
};

}  // namespace dalk::session
