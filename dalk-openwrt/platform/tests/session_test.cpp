#include <dalk/openwrt/ubus_session_store.hpp>

#include "fake_platform.hpp"
#include "ubus_session.hpp"

#include <boost/asio/this_coro.hpp>

#include <set>
#include <thread>

namespace dalk::openwrt {
namespace {

using nlohmann::json;
using session::Handle;
using session::SessionError;
using testing::FakePlatform;
using testing::fill_line_for;
using testing::free_line;
using testing::FullLine;
using testing::read_text;
using testing::RuntimeFixture;
using testing::write_text;
using Kind = SessionError::Kind;

// The address the test's calls come from.
const session::Client kClient{"192.0.2.10"};

constexpr const char* kRootHash = "$1$saltsalt$Eek3Jfv5stwPBNjObSaKe1";  // "tavlo-secret"

class SessionTest : public ::testing::Test, public RuntimeFixture {
 protected:
  SessionTest() {
    write_text(fake.root() / "shadow", std::string("root:") + kRootHash + ":19000:0:99999:7:::\n" +
                                           "admin:" + kRootHash + ":19000:0:99999:7:::\n");
  }
  std::string login(UbusSessionStore& s, const std::string& password = "tavlo-secret") {
    auto cookie = run(s.login(password, kClient));
    EXPECT_TRUE(cookie) << (cookie ? "" : cookie.error().display());
    return cookie ? cookie->value : std::string();
  }
  json sessions() const { return json::parse(read_text(fake.state() / "ubus" / "sessions.json")); }
  // A store as the daemon's next start would make it.
  UbusSessionSettings settings() const {
    UbusSessionSettings kept;
    kept.epoch_file = fake.root() / "etc" / "dalk" / "session_epoch.json";
    return kept;
  }
  bool accepted(UbusSessionStore& s, const std::string& id) {
    return run(s.session_from_cookies({{"session_id", id}}, kClient)).has_value();
  }
  // Waits (a bounded while) until the session service holds exactly `ids`.
  ::testing::AssertionResult service_holds(const std::set<std::string>& ids) {
    std::set<std::string> held;
    for (int i = 0; i < 600; ++i) {
      held.clear();
      const json all = sessions();
      for (const auto& [id, s] : all.items()) held.insert(id);
      if (held == ids) return ::testing::AssertionSuccess();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << "the service holds " << json(held).dump();
  }
  void edit_sessions(const std::function<void(json&)>& change) {
    json all = sessions();
    change(all);
    write_text(fake.state() / "ubus" / "sessions.json", all.dump());
  }

  FakePlatform fake;
  UbusSessionStore store{settings()};
};

TEST_F(SessionTest, LoginMakesASessionAndItsCookie) {
  auto cookie = run(store.login("tavlo-secret", kClient));
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->value.size(), 32u);
  EXPECT_EQ(cookie->set_cookie_value(), "session_id=" + cookie->value + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");

  const auto calls = fake.calls_of("ubus");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(json::parse(calls[0].at(3)),
            (json{{"username", "root"}, {"password", "***"}, {"timeout", 3600}}));  // the fake hides the password
  EXPECT_EQ(calls[1].at(2), "set");
  const json set = json::parse(calls[1].at(3));
  const json epoch = set["values"]["epoch"];
  ASSERT_TRUE(epoch.is_string() && !epoch.get<std::string>().empty()) << set.dump();
  EXPECT_EQ(set, (json{{"ubus_rpc_session", cookie->value},
                       {"values", {{"user", "root"}, {"token", "0000"}, {"section", "0000"}, {"epoch", epoch}}}}));
  EXPECT_EQ(sessions()[cookie->value]["data"]["token"], "0000");
}

TEST_F(SessionTest, EveryLoginFailureIsBadCredentials) {
  auto wrong = run(store.login("wrong", kClient));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Incorrect username or password");
  UbusSessionStore missing(UbusSessionSettings{"/nonexistent/ubus"});
  EXPECT_EQ(run(missing.login("tavlo-secret", kClient)).error().kind(), Kind::BadCredentials);
}

TEST_F(SessionTest, FailedSetDestroysTheNewSession) {
  fake.set_outcome("ubus.session.set", "4", "Command failed: Not found\n");
  auto cookie = run(store.login("tavlo-secret", kClient));
  ASSERT_FALSE(cookie);
  EXPECT_EQ(cookie.error().display(), "Ubus error: Command failed: Not found\n");
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(fake.calls_of("ubus").back().at(2), "destroy");
}

// A login given up while the session service fills its new session: the
// session is still made whole (and known at once), or destroyed when it
// cannot be filled; never left half made.
TEST_F(SessionTest, ALoginGivenUpOnceItsTurnCameEndsWhole) {
  auto give_up_while_set_runs = [](UbusSessionStore& store, FakePlatform& fake,
                                   bool set_fails) -> boost::asio::awaitable<void> {
    const auto ex = co_await boost::asio::this_coro::executor;
    fake.set_outcome("ubus.session.set", "hold");
    auto login = spawn(ex, "login", store.login("tavlo-secret", session::Client{"192.0.2.10", true}));
    for (int i = 0; i < 3000 && (fake.calls_of("ubus").empty() || fake.calls_of("ubus").back().at(2) != "set"); ++i) {
      co_await sleep_for(std::chrono::milliseconds(10));
    }
    login.abort();
    try {
      (void)co_await login.join();
    } catch (const std::exception&) {
      // The caller is gone: what it would have been told does not matter.
    }
    if (set_fails) {
      fake.set_outcome("ubus.session.set", "4", "Command failed: Not found\n");
    } else {
      fake.clear_outcome("ubus.session.set");
    }
    // Every turn free: the login's work has ended.
    (void)co_await testing::take_every_turn();
  };

  run(give_up_while_set_runs(store, fake, true));
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(fake.calls_of("ubus").back().at(2), "destroy");

  run(give_up_while_set_runs(store, fake, false));
  const json made = sessions();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made.begin().value()["data"]["token"], "0000");
  const auto calls = fake.calls_of("ubus").size();
  EXPECT_TRUE(run(store.session_from_cookies({{"session_id", made.begin().key()}}, kClient)));
  EXPECT_EQ(fake.calls_of("ubus").size(), calls);  // known from the login
}

TEST_F(SessionTest, CookieLookupAndExtension) {
  const std::string id = login(store);
  auto handle = run(store.session_from_cookies({{"theme", "dark"}, {"session_id", id}, {"session_id", "bogus"}}, kClient));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->session_id, id);
  EXPECT_TRUE(handle->valid);
  EXPECT_EQ(run(store.session_from_cookies({{"session_id", "bogus"}, {"session_id", id}}, kClient)).error().display(),
            "Ubus error: Command failed: Not found\n");
  EXPECT_EQ(run(store.session_from_cookies({{"theme", "dark"}}, kClient)).error().display(), "Session cookie not found");
  // Bytes that are not UTF-8 count as no session rather than a failing query.
  EXPECT_EQ(run(store.session_from_cookies({{"session_id", std::string("ab\xff\xfe")}}, kClient)).error().display(),
            "Session cookie not found");

  auto extended = run(store.extend(*handle, kClient));
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->set_cookie_value(), "session_id=" + id + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");
  EXPECT_TRUE(run(store.session_from_cookies({{extended->name, extended->value}}, kClient)));
  EXPECT_EQ(run(store.extend(Handle{"bogus", true}, kClient)).error().kind(), Kind::UbusError);
}

TEST_F(SessionTest, SessionWithNothingLeftIsNotFound) {
  const std::string id = login(store);
  setenv("FAKE_UBUS_NOW", "1000", 1);
  edit_sessions([&](json& all) { all[id]["deadline"] = 1000; });
  UbusSessionStore fresh(settings());  // one that has not just seen the login
  EXPECT_EQ(run(fresh.session_from_cookies({{"session_id", id}}, kClient)).error().display(), "Session not found");
}

// An id the service does not hold is asked about once within a few
// seconds, however often it comes, and so is a live one; a failing service
// is asked every time.
TEST_F(SessionTest, UnknownIdsAreRememberedBriefly) {
  const auto lookups = [&] { return fake.calls_of("ubus").size(); };
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(run(store.session_from_cookies({{"session_id", "made-up"}}, kClient)));
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(run(store.renew_from_cookies({{"session_id", "made-up"}}, kClient)).error().kind(), Kind::SessionNotFound);
  EXPECT_EQ(lookups(), 1u);

  const std::string id = login(store);
  const auto after_login = lookups();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(store.session_from_cookies({{"session_id", id}}, kClient)));
  auto renewed = run(store.renew_from_cookies({{"session_id", id}}, kClient));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(renewed->cookie.max_age_seconds, 3600);
  EXPECT_EQ(lookups(), after_login);

  fake.set_outcome("ubus.session.list", "1", "Command failed: Connection failed");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run(store.session_from_cookies({{"session_id", "other"}}, kClient)).error().kind(), Kind::UbusError);
  }
  EXPECT_EQ(lookups(), after_login + 2);
}

// A confirmation holds a few seconds, never past the time the service said
// the session had left, and not when a session was ended while the lookup
// that brought it ran. Until that time the session's lookups still wait in
// the vouched lane, even after its answer was dropped.
TEST(ConfirmedSessionsTest, HoldBrieflyWithinTheSessionsOwnTime) {
  using Clock = ConfirmedSessions::Clock;
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* what;
    std::int64_t expires;
    std::chrono::milliseconds asked_after;
    std::optional<std::int64_t> timeout;
    bool vouched;
  };
  const Case cases[] = {
      {"moments later", 3600, std::chrono::milliseconds(4900), 600, true},
      {"after the few seconds", 3600, std::chrono::milliseconds(5000), std::nullopt, true},
      {"long after, within what the session had left", 3600, std::chrono::seconds(3599), std::nullopt, true},
      {"within what the session had left", 2, std::chrono::milliseconds(1900), 600, true},
      {"past what the session had left", 2, std::chrono::milliseconds(2000), std::nullopt, false},
      {"a session with nothing left", 0, std::chrono::milliseconds(0), std::nullopt, false},
  };
  for (const Case& c : cases) {
    ConfirmedSessions confirmed;
    confirmed.confirm("s", 600, c.expires, confirmed.generation(), t0);
    EXPECT_EQ(confirmed.timeout_of("s", t0 + c.asked_after), c.timeout) << c.what;
    EXPECT_EQ(confirmed.vouched("s", t0 + c.asked_after), c.vouched) << c.what;
  }

  ConfirmedSessions confirmed;
  const std::uint64_t lookup_began = confirmed.generation();
  confirmed.confirm("kept", 600, 3600, lookup_began, t0);
  confirmed.drop("other");  // ended while the lookup of "late" ran
  confirmed.confirm("late", 600, 3600, lookup_began, t0);
  EXPECT_EQ(confirmed.timeout_of("kept", t0), 600);
  EXPECT_EQ(confirmed.timeout_of("late", t0), std::nullopt);
  EXPECT_FALSE(confirmed.vouched("late", t0));
  confirmed.drop_all();
  EXPECT_EQ(confirmed.timeout_of("kept", t0), std::nullopt);
  EXPECT_TRUE(confirmed.vouched("kept", t0));
  confirmed.drop("kept");
  EXPECT_FALSE(confirmed.vouched("kept", t0));

  // Full: the marks of sessions confirmed longer ago go before the answers
  // of moments ago.
  ConfirmedSessions full;
  for (std::size_t i = 0; i + 1 < ConfirmedSessions::kMaxKept; ++i) {
    full.confirm("old" + std::to_string(i), 600, 3600, full.generation(), t0);
  }
  full.confirm("recent", 600, 3600, full.generation(), t0 + std::chrono::seconds(6));
  full.confirm("new", 600, 3600, full.generation(), t0 + std::chrono::seconds(7));
  EXPECT_EQ(full.timeout_of("recent", t0 + std::chrono::seconds(7)), 600);
  EXPECT_EQ(full.timeout_of("new", t0 + std::chrono::seconds(7)), 600);
  EXPECT_FALSE(full.vouched("old0", t0 + std::chrono::seconds(7)));
}

// Ending a session, or the user's other sessions after a password change,
// is seen at the next call: no confirmation vouches for them any more, nor
// does the store tell them confirmed (a file's request asks it that).
TEST_F(SessionTest, EndedSessionsAreNotVouchedForFromMemory) {
  const std::string mine = login(store);
  const std::string other = login(store);
  auto confirmed = [this](const std::string& id) { return store.confirmed_moments_ago({{"session_id", id}}); };
  EXPECT_TRUE(confirmed(mine)) << "made by its login moments ago";
  EXPECT_FALSE(confirmed("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(store.confirmed_moments_ago({{"other", mine}})) << "another cookie's name";
  for (const std::string& id : {mine, other}) EXPECT_TRUE(run(store.session_from_cookies({{"session_id", id}}, kClient)));
  EXPECT_TRUE(confirmed(other));

  ASSERT_TRUE(run(store.logout_all(Handle{mine, true}, session::Client())));
  EXPECT_FALSE(confirmed(other));
  EXPECT_FALSE(accepted(store, other));
  EXPECT_TRUE(accepted(store, mine));
  EXPECT_TRUE(confirmed(mine));
  EXPECT_TRUE(service_holds({mine}));

  ASSERT_TRUE(run(store.logout(Handle{mine, true}, kClient)));
  EXPECT_FALSE(confirmed(mine));
  EXPECT_EQ(run(store.session_from_cookies({{"session_id", mine}}, kClient)).error().kind(), Kind::UbusError);
}

// Logins from where a live session was shown wait with the owner's calls;
// once the user's other sessions are ended, only the caller's address is
// still taken for the owner's.
TEST_F(SessionTest, EndingTheOtherSessionsForgetsTheirAddresses) {
  using Lane = PlatformLine::Lane;
  const session::Client other_device{"192.0.2.20", true}, this_device{kClient.address, true};
  const std::string mine = login(store), other = login(store);
  EXPECT_EQ(store.login_lane(other_device), Lane::Login);
  EXPECT_TRUE(run(store.session_from_cookies({{"session_id", other}}, session::Client{other_device.address})));
  EXPECT_TRUE(run(store.session_from_cookies({{"session_id", mine}}, kClient)));
  EXPECT_EQ(store.login_lane(other_device), Lane::Vouched);

  ASSERT_TRUE(run(store.logout_all(Handle{mine, true}, kClient)));
  EXPECT_EQ(store.login_lane(other_device), Lane::Login);
  EXPECT_EQ(store.login_lane(this_device), Lane::Vouched);
}

// A password change refuses every other session of the user from its
// answer on, even while the service cannot end a single one of them; the
// service is told after, one session at a time, and keeps the sessions
// the store did not make. The caller's own session is accepted throughout.
TEST_F(SessionTest, APasswordChangeRefusesTheOtherSessionsBeforeTheyEnd) {
  const std::string mine = login(store);
  std::vector<std::string> others;
  for (int i = 0; i < 3; ++i) others.push_back(login(store));
  // Made by another program of the device: no epoch of this store's.
  edit_sessions([](json& all) {
    all["foreign"] = {{"timeout", 3600}, {"deadline", 1e12}, {"data", {{"username", "root"}}}};
  });
  for (const std::string& id : others) EXPECT_TRUE(accepted(store, id));

  fake.set_outcome("ubus.session.destroy", "hold");
  ASSERT_TRUE(run(store.begin_password_change()));
  EXPECT_TRUE(accepted(store, others[0]));  // nothing changed yet
  ASSERT_TRUE(run(store.logout_all(Handle{mine, true}, kClient)));
  for (const std::string& id : others) EXPECT_FALSE(accepted(store, id)) << id;
  EXPECT_FALSE(accepted(store, "foreign"));
  EXPECT_TRUE(accepted(store, mine));
  EXPECT_EQ(sessions().size(), 5u);  // all still held by the service

  fake.clear_outcome("ubus.session.destroy");
  EXPECT_TRUE(service_holds({mine, "foreign"}));
  const std::string after = login(store);
  EXPECT_TRUE(accepted(store, after));
  EXPECT_TRUE(accepted(store, mine));
}

// The sessions outlive the daemon in the session service: a start keeps
// accepting those of the password in force, and a change cut between
// its first step and its end (a stop, a power loss) leaves every session
// from before it refused at the next start, which ends them at the service;
// so does an epoch file that cannot be read.
TEST_F(SessionTest, AChangeCutByAStopLeavesTheOldSessionsRefusedAtTheNextStart) {
  const std::string mine = login(store), other = login(store);
  {
    UbusSessionStore restarted(settings());
    EXPECT_TRUE(accepted(restarted, mine));
    EXPECT_TRUE(accepted(restarted, other));
  }
  ASSERT_TRUE(run(store.begin_password_change()));
  // The password is written, the stop comes before the sessions are ended.
  UbusSessionStore next_start(settings());
  EXPECT_FALSE(accepted(next_start, mine));
  EXPECT_FALSE(accepted(next_start, other));
  auto sweep = [](UbusSessionStore& s) -> boost::asio::awaitable<void> {
    s.end_refused_sessions(co_await boost::asio::this_coro::executor);
  };
  run(sweep(next_start));
  EXPECT_TRUE(service_holds({}));
  const std::string fresh = login(next_start);
  EXPECT_TRUE(accepted(next_start, fresh));
  UbusSessionStore third_start(settings());
  EXPECT_TRUE(accepted(third_start, fresh));
  // An epoch that cannot be read tells nothing of the sessions: all refused.
  write_text(settings().epoch_file, "{\"epoch\": ");
  UbusSessionStore unreadable(settings());
  EXPECT_FALSE(accepted(unreadable, fresh));
}

// The current password of a change is paid for as a login's: a wrong one
// makes the address's next login wait, and a check from an address whose
// penalty is long is refused before anything is looked at; another address
// is admitted meanwhile.
TEST_F(SessionTest, AWrongCurrentPasswordCostsItsAddressAsAWrongLogin) {
  UbusSessionSettings strict = settings();
  strict.login_penalties.first = std::chrono::minutes(1);
  UbusSessionStore strict_store(strict);
  const session::Client holder{"192.0.2.66"}, newcomer{"192.0.2.77", true};
  {
    auto check = run(strict_store.admit_password_check(holder));
    ASSERT_TRUE(check);
    (*check)->failed();
  }
  auto again = run(strict_store.admit_password_check(holder));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Kind::LoginThrottled);
  const auto calls = fake.calls_of("ubus").size();
  auto login = run(strict_store.login("tavlo-secret", session::Client{holder.address, true}));
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().display(), "Too many failed logins from this address, please try again in 60 s");
  EXPECT_EQ(fake.calls_of("ubus").size(), calls);
  EXPECT_TRUE(run(strict_store.admit_password_check(newcomer)));
  EXPECT_TRUE(run(strict_store.login("tavlo-secret", newcomer)));
}

// A wrong password is answered as one, and makes its address's next login
// wait before it reaches the platform: a short wait is sat out, a long one
// refused at once; other addresses log in meanwhile, and logins from the
// failed address wait after theirs.
TEST_F(SessionTest, AWrongPasswordCostsItsAddressOnly) {
  const session::Client guesser{"192.0.2.66", true}, newcomer{"192.0.2.77", true};
  auto wrong = run(store.login("wrong", guesser));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Incorrect username or password");
  EXPECT_TRUE(run(store.login("tavlo-secret", guesser)));  // after its second

  UbusSessionSettings strict;
  strict.login_penalties.first = std::chrono::minutes(1);
  UbusSessionStore strict_store(strict);
  EXPECT_FALSE(run(strict_store.login("wrong", guesser)));
  const auto calls = fake.calls_of("ubus").size();
  auto again = run(strict_store.login("tavlo-secret", guesser));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), Kind::LoginThrottled);
  EXPECT_EQ(again.error().display(), "Too many failed logins from this address, please try again in 60 s");
  EXPECT_EQ(fake.calls_of("ubus").size(), calls);  // never asked
  EXPECT_TRUE(run(strict_store.login("tavlo-secret", newcomer)));
  using Lane = PlatformLine::Lane;
  EXPECT_EQ(strict_store.login_lane(guesser, LoginPenalties::Standing::Failed), Lane::FailedLogin);
  EXPECT_EQ(strict_store.login_lane(newcomer), Lane::Login);
}

// With one address's share of the platform line full, that address is told
// the platform is busy (never that there is no session or that the password
// is wrong), while a session confirmed moments ago is recognised at once
// and another address waits for its turn and logs in.
TEST_F(SessionTest, ABusyPlatformIsNeverReadAsNoSessionOrAWrongPassword) {
  const std::string owner = login(store);
  auto scenario = [](UbusSessionStore& store, std::string owner) -> boost::asio::awaitable<std::vector<std::string>> {
    const session::Client crowd{"192.0.2.66"};
    const auto ex = co_await boost::asio::this_coro::executor;
    FullLine full = co_await fill_line_for(crowd.address);
    std::vector<std::string> seen;
    auto login = co_await store.login("tavlo-secret", crowd);
    seen.push_back(login ? "logged in" : login.error().display());
    session::CookieList made_up{{"session_id", "made-up"}};
    auto lookup = co_await store.session_from_cookies(std::move(made_up), crowd);
    seen.push_back(lookup ? "found" : lookup.error().display());
    session::CookieList owners{{"session_id", owner}};
    auto recognised = co_await store.session_from_cookies(std::move(owners), crowd);
    seen.push_back(recognised ? "found" : recognised.error().display());

    auto owner_login = spawn(ex, "owner login", [](UbusSessionStore& store) -> boost::asio::awaitable<std::string> {
      auto cookie = co_await store.login("tavlo-secret", kClient);
      co_return cookie ? std::string("logged in") : cookie.error().display();
    }(store));
    co_await free_line(full);
    std::string owners_login = co_await owner_login.join();
    seen.push_back(std::move(owners_login));
    co_return seen;
  };
  EXPECT_EQ(run(scenario(store, owner)),
            (std::vector<std::string>{"Device is busy, please try again", "Device is busy, please try again", "found",
                                      "logged in"}));
}

TEST(UbusSessionJson, ReadsObjectsArraysAndSequences) {
  auto full = parse_ubus_session(
      R"({"ubus_rpc_session":"abc","timeout":3600,"expires":3599,"acls":{"x":1},"data":{"username":"root"}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->ubus_rpc_session, "abc");
  EXPECT_EQ(full->expires, 3599);
  EXPECT_EQ(full->data.at("username"), "root");
  auto bare = parse_ubus_session(" {\"ubus_rpc_session\":\"abc\",\"timeout\":1,\"expires\":0}\n");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->data.empty());
  EXPECT_TRUE(parse_ubus_session(R"(["abc", 300, 299, {}])"));

  for (const char* bad : {R"({"timeout":1,"expires":1})", R"({"ubus_rpc_session":"a","expires":1})",
                          R"({"ubus_rpc_session":"a","timeout":1})", R"({"ubus_rpc_session":"a","timeout":"1","expires":1})",
                          "not json"}) {
    EXPECT_FALSE(parse_ubus_session(bad)) << bad;
  }
  EXPECT_EQ(parse_ubus_session(R"({"timeout":1,"expires":1})").error(), "missing field `ubus_rpc_session`");

  auto many = parse_ubus_sessions(
      "{\"ubus_rpc_session\":\"a\",\"timeout\":1,\"expires\":1,\"data\":{\"k\":\"}\"}}\n"
      "{\"ubus_rpc_session\":\"b\",\"timeout\":2,\"expires\":2}\n");
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), 2u);
  EXPECT_EQ((*many)[1].ubus_rpc_session, "b");
  EXPECT_TRUE(parse_ubus_sessions("  \n")->empty());
  EXPECT_FALSE(parse_ubus_sessions("{\"ubus_rpc_session\":\"a\",\"timeout\":1,\"expires\":1} {\"bad\":1}"));
}

TEST(SessionErrorText, PrefixesAsTheClientSeesThem) {
  EXPECT_EQ(SessionError(Kind::SerdeJson, "missing field `timeout`").display(), "IO error: missing field `timeout`");
  EXPECT_EQ(SessionError(Kind::FromUtf8Error, "bad").display(), "FromUtf8Error: bad");
  EXPECT_EQ(SessionError(Kind::UbusError, "x").debug(), "UbusError(\"x\")");
  EXPECT_EQ(SessionError(Kind::PlatformBusy).debug(), "PlatformBusy");
}

}  // namespace
}  // namespace dalk::openwrt
