// The alarm service's reads and request checks, and the percent checks.

#include "dalk/api/alarm_service.hpp"
#include "dalk/alarm/runtime.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "handler_test_support.hpp"

namespace dalk::api_handlers {
namespace {

using namespace dalk::testing;
using api::AlarmService;
namespace pb = orvane::dalk::web;

// Two alarms for the listing test. "plain" sets only an id, a name and a time, so its other fields
// show how defaults are answered. "full" starts as a copy of it, name included, and overrides the
// rest, so each field the listing checks has a default case and a set case.
config::Config with_alarms() {
  config::Config c;
  config::AlarmData plain;
  plain.id = "plain";
  plain.name = "Plain";
  // The 30 seconds are there to be lost: 07:05:30 is listed as "07:05".
  plain.time = config::TimeOfDay::hms(7, 5, 30);
  config::AlarmData full = plain;
  full.id = "full";
  full.enabled = false;
  full.repeat = {config::Weekday::Monday, config::Weekday::Friday};
  full.sound = config::Sound::TickTockNextBlock;
  full.snooze_options = config::SnoozeOptions{config::SnoozeLimit::Five, config::SnoozeDuration::ThirtyMinutes};
  full.time = config::TimeOfDay::hms(23, 59);
  c.alarms = std::vector<config::AlarmData>{plain, full};
  return c;
}

class AlarmServiceTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the service is created after the
  // fixture whose configuration it shares, and goes before the fixture and the runtime.
  Runtime rt{2};
  ConfigFixture fixture{with_alarms()};
  std::shared_ptr<AlarmService> service = alarm_service(fixture.shared, std::nullopt);
};

TEST_F(AlarmServiceTest, ListsStoredAlarms) {
  auto r = call<api::UnaryResult<pb::ListAlarmsResponse>>(rt, service, &AlarmService::list_alarms, api::Empty());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->message.alarms_size(), 2);
  const auto& plain = r->message.alarms(0);
  EXPECT_EQ(plain.time(), "07:05");
  EXPECT_TRUE(plain.enabled());
  // An unset sound is left out of the answer, while unset snoozing is sent explicitly as "off".
  EXPECT_FALSE(plain.has_sound());
  EXPECT_TRUE(plain.snooze_options().has_off());
  EXPECT_EQ(plain.repeat_size(), 0);
  const auto& full = r->message.alarms(1);
  EXPECT_EQ(full.time(), "23:59");
  EXPECT_FALSE(full.enabled());
  EXPECT_EQ(full.sound().id(), "TickTockNextBlock");
  EXPECT_EQ(full.sound().name(), "Tick tock, next block");
  EXPECT_EQ(full.snooze_options().snooze().limit(), pb::SNOOZE_LIMIT_5);
  EXPECT_EQ(full.snooze_options().snooze().duration(), pb::SNOOZE_DURATION_30_MINUTES);
  // Compared as a set, so the order in which the days are sent is left open.
  std::set<int> days(full.repeat().begin(), full.repeat().end());
  EXPECT_EQ(days, (std::set<int>{pb::WEEKDAY_MONDAY, pb::WEEKDAY_FRIDAY}));

  // A configuration in which no alarms were ever set lists as empty and is not an error.
  ConfigFixture empty{config::Config{}};
  auto none = alarm_service(empty.shared, std::nullopt);
  auto listed = call<api::UnaryResult<pb::ListAlarmsResponse>>(rt, none, &AlarmService::list_alarms, api::Empty());
  EXPECT_EQ(listed->message.alarms_size(), 0);
}

// None of these values occur in the stored alarms, whose times are 07:05 and 23:59, so the answer
// does not come from the configuration.
TEST_F(AlarmServiceTest, InfoIsFixed) {
  auto r = call<api::UnaryResult<pb::AlarmInfoResponse>>(rt, service, &AlarmService::get_alarm_info, api::Empty());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->message.time(), "");
  EXPECT_EQ(r->message.repeat_size(), 7);
  EXPECT_EQ(r->message.repeat(6), pb::WEEKDAY_SUNDAY);
  EXPECT_EQ(r->message.sound_id(), "GreenCandleMorning");
  EXPECT_EQ(r->message.snooze_options().snooze().limit(), pb::SNOOZE_LIMIT_3);
  EXPECT_EQ(r->message.snooze_options().snooze().duration(), pb::SNOOZE_DURATION_5_MINUTES);
}

// The service was created with std::nullopt as its second argument. A faulty request is still
// answered with its violations, whereas deleting "plain", which is stored, passes the checks and
// ends as Unavailable.
TEST_F(AlarmServiceTest, ChecksComeBeforeTheAlarms) {
  pb::SetAlarmRequest request;
  request.set_time("25:00");
  request.set_sound_id("Nope");
  // No snooze settings: answered before any other check.
  auto r = call<api::UnaryResult<api::Empty>>(rt, service, &AlarmService::set_alarm, request);
  EXPECT_EQ(r.error().code, api::Code::Internal);
  EXPECT_EQ(r.error().message, "Unchecked field violations");
  // Touching the nested message makes it present with limit and duration still unset. The first
  // check then passes and both fields are reported next to the others.
  request.mutable_snooze_options()->mutable_snooze();
  r = call<api::UnaryResult<api::Empty>>(rt, service, &AlarmService::set_alarm, request);
  // The list is ordered, so this fixes the sequence of the checks as well as their texts. One
  // request reports all five faults at once.
  EXPECT_EQ(violations_of(r.error()), (Violations{{"id", "Invalid alarm ID!"},
                                                  {"time", "Invalid time!"},
                                                  {"sound_id", "Invalid sound!"},
                                                  {"limit", "Unspecified snooze limit!"},
                                                  {"duration", "Unspecifield snooze duration!"}}));
  r = call<api::UnaryResult<api::Empty>>(rt, service, &AlarmService::delete_alarm, std::string("plain"));
  EXPECT_EQ(r.error().code, api::Code::Unavailable);
}

TEST(PercentChecks, UpperBoundIsHundred) {
  EXPECT_TRUE(check_brightness_pct(100).ok());
  EXPECT_EQ(check_brightness_pct(101).message, "Invalid brightness. Value must be within a range [0-100]");
  // The largest 32-bit unsigned value would turn into -1 if it were converted to a signed int, and
  // would then slip past a check of the upper bound alone.
  EXPECT_EQ(check_volume_pct(4294967295u).code, api::Code::InvalidArgument);
  EXPECT_EQ(check_volume_pct(4294967295u).message, "Invalid sound volume. Value must be within a range [0-100]");
  EXPECT_TRUE(check_volume_pct(0).ok());
}

}  // namespace
}  // namespace dalk::api_handlers
