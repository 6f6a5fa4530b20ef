#include <dalk/openwrt/ubus_session_store.hpp>
#include <dalk/openwrt/command.hpp>

#include "session_epoch.hpp"
#include "ubus_session.hpp"
#include "dalk/shared/utf8.hpp"

#include <dalk/shared/log.hpp>
#include <dalk/shared/process.hpp>
#include <dalk/shared/runtime.hpp>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

namespace dalk::openwrt {
namespace {

using nlohmann::json;
using session::Client;
using session::CookieList;
using session::Handle;
using session::SessionCookie;
using session::SessionError;
using session::SessionResult;
using Kind = SessionError::Kind;

constexpr const char* kTarget = "dalk_openwrt::manager";
constexpr const char* kCookieName = "session_id";
// The key of a session's data that holds the epoch it was made in.
constexpr const char* kEpochKey = "epoch";

using Lane = PlatformLine::Lane;

const char* lane_name(Lane lane) {
  switch (lane) {
    case Lane::Open: return "open";
    case Lane::Vouched: return "vouched";
    case Lane::Login: return "login";
    case Lane::FailedLogin: return "failed login";
  }
  return "open";
}

// A turn in the platform line for the client; a refusal is PlatformBusy.
boost::asio::awaitable<SessionResult<PlatformTurn>> turn_for(const Client& client, Lane lane) {
  auto turn = co_await PlatformLine::process().turn(client.address, lane);
  if (!turn) co_return tl::unexpected(SessionError(Kind::PlatformBusy));
  co_return std::move(*turn);
}

// Runs "ubus call session <method> [<params>]" in the caller's turn; its
// standard output.
boost::asio::awaitable<SessionResult<std::string>> ubus_call(const std::string& program, const PlatformTurn& turn,
                                                             std::string method, const json* params) {
  std::vector<std::string> argv{program, "call", "session", std::move(method)};
  if (params != nullptr) argv.push_back(params->dump());
  process::Options options;
  options.timeout = kPlatformCommandTimeout;
  auto output = co_await run_platform_tool(std::move(argv), std::move(options), &turn);
  if (!output) co_return tl::unexpected(SessionError(Kind::Io, output.error().display()));
  if (output->timed_out) co_return tl::unexpected(SessionError(Kind::Io, "ubus call timed out"));
  std::string& bytes = output->success() ? output->stdout_text : output->stderr_text;
  if (auto fault = utf8::first_fault(bytes)) {
    co_return tl::unexpected(SessionError(Kind::FromUtf8Error, utf8::describe(*fault)));
  }
  if (!output->success()) co_return tl::unexpected(SessionError(Kind::UbusError, std::move(bytes)));
  co_return std::move(bytes);
}

boost::asio::awaitable<SessionResult<UbusSession>> ubus_call_json(const std::string& program,
                                                                  const PlatformTurn& turn, std::string method,
                                                                  const json* params) {
  auto text = co_await ubus_call(program, turn, std::move(method), params);
  if (!text) co_return tl::unexpected(text.error());
  auto parsed = parse_ubus_session(*text);
  if (!parsed) co_return tl::unexpected(SessionError(Kind::SerdeJson, parsed.error()));
  co_return std::move(*parsed);
}

boost::asio::awaitable<SessionResult<UbusSession>> get_session(const std::string& program, const PlatformTurn& turn,
                                                               const std::string& id) {
  const json params = {{"ubus_rpc_session", id}};
  co_return co_await ubus_call_json(program, turn, "list", &params);
}

boost::asio::awaitable<SessionResult<std::string>> destroy_session(const std::string& program,
                                                                   const PlatformTurn& turn, const std::string& id) {
  const json params = {{"ubus_rpc_session", id}};
  co_return co_await ubus_call(program, turn, "destroy", &params);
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

// Ends the session in the turn and forgets it; answers the cookie that
// clears the client's. Owns all it uses, as make_session does.
boost::asio::awaitable<SessionResult<SessionCookie>> end_session(std::string ubus_program,
                                                                 std::shared_ptr<ConfirmedSessions> confirmed,
                                                                 std::string session_id, PlatformTurn turn) {
  auto destroyed = co_await destroy_session(ubus_program, turn, session_id);
  if (!destroyed) log::warn(kTarget, "Failed to destroy ubus session: " + destroyed.error().display());
  confirmed->drop(session_id);
  SessionCookie cookie;
  cookie.name = kCookieName;
  cookie.max_age_seconds = 0;
  co_return cookie;
}

// Creates a session in the turn and fills it (with `epoch`, the one
// current before the password was checked: a password changed meanwhile
// leaves the session refused), or destroys what could not be filled; the
// new session is then known in memory; a login with a password (`attempt`)
// tells its address's penalties how it went. Owns all it uses: it may
// outlive the call that asked for it.
boost::asio::awaitable<SessionResult<SessionCookie>> make_session(UbusSessionSettings settings,
                                                                  std::shared_ptr<UnknownSessions> unknown,
                                                                  std::shared_ptr<ConfirmedSessions> confirmed,
                                                                  std::string password, std::string epoch,
                                                                  PlatformTurn turn,
                                                                  std::optional<LoginPenalties::Attempt> attempt) {
  const json login_params = {{"username", settings.username},
                             {"password", std::move(password)},
                             {"timeout", settings.login_timeout_seconds}};
  auto created = co_await ubus_call_json(settings.ubus_program, turn, "login", &login_params);
  // Whatever went wrong (refused password, missing program, odd reply),
  // the client only learns that the login failed.
  if (!created) {
    if (attempt) attempt->failed();
    co_return tl::unexpected(SessionError(Kind::BadCredentials));
  }
  if (attempt) attempt->succeeded();
  log::debug(kTarget, fmt::format("New ubus session created for user {}", settings.username));

  const std::string& id = created->ubus_rpc_session;
  const std::uint64_t generation = confirmed->generation();
  unknown->remove(id);
  const json set_params = {{"ubus_rpc_session", id},
                           {"values",
                            {{"user", settings.username},
                             {"token", settings.session_token_placeholder},
                             {"section", settings.session_token_placeholder},
                             {kEpochKey, std::move(epoch)}}}};
  auto stored = co_await ubus_call(settings.ubus_program, turn, "set", &set_params);
  if (!stored) {
    // The caller never learns this session's id: do not leave it behind.
    auto destroyed = co_await destroy_session(settings.ubus_program, turn, id);
    if (!destroyed) {
      log::warn(kTarget, "Failed to destroy ubus session: " + destroyed.error().display());
    }
    co_return tl::unexpected(stored.error());
  }
  confirmed->confirm(id, created->timeout, created->expires, generation);
  co_return live_cookie(id, settings.login_timeout_seconds);
}

// A password check admitted by the address's login penalties.
class PenalisedCheck final : public session::PasswordCheck {
 public:
  explicit PenalisedCheck(LoginPenalties::Attempt attempt) : attempt_(std::move(attempt)) {}
  void failed() override { attempt_.failed(); }
  void succeeded() override { attempt_.succeeded(); }

 private:
  LoginPenalties::Attempt attempt_;
};

// The epoch a session carries, if any.
std::optional<std::string> epoch_of(const UbusSession& session) {
  auto it = session.data.find(kEpochKey);
  if (it == session.data.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

// How often the sweep asks again for a turn the line refused, a second apart.
constexpr int kSweepTurnTries = 600;

// A turn for the daemon's own work, waited for while the line is full.
boost::asio::awaitable<std::optional<PlatformTurn>> own_turn() {
  for (int tries = 0; tries < kSweepTurnTries; ++tries) {
    auto turn = co_await PlatformLine::process().turn();
    if (turn) co_return std::move(*turn);
    co_await sleep_for(std::chrono::seconds(1));
  }
  log::warn(kTarget, "Failed to end the sessions of an earlier password: the platform stays busy");
  co_return std::nullopt;
}

// Ends at the platform every session of the user whose epoch the store
// refuses, one query at a time, each in a turn of its own: a sweep of
// hundreds of sessions never holds the line. Sessions without an epoch are
// not the store's (or are still being made) and are left alone.
boost::asio::awaitable<void> sweep_once(const UbusSessionSettings& settings, const SessionEpoch& epoch,
                                        UnknownSessions& unknown) {
  auto turn = co_await own_turn();
  if (!turn) co_return;
  auto listing = co_await ubus_call(settings.ubus_program, *turn, "list", nullptr);
  turn->end();
  if (!listing) {
    log::warn(kTarget, "Failed to list ubus sessions: " + listing.error().display());
    co_return;
  }
  auto sessions = parse_ubus_sessions(*listing);
  if (!sessions) {
    log::warn(kTarget, "Failed to list ubus sessions: " + SessionError(Kind::SerdeJson, sessions.error()).display());
    co_return;
  }
  const json username = settings.username;
  std::size_t ended = 0;
  for (const UbusSession& s : *sessions) {
    const auto user = s.data.find("username");
    if (user == s.data.end() || user->second != username) continue;
    const auto made_in = epoch_of(s);
    if (!made_in || epoch.accepts(*made_in)) continue;
    auto destroy_turn = co_await own_turn();
    if (!destroy_turn) co_return;
    auto destroyed = co_await destroy_session(settings.ubus_program, *destroy_turn, s.ubus_rpc_session);
    unknown.add(s.ubus_rpc_session);
    if (destroyed) {
      ++ended;
    } else if (!names_no_session(destroyed.error())) {
      log::warn(kTarget, "Failed to destroy ubus session: " + destroyed.error().display());
    }
  }
  if (ended > 0) log::info(kTarget, fmt::format("Ended {} sessions of an earlier password", ended));
}

}  // namespace

// One sweep at a time; one asked for while it runs is one more pass.
struct SessionSweep {
  std::mutex mutex;
  bool running = false;
  bool again = false;
};

namespace {

boost::asio::awaitable<void> sweep_refused(UbusSessionSettings settings, std::shared_ptr<SessionEpoch> epoch,
                                           std::shared_ptr<UnknownSessions> unknown,
                                           std::shared_ptr<SessionSweep> sweep) {
  // However the task ends (a cancellation too), the next sweep asked for
  // starts one.
  struct Done {
    SessionSweep& sweep;
    bool told = false;
    ~Done() {
      if (told) return;
      std::lock_guard lock(sweep.mutex);
      sweep.running = false;
    }
  } done{*sweep};
  for (;;) {
    {
      std::lock_guard lock(sweep->mutex);
      if (!sweep->again) {
        sweep->running = false;
        done.told = true;
        co_return;
      }
      sweep->again = false;
    }
    co_await sweep_once(settings, *epoch, *unknown);
  }
}

}  // namespace

UbusSessionStore::UbusSessionStore(UbusSessionSettings settings)
    : settings_(std::move(settings)),
      epoch_(std::make_shared<SessionEpoch>(settings_.epoch_file)),
      sweep_(std::make_shared<SessionSweep>()) {}

UbusSessionStore::~UbusSessionStore() = default;

Lane UbusSessionStore::login_lane(const Client& client, LoginPenalties::Standing standing) {
  if (!client.password_login) return Lane::Open;
  if (addresses_.contains(client.address)) return Lane::Vouched;
  return standing == LoginPenalties::Standing::Clean ? Lane::Login : Lane::FailedLogin;
}

boost::asio::awaitable<SessionResult<SessionCookie>> UbusSessionStore::login(std::string password, Client client) {
  // A login with a password is checked one at a time per address, once
  // the address's penalty for failures lately has passed (or refused when
  // that is far); the automatic login (no password set) is never a guess.
  std::optional<LoginPenalties::Attempt> attempt;
  if (client.password_login) {
    auto admitted = co_await penalties_->admit(client.address);
    if (!admitted.attempt) co_return tl::unexpected(SessionError(Kind::LoginThrottled, std::move(admitted.refusal)));
    attempt.emplace(std::move(*admitted.attempt));
  }
  // Refused for a busy platform, the password was never checked: that is
  // not a wrong password. A login with a password waits apart from
  // anonymous lookups: they cannot keep the owner out.
  const Lane lane = login_lane(client, attempt ? attempt->standing() : LoginPenalties::Standing::Clean);
  log::debug(kTarget, "Login waits in the platform line", {log::str("lane", lane_name(lane))});
  auto turn = co_await turn_for(client, lane);
  if (!turn) co_return tl::unexpected(turn.error());
  // An address found flooding while its first login waited (it sent more
  // logins at once than a person does) stands as its later logins do: that
  // login gives its turn back and waits after the addresses that behave, so
  // that the first logins of a flood never keep a newcomer's login waiting.
  if (lane == Lane::Login && penalties_->flooding(client.address)) {
    turn->end();
    turn = co_await turn_for(client, Lane::FailedLogin);
    if (!turn) co_return tl::unexpected(turn.error());
  }
  // Once the service may hold a new session, making it whole (or undoing
  // it) must not stop halfway for a caller that left: that caller only
  // loses the cookie.
  auto make = make_session(settings_, unknown_, confirmed_, std::move(password), epoch_->current(), std::move(*turn),
                           std::move(attempt));
  co_return co_await run_to_end("login", std::move(make));
}

boost::asio::awaitable<SessionResult<SessionCookie>> UbusSessionStore::extend(Handle handle, Client client) {
  // A handle is only made for a session the service confirmed.
  auto turn = co_await turn_for(client, Lane::Vouched);
  if (!turn) co_return tl::unexpected(turn.error());
  // The service restarts the idle timeout on every lookup: this is the extension.
  auto session = co_await get_session(settings_.ubus_program, *turn, handle.session_id);
  if (!session) co_return tl::unexpected(session.error());
  log::debug(kTarget, fmt::format("Extend ubus session timeout={} expires={}", session->timeout, session->expires));
  co_return live_cookie(std::move(handle.session_id), session->timeout);
}

boost::asio::awaitable<SessionResult<SessionCookie>> UbusSessionStore::logout(Handle handle, Client client) {
  log::debug(kTarget, "Logout session");
  // Refused for a busy platform, the session would live on behind a client
  // told it is logged out.
  auto turn = co_await turn_for(client, Lane::Vouched);
  if (!turn) co_return tl::unexpected(turn.error());
  // Once the service may have ended the session, the daemon's memory of it
  // must go too, for a caller that left as well.
  auto end = end_session(settings_.ubus_program, confirmed_, std::move(handle.session_id), std::move(*turn));
  co_return co_await run_to_end("logout", std::move(end));
}

boost::asio::awaitable<SessionResult<void>> UbusSessionStore::begin_password_change() {
  auto prepare = [epoch = epoch_] { return epoch->prepare(); };
  auto prepared = co_await run_blocking(std::move(prepare));
  if (!prepared) co_return tl::unexpected(SessionError(Kind::Io, prepared.error().chain()));
  co_return SessionResult<void>();
}

boost::asio::awaitable<SessionResult<void>> UbusSessionStore::move_to_epoch(std::string id, std::string epoch,
                                                                           Client client) {
  auto turn = co_await turn_for(client, Lane::Vouched);
  if (!turn) co_return tl::unexpected(turn.error());
  const json params = {{"ubus_rpc_session", id}, {"values", {{kEpochKey, epoch}}}};
  auto set = co_await ubus_call(settings_.ubus_program, *turn, "set", &params);
  if (!set) co_return tl::unexpected(names_no_session(set.error()) ? SessionError(Kind::SessionNotFound) : set.error());
  co_return SessionResult<void>();
}

boost::asio::awaitable<SessionResult<void>> UbusSessionStore::logout_all(Handle handle, Client client) {
  log::debug(kTarget, "Logout all related sessions");
  // The caller's session moves to the coming epoch first (accepted as the
  // current one until it becomes so): it is never refused on the way. A
  // caller without one (the set-up from a page that never logged in) keeps
  // none.
  const std::string coming = epoch_->coming();
  SessionResult<void> moved;
  if (!handle.session_id.empty()) moved = co_await move_to_epoch(handle.session_id, coming, client);
  // From here on every other session is refused, by the service's answer
  // as from memory, whatever the service still holds.
  auto advance = [epoch = epoch_] { return epoch->advance(); };
  if (auto advanced = co_await run_blocking(std::move(advance)); !advanced) {
    log::warn(kTarget, "Failed to keep the session epoch", {log::str("err", advanced.error().chain())});
  }
  confirmed_->drop_all();
  addresses_.keep_only(client.address);
  const Executor ex = co_await boost::asio::this_coro::executor;
  end_refused_sessions(ex);
  co_return moved;
}

boost::asio::awaitable<SessionResult<std::unique_ptr<session::PasswordCheck>>> UbusSessionStore::admit_password_check(
    Client client) {
  auto admitted = co_await penalties_->admit(std::move(client.address));
  if (!admitted.attempt) co_return tl::unexpected(SessionError(Kind::LoginThrottled, std::move(admitted.refusal)));
  co_return std::make_unique<PenalisedCheck>(std::move(*admitted.attempt));
}

void UbusSessionStore::end_refused_sessions(const Executor& ex) {
  {
    std::lock_guard lock(sweep_->mutex);
    sweep_->again = true;
    if (sweep_->running) return;
    sweep_->running = true;
  }
  spawn(ex, "end refused sessions", sweep_refused(settings_, epoch_, unknown_, sweep_));
}

namespace {

// The session id of the first "session_id" cookie, or none. A value that is
// not UTF-8 cannot name a session (and cannot be put in the JSON of a
// query): it counts as no cookie at all.
const std::string* session_id_of(const CookieList& cookies) {
  for (const auto& cookie : cookies) {
    if (cookie.first != kCookieName) continue;
    if (utf8::first_fault(cookie.second)) return nullptr;
    return &cookie.second;
  }
  return nullptr;
}

}  // namespace

bool UbusSessionStore::confirmed_moments_ago(const CookieList& cookies) {
  const std::string* id = session_id_of(cookies);
  return id != nullptr && confirmed_->timeout_of(*id).has_value();
}

boost::asio::awaitable<SessionResult<UbusSession>> UbusSessionStore::live_session(CookieList cookies,
                                                                                  Client client) {
  const std::string* found = session_id_of(cookies);
  if (found == nullptr) co_return tl::unexpected(SessionError(Kind::SessionCookieNotFound));
  log::debug(kTarget, std::string("Found session cookie name:") + kCookieName);
  const std::string& id = *found;
  // What the service answered moments ago for this id, if anything.
  auto remembered = [&]() -> std::optional<SessionResult<UbusSession>> {
    if (auto timeout = confirmed_->timeout_of(id)) return UbusSession{id, *timeout, *timeout, {}};
    if (unknown_->contains(id)) return tl::unexpected(SessionError(Kind::SessionNotFound));
    return std::nullopt;
  };
  if (auto known = remembered()) co_return std::move(*known);
  const std::uint64_t generation = confirmed_->generation();
  // A session the service said is alive is looked up apart from anonymous ones.
  const Lane lane = confirmed_->vouched(id) ? Lane::Vouched : Lane::Open;
  auto turn = co_await turn_for(client, lane);
  if (!turn) co_return tl::unexpected(turn.error());
  // Calls with the same id that waited together end here.
  if (auto known = remembered()) co_return std::move(*known);
  auto session = co_await get_session(settings_.ubus_program, *turn, id);
  if (!session) {
    if (names_no_session(session.error())) unknown_->add(id);
    co_return tl::unexpected(session.error());
  }
  // A session of an earlier password (or one the store did not make) is
  // refused whatever the service still holds.
  const auto made_in = epoch_of(*session);
  if (session->expires <= 0 || !made_in || !epoch_->accepts(*made_in)) {
    unknown_->add(id);
    co_return tl::unexpected(SessionError(Kind::SessionNotFound));
  }
  confirmed_->confirm(id, session->timeout, session->expires, generation);
  co_return std::move(*session);
}

boost::asio::awaitable<SessionResult<Handle>> UbusSessionStore::session_from_cookies(CookieList cookies,
                                                                                    Client client) {
  const std::string address = client.address;
  auto session = co_await live_session(std::move(cookies), std::move(client));
  if (!session) co_return tl::unexpected(session.error());
  addresses_.add(address);
  co_return Handle{std::move(session->ubus_rpc_session), true};
}

boost::asio::awaitable<SessionResult<session::SessionRenewal>> UbusSessionStore::renew_from_cookies(
    CookieList cookies, Client client) {
  const std::string address = client.address;
  auto session = co_await live_session(std::move(cookies), std::move(client));
  if (!session) co_return tl::unexpected(session.error());
  addresses_.add(address);
  log::debug(kTarget, fmt::format("Extend ubus session timeout={} expires={}", session->timeout, session->expires));
  SessionCookie cookie = live_cookie(session->ubus_rpc_session, session->timeout);
  co_return session::SessionRenewal{Handle{std::move(session->ubus_rpc_session), true}, std::move(cookie)};
}

}  // namespace dalk::openwrt
