#pragma once
// Web login sessions kept by the ubus session service: every operation runs
// "ubus call session <method> [<json>]" and reads its answer.

#include <dalk/device/session_store.hpp>
#include <dalk/openwrt/login_penalties.hpp>
#include <dalk/openwrt/platform_line.hpp>
#include <dalk/shared/runtime.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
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
  // What wrong passwords cost their addresses.
  LoginPenalties::Limits login_penalties;
  // Where the epoch of the sessions accepted is kept (session_epoch.hpp);
  // empty: in memory only, and no session made before the store is accepted.
  std::filesystem::path epoch_file;
};

struct UbusSession;
class SessionEpoch;
struct SessionSweep;

// Keys kept for a while, at most a number of them: a map still full of
// fresh keys when one more comes (a flood) starts afresh rather than grow.
class ExpiringKeys {
 public:
  using Clock = std::chrono::steady_clock;
  ExpiringKeys(Clock::duration kept_for, std::size_t max_kept) : kept_for_(kept_for), max_kept_(max_kept) {}

  bool contains(const std::string& key);
  // Keeps `key` (again) from now on; an empty key is never kept.
  void add(const std::string& key);
  void remove(const std::string& key);
  // Forgets every key but `key`.
  void keep_only(const std::string& key);

 private:
  const Clock::duration kept_for_;
  const std::size_t max_kept_;
  std::mutex mutex_;
  std::unordered_map<std::string, Clock::time_point> until_;
};

// Session ids the service said it does not hold, for a few seconds: a
// client repeating a made-up or expired cookie costs one query, not one per
// call. An id is only ever created by the service's login, which takes it
// out of here.
//
// Every operation of the store runs its queries in one turn of the platform
// line, taken for the client it is made for; a refused turn is
// PlatformBusy.
class UnknownSessions : public ExpiringKeys {
 public:
  UnknownSessions() : ExpiringKeys(std::chrono::seconds(5), 4096) {}
};

// Sessions the service confirmed a moment ago, for a few seconds and never
// past the time the service said was left of them: a logged-in client's
// calls are answered without queueing behind anonymous lookups while the
// platform is busy. Ending a session drops it, ending a user's other
// sessions drops every answer kept; an answer to a lookup that began before
// a drop is not kept (it may name a session ended since).
//
// Past those seconds, and until the time the service said was left, a
// lookup of the session is still made in the platform line's vouched lane:
// that only decides where the query waits, never its answer.
class ConfirmedSessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kKeptFor = std::chrono::seconds(5);
  static constexpr std::size_t kMaxKept = 1024;

  // Taken when a lookup begins, handed to confirm() with its answer.
  std::uint64_t generation() const;
  // The idle timeout the service reported (seconds), while the confirmation holds.
  std::optional<std::int64_t> timeout_of(const std::string& id, Clock::time_point now = Clock::now());
  // Whether the service said, at its last answer, that the session would
  // still be alive now.
  bool vouched(const std::string& id, Clock::time_point now = Clock::now());
  // The service reported the session alive with `expires` seconds left.
  void confirm(const std::string& id, std::int64_t timeout, std::int64_t expires, std::uint64_t since,
               Clock::time_point now = Clock::now());
  void drop(const std::string& id);
  void drop_all();

 private:
  struct Confirmation {
    std::int64_t timeout;
    Clock::time_point until;
    Clock::time_point alive_until;
  };
  // The entry of `id` while the service's answer holds; expired ones go.
  Confirmation* find_locked(const std::string& id, Clock::time_point now);

  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<std::string, Confirmation> sessions_;
};

// Client addresses that showed a session the service confirmed, for as
// long as a login's session lives: a login with a password from there is
// the owner's more likely than a stranger's, and waits before the others.
// A flood cannot fill it: only a live session adds an address. Ending the
// user's other sessions (a password set or changed) forgets every address
// but the caller's: sessions handed out before prove nothing now.
class VouchedAddresses : public ExpiringKeys {
 public:
  VouchedAddresses() : ExpiringKeys(std::chrono::hours(1), 256) {}
};

// Every session the store makes carries, under "epoch" in its data, the
// epoch current when its login began; a session that carries another one
// (or none: the store did not make it) is refused. A password set or
// changed moves to a new epoch, so the sessions made before are refused at
// once, and ends them at the platform after, in the background (a sweep of
// the sessions carrying a refused epoch, one at a time; the start runs one
// too, for the sweep a stop cut).
class UbusSessionStore final : public session::SessionStore {
 public:
  // Reads the epoch file (blocking).
  explicit UbusSessionStore(UbusSessionSettings settings = {});
  ~UbusSessionStore() override;

  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> login(std::string password,
                                                                               session::Client client) override;
  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> extend(session::Handle handle,
                                                                                session::Client client) override;
  boost::asio::awaitable<session::SessionResult<session::SessionCookie>> logout(session::Handle handle,
                                                                                session::Client client) override;
  boost::asio::awaitable<session::SessionResult<void>> begin_password_change() override;
  boost::asio::awaitable<session::SessionResult<void>> logout_all(session::Handle handle,
                                                                  session::Client client) override;
  // On the penalties of logins with a password.
  boost::asio::awaitable<session::SessionResult<std::unique_ptr<session::PasswordCheck>>> admit_password_check(
      session::Client client) override;
  boost::asio::awaitable<session::SessionResult<session::Handle>> session_from_cookies(
      session::CookieList cookies, session::Client client) override;
  // One "list": the service restarts a session's timeout on every lookup,
  // so finding the session is its extension. A session confirmed moments
  // ago is not asked about again.
  boost::asio::awaitable<session::SessionResult<session::SessionRenewal>> renew_from_cookies(
      session::CookieList cookies, session::Client client) override;
  // From the sessions the service confirmed within the last seconds.
  bool confirmed_moments_ago(const session::CookieList& cookies) override;

  // The platform line's lane for a login with a password from `client`
  // whose address stands as `standing` (login_penalties.hpp).
  PlatformLine::Lane login_lane(const session::Client& client,
                                LoginPenalties::Standing standing = LoginPenalties::Standing::Clean);

  // Ends at the platform, in the background on `ex`, the sessions the store
  // refuses for their epoch (the start calls it for what a stop cut). A
  // sweep asked for while one runs is one more pass of it.
  void end_refused_sessions(const Executor& ex);

 private:
  // The live session of the first "session_id" cookie, as the service reports it.
  boost::asio::awaitable<session::SessionResult<UbusSession>> live_session(session::CookieList cookies,
                                                                           session::Client client);
  // Tags the session `id` with `epoch`, in a turn for `client`.
  boost::asio::awaitable<session::SessionResult<void>> move_to_epoch(std::string id, std::string epoch,
                                                                     session::Client client);


  UbusSessionSettings settings_;
  VouchedAddresses addresses_;
  // Shared with a login that runs on after its caller left.
  std::shared_ptr<UnknownSessions> unknown_ = std::make_shared<UnknownSessions>();
  std::shared_ptr<ConfirmedSessions> confirmed_ = std::make_shared<ConfirmedSessions>();
  // What wrong passwords cost their addresses: logins with a password and
  // the current password of a change.
  std::shared_ptr<LoginPenalties> penalties_ = LoginPenalties::make(settings_.login_penalties);
  std::shared_ptr<SessionEpoch> epoch_;
  std::shared_ptr<SessionSweep> sweep_;
};

}  // namespace dalk::openwrt
