/*
 * Tests the running alarm from its trigger to its end, and the next-alarm time shown on the
 * screen. A fired alarm that is still registered produces a Started event and a sound; a stop, a
 * snooze, a time-out or a newer alarm ends the ringing with an event of its own. The tests follow
 * that sequence through one event receiver, subscribed before the first alarm fires, so each read
 * must match the next event in order. Silence is checked with short bounded waits, and shortened
 * timings stand in for the minutes of real ringing and snoozing.
 */
#include "alarm_rig.hpp"

#include <array>

namespace dalk::testing {
namespace {

using alarm::AlarmEvent;

const config::SnoozeOptions kTenMinutes{config::SnoozeLimit::Three, config::SnoozeDuration::TenMinutes};

TEST_F(AlarmTest, RingsStopsAndReplacesAlarms) {
  run([&]() -> awaitable<void> {
    auto manager = co_await start_runtime(short_timings());
    auto events = bus_.subscribe();
    const auto first = make_alarm("a1", 7, 0);
    const auto second = make_alarm("a2", 8, 0);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, first));
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, second));

    // Fired through the alarm job itself.
    auto jobs = co_await manager.scheduler.jobs_by_source(std::string("Alarm"));
    CO_ASSERT_TRUE(jobs && jobs->size() == 2);
    // The scheduler's list is not taken to be in the order of adding, so the job is matched by the
    // id that the registry holds for a1.
    auto mine = (*jobs)[0].id == (*manager.jobs->try_lock())->at("a1") ? (*jobs)[0] : (*jobs)[1];
    // Runs the job's own body at once instead of waiting for 07:00, which covers the path from job
    // to runtime.
    co_await mine.job->run(mine.id);
    EXPECT_TRUE(is_started(co_await next_within(events), "a1"));
    CO_EXPECT_EVENTUALLY(player_->playing == 1);
    EXPECT_EQ(logged({"INFO dalk::alarm: Starting alarm", "alarm_id=a1", "alarm_time=07:00:00", "snooze_count=0"}), 1u);

    // A newer alarm ends the ringing one first.
    co_await fire(manager, second);
    EXPECT_TRUE(is_stopped(co_await next_within(events), "a1"));
    EXPECT_TRUE(is_started(co_await next_within(events), "a2"));
    EXPECT_EQ(logged({"Cancelled active alarm", "alarm_id=a1", "alarm_name=Wake a1"}), 1u);
    // Two sounds started in all but one still playing means that the first was ended, not left
    // running under the second.
    CO_EXPECT_EVENTUALLY(player_->started == 2 && player_->playing == 1);

    // Stop for another id does nothing; Stop for the ringing one stops it.
    bus_.stop("a1");
    EXPECT_FALSE(co_await next_within(events, 200ms));
    bus_.stop("a2");
    EXPECT_TRUE(is_stopped(co_await next_within(events), "a2"));
    // Read without polling: when a command ends the ringing, the sound has finished before Stopped
    // goes out. After a time-out the order is the other way round.
    EXPECT_EQ(player_->playing, 0);
    EXPECT_EQ(logged({"Received Stop command", "alarm_id=a2"}), 1u);
    EXPECT_EQ(logged({"Alarm cancelled before timeout", "alarm_id=a2"}), 1u);

    // Nothing rings: StopAll and Snooze change nothing.
    bus_.stop_all();
    bus_.snooze();
    EXPECT_FALSE(co_await next_within(events, 200ms));
    // Commands are logged on receipt, so the lines appear even though nothing was ringing to act
    // on.
    EXPECT_EQ(logged({"Received StopAll command"}), 1u);
    EXPECT_EQ(logged({"Received Snooze command"}), 1u);
  }());
}

TEST_F(AlarmTest, UnregisteredAlarmIsDroppedAndTheRingingOneKeepsRinging) {
  run([&]() -> awaitable<void> {
    auto manager = co_await start_runtime(short_timings());
    auto events = bus_.subscribe();
    const auto ringing = make_alarm("a1", 7, 0);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, ringing));
    co_await fire(manager, ringing);
    EXPECT_TRUE(is_started(co_await next_within(events), "a1"));

    const auto gone = make_alarm("gone", 9, 0);
    co_await fire(manager, gone);
    EXPECT_FALSE(co_await next_within(events, 200ms));
    // The start is logged before the registry is asked, so this line does not mean that the alarm
    // rang; the missing event and the single sound do.
    EXPECT_EQ(logged({"Starting alarm", "alarm_id=gone"}), 1u);
    EXPECT_EQ(player_->playing, 1);
  }());
}

TEST_F(AlarmTest, SnoozeRetriggersWithAHigherCountUntilSnoozeIsOff) {
  run([&]() -> awaitable<void> {
    auto manager = co_await start_runtime(short_timings());
    auto events = bus_.subscribe();
    const auto snoozy = make_alarm("s1", 7, 0, {}, kTenMinutes);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, snoozy));
    co_await fire(manager, snoozy);
    EXPECT_TRUE(is_started(co_await next_within(events), "s1", 0));

    // Limits are the screen's business: every Snooze is obeyed.
    for (std::uint32_t count = 1; count <= 4; ++count) {
      bus_.snooze();
      EXPECT_TRUE(is_snoozed(co_await next_within(events)));
      EXPECT_TRUE(is_started(co_await next_within(events), "s1", count));
    }
    // The log gives the configured length, 10 minutes or 600 seconds, not the shortened wait used
    // by the test.
    EXPECT_EQ(logged({"Alarm snoozed, will retrigger after duration", "alarm_id=s1", "snooze_count=1",
                      "snooze_duration_secs=600"}),
              1u);

    // Without snooze options the alarm stops for good, but the event says Snoozed.
    const auto plain = make_alarm("p1", 8, 0);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, plain));
    co_await fire(manager, plain);
    // s1 was ringing again after its fourth snooze, so p1 has to end it first; this event must be
    // read before p1's own.
    EXPECT_TRUE(is_stopped(co_await next_within(events), "s1"));
    EXPECT_TRUE(is_started(co_await next_within(events), "p1"));
    bus_.snooze();
    EXPECT_TRUE(is_snoozed(co_await next_within(events)));
    EXPECT_FALSE(co_await next_within(events, 300ms));
    EXPECT_EQ(player_->playing, 0);
  }());
}

TEST_F(AlarmTest, SnoozedAlarmRemovedMeanwhileDoesNotComeBack) {
  run([&]() -> awaitable<void> {
    auto timings = short_timings();
    timings.snooze_second = 2ms;  // 600 ms for a ten-minute snooze
    auto manager = co_await start_runtime(timings);
    auto events = bus_.subscribe();
    const auto snoozy = make_alarm("s1", 7, 0, {}, kTenMinutes);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, snoozy));
    co_await fire(manager, snoozy);
    EXPECT_TRUE(is_started(co_await next_within(events), "s1"));
    bus_.snooze();
    EXPECT_TRUE(is_snoozed(co_await next_within(events)));
    CO_ASSERT_TRUE(co_await alarm::remove_scheduled_alarm(manager, "s1"));
    // The wait reaches past the end of the snooze: 600 seconds at 2 ms each make 1200 ms. The
    // alarm does come back to the runtime, as the log line below shows, but it is dropped there
    // because its registry entry is gone.
    EXPECT_FALSE(co_await next_within(events, 1500ms));
    EXPECT_EQ(logged({"Starting alarm", "alarm_id=s1", "snooze_count=1"}), 1u);
  }());
}

TEST_F(AlarmTest, TimeoutStopsTheRingingAndALaterCommandStopsItOnceMore) {
  run([&]() -> awaitable<void> {
    auto manager = co_await start_runtime(short_timings(300ms));
    auto events = bus_.subscribe();
    // A silent alarm rings all the same.
    const auto silent = make_alarm("q1", 7, 0, {}, kTenMinutes, std::nullopt);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, silent));
    co_await fire(manager, silent);
    EXPECT_TRUE(is_started(co_await next_within(events), "q1"));
    EXPECT_TRUE(is_stopped(co_await next_within(events), "q1"));
    EXPECT_EQ(player_->started, 0);
    EXPECT_EQ(logged({"Alarm timed out, auto-stopping", "alarm_id=q1", "timeout_minutes="}), 1u);

    // A timed-out alarm is still remembered as the active one, so the first StopAll reports it
    // stopped a second time. That clears it, and the next StopAll finds nothing.
    bus_.stop_all();
    EXPECT_TRUE(is_stopped(co_await next_within(events), "q1"));
    bus_.stop_all();
    EXPECT_FALSE(co_await next_within(events, 200ms));

    // After a time-out, Snooze snoozes it.
    const auto loud = make_alarm("l1", 8, 0, {}, kTenMinutes);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, loud));
    co_await fire(manager, loud);
    EXPECT_TRUE(is_started(co_await next_within(events), "l1"));
    EXPECT_TRUE(is_stopped(co_await next_within(events), "l1"));
    // The player is stopped after the event goes out; give it a moment.
    for (int i = 0; i < 200 && player_->playing != 0; ++i) co_await dalk::sleep_for(10ms);
    EXPECT_EQ(player_->playing, 0);
    bus_.snooze();
    EXPECT_TRUE(is_snoozed(co_await next_within(events)));
    // The count goes on from the timed-out ringing, 0 to 1, as it would after a snooze in time.
    EXPECT_TRUE(is_started(co_await next_within(events), "l1", 1));
  }());
}

TEST_F(AlarmTest, NextAlarmShowsTheEarliestRunInTheDeviceZone) {
  run([&]() -> awaitable<void> {
    auto manager = co_await start_runtime(short_timings());
    // With no jobs the view is still called once, with an empty value, so that a time shown
    // earlier would be cleared.
    co_await alarm::recompute_next_alarm(manager);
    EXPECT_EQ(view_.calls(), 1u);
    EXPECT_FALSE(view_.last().has_value());
    EXPECT_EQ(logged({"Recomputed next alarm time", "next_alarm=None"}), 1u);

    // Two alarms: the shown one is whichever comes first from now.
    const auto morning = make_alarm("a1", 7, 0);
    const auto evening = make_alarm("a2", 19, 0);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, morning));
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, evening));
    auto shown = view_.last();
    CO_ASSERT_TRUE(shown.has_value());
    auto jobs = co_await manager.scheduler.jobs_by_source(std::string("Alarm"));
    CO_ASSERT_TRUE(jobs && jobs->size() == 2 && (*jobs)[0].next_tick && (*jobs)[1].next_tick);
    // Which alarm comes first depends on when the test runs: at noon it is 19:00 today, at 20:00
    // it is 07:00 tomorrow. The expected value is therefore taken from the jobs' own next ticks.
    const auto earliest = std::min(*(*jobs)[0].next_tick, *(*jobs)[1].next_tick);
    EXPECT_EQ(shown->civil, zone("Europe/Prague").local_time_at(earliest).civil);
    EXPECT_EQ(shown->civil.minute(), 0);
    EXPECT_TRUE(shown->civil.hour() == 7 || shown->civil.hour() == 19);

    // A new device zone moves the shown time with it.
    const std::size_t before = view_.calls();
    tz_tx_.send(zone("Asia/Tokyo"));
    CO_EXPECT_EVENTUALLY(view_.calls() > before);
    // Tokyo keeps one offset all year, so the check holds on any date.
    EXPECT_EQ(view_.last()->utc_offset, std::chrono::hours(9));
  }());
}

// The rebuild reads the jobs' next ticks before it moves them; a slow runner
// widens that window, where a recompute would read ticks of the old zone.
TEST_F(AlarmTest, AfterEachZoneChangeTheNextAlarmIsItsTimeInTheNewZone) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(rt_.executor());
    scheduler::Scheduler scheduler = co_await scheduler::start_scheduler(crontab_path(), tz_tx_.subscribe(), runner);
    auto manager = co_await start_runtime(scheduler, short_timings());
    const auto daily = make_alarm("a1", 14, 26);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, daily));
    // Set after the alarm is scheduled, so that only the work after a zone change is slowed.
    runner->next_tick_delay_ms = 100;
    const std::array<const char*, 4> zones{"Europe/Berlin", "Europe/Lisbon", "Asia/Tokyo", "America/New_York"};
    for (const char* name : zones) {
      const std::size_t before = view_.calls();
      tz_tx_.send(zone(name));
      CO_EXPECT_EVENTUALLY(view_.calls() > before);
      // Nothing else recomputes here: the first value shown is the one
      // that stays until the next edit or ring.
      const auto shown = view_.last();
      CO_ASSERT_TRUE(shown.has_value());
      EXPECT_EQ(shown->civil.hour(), 14) << name;
      EXPECT_EQ(shown->civil.minute(), 26) << name;
    }
  }());
}

TEST_F(AlarmTest, NextAlarmIsHiddenWhenTheSchedulerFails) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(rt_.executor());
    scheduler::Scheduler scheduler = co_await scheduler::start_scheduler(crontab_path(), tz_tx_.subscribe(), runner);
    auto manager = co_await start_runtime(scheduler, short_timings());
    const auto morning = make_alarm("a1", 7, 0);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, morning));
    CO_ASSERT_TRUE(view_.last().has_value());
    // The alarm is scheduled and shown before queries start to fail, so the test can tell a
    // cleared value from one that was never set. An old time must not stay on the screen.
    runner->fail_next_tick = true;
    co_await alarm::recompute_next_alarm(manager);
    EXPECT_FALSE(view_.last().has_value());
    EXPECT_EQ(logged({"ERROR dalk::alarm: Failed to get scheduled alarms from scheduler"}), 1u);
  }());
}

}  // namespace
}  // namespace dalk::testing

namespace dalk::testing {
namespace {

// Suspends once before it throws, so the error arises inside a sound task that is already under
// way.
class BrokenSoundPlayer : public alarm::AlarmSoundPlayer {
 public:
  awaitable<void> play_alarm_sound(config::Sound, CancellationToken) override {
    co_await sleep_for(1ms);
    throw std::runtime_error("speaker on fire");
  }
};

TEST_F(AlarmTest, ABrokenSoundTaskShowsOnlyWhenTheRingingEnds) {
  run([&]() -> awaitable<void> {
    scheduler::Scheduler scheduler = co_await start_scheduler();
    const Executor executor = co_await boost::asio::this_coro::executor;
    // Starts the runtime directly in order to pass in the broken player.
    auto manager = alarm::start_alarm_runtime(executor, scheduler, bus_, tz_tx_.subscribe(), view_.view(),
                                              std::make_shared<BrokenSoundPlayer>(), short_timings());
    auto events = bus_.subscribe();
    const auto alarm = make_alarm("a1", 7, 0);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, alarm));
    co_await fire(manager, alarm);
    EXPECT_TRUE(is_started(co_await next_within(events), "a1"));
    // Still ringing for the screen: nothing else happens until a stop.
    EXPECT_FALSE(co_await next_within(events, 200ms));
    bus_.stop_all();
    EXPECT_TRUE(is_stopped(co_await next_within(events), "a1"));
    // The exception stays with the sound task until the stop waits for that task to end. Only then
    // is its text logged, and the Stopped event still goes out.
    EXPECT_EQ(logged({"WARN dalk::alarm: Sound task panicked during cancellation", "alarm_id=a1",
                      "error=speaker on fire"}),
              1u);
  }());
}

}  // namespace
}  // namespace dalk::testing
