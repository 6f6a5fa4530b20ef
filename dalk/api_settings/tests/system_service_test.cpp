/*
 * Drives the system settings service through its password, time zone, reset and reboot calls and
 * checks the answers, what reached the two fakes behind it, and the log. The tests hold the same
 * fakes the service is built on, so they can switch a failure on in one and read its records
 * afterwards. Requests carry the fixture's extensions with a session handle, except where a test
 * passes its own empty set. Steps within a test build on each other: a stored password or a raised
 * failure flag still holds for the next step, so their order matters.
 */
#include <regex>

#include "dalk/api/system_service.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "fake_platform.hpp"
#include "settings_test_support.hpp"

namespace dalk::testing {
namespace {

namespace pb = orvane::dalk::web;

class SystemServiceTest : public HandlerTest {
 protected:
  // Every request built with req() or empty() is given these extensions, so it reaches the service
  // with the handle that the logout checks name.
  SystemServiceTest() { extensions_.insert(session::Handle{"caller-session", true}); }

  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  std::shared_ptr<FakeSessions> sessions_ = std::make_shared<FakeSessions>();
  // Members are initialised in declaration order, so both fakes must stay above the service that
  // is built from them.
  std::shared_ptr<api::SystemService> service_ =
      api_settings::system_service(platform_, sessions_);
};

pb::CreatePasswordRequest create(std::string password) {
  pb::CreatePasswordRequest r;
  r.set_password(std::move(password));
  return r;
}
// Both arguments are plain strings, so swapping them still compiles; the current password comes
// first.
pb::ChangePasswordRequest change(std::string current, std::string next) {
  pb::ChangePasswordRequest r;
  r.set_current_password(std::move(current));
  r.set_new_password(std::move(next));
  return r;
}
pb::RemovePasswordRequest remove(std::string password) {
  pb::RemovePasswordRequest r;
  r.set_password(std::move(password));
  return r;
}

TEST_F(SystemServiceTest, PasswordLifeCycle) {
  // The lambda is called on the spot and its closure dies with this statement, so run has to
  // finish the coroutine before it returns.
  run([&]() -> awaitable<void> {
    EXPECT_FALSE((co_await service_->has_password(empty()))->message);
    EXPECT_TRUE(violation(co_await service_->create_password(req(create(""))), "password", "Missing value!"));
    CO_ASSERT_TRUE((co_await service_->create_password(req(create("s3cret")))).has_value());
    EXPECT_TRUE((co_await service_->has_password(empty()))->message);
    // Setting the password logs out around the caller's own session; the refused empty password
    // above added no entry.
    EXPECT_EQ(sessions_->logged_out_around(), std::vector<std::string>{"caller-session"});

    EXPECT_TRUE(failed_with(co_await service_->create_password(req(create("other"))), api::Code::FailedPrecondition,
                            "System already has password. You can change it using `change_password` call"));
    EXPECT_TRUE(violation(co_await service_->change_password(req(change("wrong", "next"))), "current_password",
                          "Incorrect current password"));
    EXPECT_TRUE(violation(co_await service_->change_password(req(change("s3cret", ""))), "new_password",
                          "Missing value!"));
    EXPECT_EQ(platform_->password, "s3cret");

    CO_ASSERT_TRUE((co_await service_->change_password(req(change("s3cret", "next")))).has_value());
    EXPECT_EQ(platform_->password, "next");
    // One entry comes from the create and one from this change; the refused calls between them
    // added none.
    EXPECT_EQ(sessions_->logged_out_around().size(), 2u);

    EXPECT_TRUE(violation(co_await service_->remove_password(req(remove("s3cret"))), "password",
                          "Incorrect current password"));
    CO_ASSERT_TRUE((co_await service_->remove_password(req(remove("next")))).has_value());
    EXPECT_FALSE(platform_->password.has_value());
    EXPECT_EQ(sessions_->logged_out_around().size(), 2u);  // removing ends no session

    // Without a password any current password passes.
    CO_ASSERT_TRUE((co_await service_->remove_password(req(remove("anything")))).has_value());
    // With nothing stored, a change works as a first set: "first" becomes the password.
    CO_ASSERT_TRUE((co_await service_->change_password(req(change("anything", "first")))).has_value());
    EXPECT_EQ(platform_->password, "first");
    EXPECT_EQ(logged({"first"}), 0u);  // secrets never reach the log
  }());
}

TEST_F(SystemServiceTest, PasswordFailures) {
  run([&]() -> awaitable<void> {
    // An empty set holds no session handle, so both calls below must be refused. The create
    // further down succeeds only while no password is stored, so it also shows that these two
    // stored nothing.
    web::Extensions no_session;
    // Named first: g++ 12 destroys a braced temporary inside co_await twice.
    api::CallRequest<pb::CreatePasswordRequest> create_request{{}, create("x"), no_session};
    api::CallRequest<pb::ChangePasswordRequest> change_request{{}, change("x", "y"), no_session};
    EXPECT_TRUE(failed_with(co_await service_->create_password(std::move(create_request)),
                            api::Code::Unauthenticated, "Missing or invalid session"));
    EXPECT_TRUE(failed_with(co_await service_->change_password(std::move(change_request)),
                            api::Code::Unauthenticated, "Missing or invalid session"));

    // The password counts as created even when the related sessions cannot be logged out; the
    // failure only leaves a warning in the log.
    sessions_->fail_logout_all = true;
    CO_ASSERT_TRUE((co_await service_->create_password(req(create("pw")))).has_value());
    EXPECT_EQ(logged({"WARN dalk::device: Failed to logout all related sessions: Session not found"}), 1u);

    // The flag stays up for the rest of the test, so all three calls meet the failure, and each
    // answers Internal rather than taking it for a missing or wrong password.
    platform_->fail_password_file = true;
    EXPECT_TRUE(failed_with(co_await service_->has_password(empty()), api::Code::Internal,
                            "Failed to check password presence"));
    EXPECT_TRUE(failed_with(co_await service_->change_password(req(change("pw", "new"))), api::Code::Internal,
                            "Failed to check current password"));
    EXPECT_TRUE(failed_with(co_await service_->remove_password(req(remove("pw"))), api::Code::Internal,
                            "Failed to check current password"));
    EXPECT_EQ(logged({"ERROR dalk::api::system: Failed to check password presence", "err="}), 1u);
  }());
}

// The current password of ChangePassword and RemovePassword counts on
// the address's account of failures as a login's password does; an address
// refused for its failures is answered before any password is looked at,
// and nothing changes.
TEST_F(SystemServiceTest, CurrentPasswordsArePaidForAsLoginsAre) {
  run([&]() -> awaitable<void> {
    platform_->password = "s3cret";
    EXPECT_TRUE(violation(co_await service_->change_password(req(change("wrong", "next"))), "current_password",
                          "Incorrect current password"));
    EXPECT_TRUE(violation(co_await service_->remove_password(req(remove("wrong"))), "password",
                          "Incorrect current password"));
    CO_ASSERT_TRUE((co_await service_->change_password(req(change("s3cret", "next")))).has_value());
    EXPECT_EQ(sessions_->checks(), (std::vector<std::string>{"failed", "failed", "succeeded"}));

    sessions_->throttle_checks = true;
    // "next" is the right password by now, yet the throttle refuses it; the count of three below
    // shows that a refused call records no check.
    EXPECT_TRUE(failed_with(co_await service_->change_password(req(change("next", "other"))),
                            api::Code::ResourceExhausted, "try again in 4 s"));
    EXPECT_TRUE(failed_with(co_await service_->remove_password(req(remove("next"))), api::Code::ResourceExhausted,
                            "try again in 4 s"));
    EXPECT_EQ(platform_->password, "next");
    EXPECT_EQ(sessions_->checks().size(), 3u);
  }());
}

TEST_F(SystemServiceTest, TimeZoneIsLookedUpExactly) {
  run([&]() -> awaitable<void> {
    pb::SetTimezoneRequest r;
    // Wrong case, a space in place of the underscore and an empty id: none is matched loosely, and
    // no action reaches the platform.
    for (std::string id : {"europe/prague", "America/New York", ""}) {
      r.set_id(id);
      EXPECT_TRUE(violation(co_await service_->set_timezone(req(r)), "timezone", "invalid timezone variant")) << id;
    }
    EXPECT_TRUE(platform_->actions().empty());

    r.set_id("Europe/Prague");
    CO_ASSERT_TRUE((co_await service_->set_timezone(req(r))).has_value());
    auto current = co_await service_->get_timezone(empty());
    CO_ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->message.timezone().id(), "Europe/Prague");
    EXPECT_EQ(current->message.timezone().label(), "Europe/Prague");
    // Prague is one hour ahead of UTC in winter and two in summer, so either offset is right,
    // depending on the day the test runs.
    EXPECT_TRUE(current->message.timezone().offset() == "+01:00" || current->message.timezone().offset() == "+02:00");

    platform_->fail_actions = true;
    r.set_id("Asia/Kathmandu");
    EXPECT_TRUE(failed_with(co_await service_->set_timezone(req(r)), api::Code::Internal,
                            "Unexpected error occured when settign timezone"));
    EXPECT_EQ(logged({"WARN dalk::api::system: Failed to set timezone: uci commit failed"}), 1u);
    EXPECT_EQ((co_await service_->get_timezone(empty()))->message.timezone().id(), "Europe/Prague");
  }());
}

TEST_F(SystemServiceTest, TimeZoneListHoldsTheWholeTable) {
  run([&]() -> awaitable<void> {
    auto list = co_await service_->get_timezone_list(empty());
    CO_ASSERT_TRUE(list.has_value());
    CO_ASSERT_TRUE(list->message.timezones_size() == 445);
    const std::regex offset(R"([+-]\d\d:\d\d)");
    // Starts false so that a missing zone fails the test as well as a wrong offset does; +05:45
    // also covers an offset that is not in whole hours.
    bool kathmandu = false;
    for (const auto& zone : list->message.timezones()) {
      EXPECT_EQ(zone.id(), zone.label());
      EXPECT_TRUE(std::regex_match(zone.offset(), offset)) << zone.id() << " " << zone.offset();
      if (zone.id() == "Asia/Kathmandu") kathmandu = zone.offset() == "+05:45";
    }
    EXPECT_TRUE(kathmandu);
  }());
}

TEST_F(SystemServiceTest, ResetAndRebootWaitForThePlatform) {
  run([&]() -> awaitable<void> {
    CO_ASSERT_TRUE((co_await service_->factory_reset(empty())).has_value());
    CO_ASSERT_TRUE((co_await service_->reboot(empty())).has_value());
    EXPECT_EQ(platform_->actions(), (std::vector<std::string>{"factory_reset", "reboot"}));

    platform_->fail_actions = true;
    // The platform's failure comes back in the answer, so the handler cannot have replied before
    // the platform call ended.
    EXPECT_TRUE(failed_with(co_await service_->factory_reset(empty()), api::Code::Internal,
                            "Failed to apply factory settings"));
    EXPECT_TRUE(failed_with(co_await service_->reboot(empty()), api::Code::Internal, "Failed to reboot device"));
    EXPECT_EQ(logged({"WARN dalk::api::system: Failed to reboot device", "err=\"reboot exited with 1\""}), 1u);
  }());
}

}  // namespace
}  // namespace dalk::testing
