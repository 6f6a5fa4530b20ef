#include <dalk/openwrt/ubus_session_store.hpp>

#include "fake_platform.hpp"
#include "ubus_session.hpp"

namespace dalk::openwrt {
namespace {

using nlohmann::json;
using session::Handle;
using session::SessionError;
using testing::FakePlatform;
using testing::read_text;
using testing::RuntimeFixture;
using testing::write_text;
using Kind = SessionError::Kind;

constexpr const char* kRootHash = "$1$saltsalt$Eek3Jfv5stwPBNjObSaKe1";  // "tavlo-secret"

class SessionTest : public ::testing::Test, public RuntimeFixture {
 protected:
  SessionTest() {
    write_text(fake.root() / "shadow", std::string("root:") + kRootHash + ":19000:0:99999:7:::\n" +
                                           "admin:" + kRootHash + ":19000:0:99999:7:::\n");
  }
  std::string login(UbusSessionStore& s, const std::string& password = "tavlo-secret") {
    auto cookie = run(s.login(password));
    EXPECT_TRUE(cookie) << (cookie ? "" : cookie.error().display());
    return cookie ? cookie->value : std::string();
  }
  json sessions() const { return json::parse(read_text(fake.state() / "ubus" / "sessions.json")); }
  void edit_sessions(const std::function<void(json&)>& change) {
    json all = sessions();
    change(all);
    write_text(fake.state() / "ubus" / "sessions.json", all.dump());
  }

  FakePlatform fake;
  UbusSessionStore store;
};

TEST_F(SessionTest, LoginMakesASessionAndItsCookie) {
  auto cookie = run(store.login("tavlo-secret"));
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->value.size(), 32u);
  EXPECT_EQ(cookie->set_cookie_value(), "session_id=" + cookie->value + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");

  const auto calls = fake.calls_of("ubus");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(json::parse(calls[0].at(3)),
            (json{{"username", "root"}, {"password", "***"}, {"timeout", 3600}}));  // the fake hides the password
  EXPECT_EQ(calls[1].at(2), "set");
  EXPECT_EQ(json::parse(calls[1].at(3)),
            (json{{"ubus_rpc_session", cookie->value},
                  {"values", {{"user", "root"}, {"token", "0000"}, {"section", "0000"}}}}));
  EXPECT_EQ(sessions()[cookie->value]["data"]["token"], "0000");
}

TEST_F(SessionTest, EveryLoginFailureIsBadCredentials) {
  auto wrong = run(store.login("wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(), "Incorrect username or password");
  UbusSessionStore missing(UbusSessionSettings{"/nonexistent/ubus"});
  EXPECT_EQ(run(missing.login("tavlo-secret")).error().kind(), Kind::BadCredentials);
}

TEST_F(SessionTest, FailedSetDestroysTheNewSession) {
  fake.set_outcome("ubus.session.set", "4", "Command failed: Not found\n");
  auto cookie = run(store.login("tavlo-secret"));
  ASSERT_FALSE(cookie);
  EXPECT_EQ(cookie.error().display(), "Ubus error: Command failed: Not found\n");
  EXPECT_TRUE(sessions().empty());
  EXPECT_EQ(fake.calls_of("ubus").back().at(2), "destroy");
}

TEST_F(SessionTest, CookieLookupAndExtension) {
  const std::string id = login(store);
  auto handle = run(store.session_from_cookies({{"theme", "dark"}, {"session_id", id}, {"session_id", "bogus"}}));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->session_id, id);
  EXPECT_TRUE(handle->valid);
  EXPECT_EQ(run(store.session_from_cookies({{"session_id", "bogus"}, {"session_id", id}})).error().display(),
            "Ubus error: Command failed: Not found\n");
  EXPECT_EQ(run(store.session_from_cookies({{"theme", "dark"}})).error().display(), "Session cookie not found");
  // Bytes that are not UTF-8 count as no session rather than a failing query.
  EXPECT_EQ(run(store.session_from_cookies({{"session_id", std::string("ab\xff\xfe")}})).error().display(),
            "Session cookie not found");

  auto extended = run(store.extend(*handle));
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->set_cookie_value(), "session_id=" + id + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600");
  EXPECT_TRUE(run(store.session_from_cookies({{extended->name, extended->value}})));
  EXPECT_EQ(run(store.extend(Handle{"bogus", true})).error().kind(), Kind::UbusError);
}

TEST_F(SessionTest, SessionWithNothingLeftIsNotFound) {
  const std::string id = login(store);
  setenv("FAKE_UBUS_NOW", "1000", 1);
  edit_sessions([&](json& all) { all[id]["deadline"] = 1000; });
  EXPECT_EQ(run(store.session_from_cookies({{"session_id", id}})).error().display(), "Session not found");
}

// An id the service does not hold is asked about once within a few
// seconds, however often it comes; a failing service is asked every time,
// and a live session is always asked for (it may end elsewhere).
TEST_F(SessionTest, UnknownIdsAreRememberedBriefly) {
  const auto lookups = [&] { return fake.calls_of("ubus").size(); };
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(run(store.session_from_cookies({{"session_id", "made-up"}})));
  EXPECT_EQ(lookups(), 1u);
  EXPECT_EQ(run(store.renew_from_cookies({{"session_id", "made-up"}})).error().kind(), Kind::SessionNotFound);
  EXPECT_EQ(lookups(), 1u);

  const std::string id = login(store);
  const auto after_login = lookups();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(run(store.session_from_cookies({{"session_id", id}})));
  EXPECT_EQ(lookups(), after_login + 3);

  fake.set_outcome("ubus.session.list", "1", "Command failed: Connection failed");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(run(store.session_from_cookies({{"session_id", "other"}})).error().kind(), Kind::UbusError);
  }
  EXPECT_EQ(lookups(), after_login + 5);
}

TEST_F(SessionTest, MissingProgramIsAnIoError) {
  UbusSessionStore missing(UbusSessionSettings{"/nonexistent/ubus"});
  auto result = run(missing.session_from_cookies({{"session_id", "x"}}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), Kind::Io);
  EXPECT_EQ(result.error().display().rfind("IO error: ", 0), 0u);
}

TEST_F(SessionTest, LogoutAlwaysClearsTheCookie) {
  const std::string id = login(store);
  for (int round = 0; round < 2; ++round) {  // the second finds nothing to destroy
    auto cookie = run(store.logout(Handle{id, true}));
    ASSERT_TRUE(cookie);
    EXPECT_EQ(cookie->set_cookie_value(), "session_id=; Path=/; Max-Age=0");
  }
  EXPECT_TRUE(sessions().empty());
}

TEST_F(SessionTest, LogoutAllEndsTheUsersOtherSessionsOnly) {
  const std::string mine = login(store);
  const std::string other = login(store);
  const std::string third = login(store);
  UbusSessionStore admin_store(UbusSessionSettings{"ubus", "admin"});
  const std::string admin = login(admin_store);

  ASSERT_TRUE(run(store.logout_all(Handle{mine, true})));
  const json left = sessions();
  EXPECT_TRUE(left.contains(mine));
  EXPECT_TRUE(left.contains(admin));
  EXPECT_FALSE(left.contains(other));
  EXPECT_FALSE(left.contains(third));

  EXPECT_TRUE(run(store.logout_all(Handle{mine, true})));  // nobody else left
  EXPECT_EQ(run(store.logout_all(Handle{other, true})).error().display(), "Session not found");

  const std::string again = login(store);
  edit_sessions([&](json& all) { all[mine]["data"].erase("username"); });
  ASSERT_TRUE(run(store.logout_all(Handle{mine, true})));
  EXPECT_TRUE(sessions().contains(again));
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
}

}  // namespace
}  // namespace dalk::openwrt
