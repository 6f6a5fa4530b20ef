/*
 * Tests the bus that broadcasts alarm commands and events, the job that hands a fired alarm on,
 * and the building of cron text from an alarm's time and days. Sends that reach nobody are judged
 * by the warnings in the process log. The cron cases compare the built text, then ask the parsed
 * schedule for its next run, which shows that builder and parser number the days alike.
 */
#include "alarm_rig.hpp"

namespace dalk::testing {
namespace {

using alarm::AlarmCommand;
using alarm::AlarmEvent;
using config::Weekday;

TEST_F(AlarmTest, BusWithoutReceiversLogsAndDropsAndClonesShareTheChannels) {
  const alarm::AlarmBus bus = alarm::AlarmBus::create();
  bus.stop_all();
  bus.stop("a1");
  bus.snooze();
  AlarmEvent snoozed{AlarmEvent::Snoozed{}};
  bus.publish(snoozed);
  EXPECT_EQ(logged({" WARN dalk::alarm: Failed to send StopAll command, no active receivers", "error=channel closed"}), 1u);
  EXPECT_EQ(logged({"Failed to send Stop command, no active receivers", "alarm_id=a1", "error=channel closed"}), 1u);
  EXPECT_EQ(logged({"Failed to send Snooze command, no active receivers"}), 1u);
  EXPECT_EQ(logged({"Failed to send alarm event, no active receivers"}), 1u);

  // Subscribed only after the four sends above: a receiver gets what is sent from its subscription
  // on.
  auto commands = bus.subscribe_commands();
  auto events = bus.subscribe();
  EXPECT_FALSE(commands.try_recv().has_value());  // nothing kept for later receivers
  EXPECT_FALSE(events.try_recv().has_value());

  // The sends alternate between copy and original while one receiver reads both in order, so
  // separate channels would fail here.
  const alarm::AlarmBus clone = bus;
  clone.stop("a2");
  bus.snooze();
  EXPECT_EQ(*commands.try_recv(), (AlarmCommand{AlarmCommand::Stop{"a2"}}));
  EXPECT_EQ(*commands.try_recv(), (AlarmCommand{AlarmCommand::Snooze{}}));

  // A receiver that falls more than 8 events behind is told it lagged.
  for (int i = 0; i < 9; ++i) clone.publish(snoozed);
  // Nine events against room for eight push out the oldest, so the first read yields the lag
  // report. The outer optional says that something was waiting, the inner result holds the error.
  auto first = events.try_recv();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->has_value());
  EXPECT_EQ(first->error().kind, broadcast::RecvError::Kind::Lagged);
}

TEST_F(AlarmTest, AJobFiringIntoAClosedTriggerChannelWarns) {
  run([&]() -> awaitable<void> {
    auto trigger = mpsc::channel<alarm::TriggeredAlarm>(1).first;  // its receiver is gone
    const auto alarm = make_alarm("late", 7, 0);
    // The job ends normally although its send fails; only the log shows it.
    co_await alarm::alarm_trigger_job(alarm, trigger);
    EXPECT_EQ(logged({"WARN dalk::alarm: Failed to trigger scheduled alarm", "error=channel closed"}), 1u);
  }());
}

TEST(AlarmCron, TextFromTimeAndRepeatDays) {
  struct Case {
    config::TimeOfDay time;
    std::set<Weekday> repeat;
    std::string text;
  };
  // An empty repeat set becomes a star, which means daily, and the alarm's own seconds are
  // dropped: 06:30:45 gives "0 30 6 * * *".
  const std::vector<Case> cases = {
      {config::TimeOfDay::hms(7, 5), {Weekday::Friday, Weekday::Monday, Weekday::Wednesday}, "0 5 7 * * 1,3,5"},
      {config::TimeOfDay::hms(7, 5),
       {Weekday::Sunday, Weekday::Saturday, Weekday::Friday, Weekday::Thursday, Weekday::Wednesday, Weekday::Tuesday,
        Weekday::Monday},
       "0 5 7 * * 1,2,3,4,5,6,7"},
      {config::TimeOfDay::hms(7, 5), {Weekday::Sunday}, "0 5 7 * * 7"},
      {config::TimeOfDay::hms(0, 0), {}, "0 0 0 * * *"},
      {config::TimeOfDay::hms(6, 30, 45), {}, "0 30 6 * * *"},
      {config::TimeOfDay{23, 59, 59, 500'000'000}, {}, "0 59 23 * * *"},
  };
  for (const auto& c : cases) {
    config::AlarmData alarm;
    alarm.time = c.time;
    alarm.repeat = c.repeat;
    auto cron = alarm::build_alarm_cron(alarm);
    ASSERT_TRUE(cron) << c.text;
    EXPECT_EQ(cron->text(), c.text);
  }

  // Sunday is day 7 to the parser too: the next run of a Sunday alarm
  // after Monday 2030-03-04 is Sunday 2030-03-10.
  config::AlarmData sunday;
  sunday.time = config::TimeOfDay::hms(7, 5);
  sunday.repeat = {Weekday::Sunday};
  const auto prague = zone("Europe/Prague");
  auto next = alarm::build_alarm_cron(sunday)->next_after(local_instant(prague, 2030, 3, 4, 12, 0), prague);
  ASSERT_TRUE(next);
  EXPECT_EQ(prague.local_time_at(*next).civil, cctz::civil_second(2030, 3, 10, 7, 5, 0));

  // A time the parser refuses is its error.
  config::AlarmData broken;
  broken.time = config::TimeOfDay{25, 0, 0, 0};
  EXPECT_FALSE(alarm::build_alarm_cron(broken));
}

}  // namespace
}  // namespace dalk::testing
