/*
 * Tests the edits of the alarm list and the start-up that schedules a stored list. An edit touches
 * several places that must be checked apart: the configuration in memory, its file, the
 * scheduler's jobs, the manager's registry from alarm id to job id, and the alarm that is ringing.
 * Failures are forced by a configuration path that cannot be written and by a runner that refuses
 * adds or removals. Start-up also runs a background task that listens for Stopped events and
 * disables one-off alarms, so its results are polled or given time to go wrong. Event receivers
 * are subscribed before an alarm is fired, or its events would be missed.
 */
#include "alarm_rig.hpp"
#include "dalk/alarm/editing.hpp"
#include "dalk/alarm/startup.hpp"

namespace dalk::testing {
namespace {

using alarm::AlarmError;
using alarm::AlarmEvent;

// Counts what the scheduler itself holds, which can differ from the registry. A failed query gives
// 9999, so it can't pass for the 0, 1 or 2 jobs that the tests expect.
awaitable<std::size_t> alarm_jobs(const alarm::AlarmManager& manager) {
  scheduler::Scheduler scheduler = manager.scheduler;
  auto jobs = co_await scheduler.jobs_by_source(std::string("Alarm"));
  co_return jobs ? jobs->size() : 9999;
}

// Looks only in the manager's registry, under its lock; the lock is released when the coroutine
// ends, before the caller goes on to the next edit.
awaitable<bool> registered(const alarm::AlarmManager& manager, const std::string& id) {
  auto jobs = co_await manager.jobs->lock();
  co_return jobs->contains(id);
}

// Returns a copy made under the read lock. The lock is gone by the time the caller compares, so a
// snapshot neither blocks later edits nor changes with them.
awaitable<config::Config> current(const alarm::SharedConfig& shared) {
  auto document = co_await shared->read();
  co_return document->config;
}

config::Config with_alarms(std::vector<config::AlarmData> alarms) {
  config::Config config;
  config.alarms = std::move(alarms);
  return config;
}

// Three of the errors share code 13, so a client can tell them apart only by the message; the
// variant names differ for all five.
TEST(AlarmErrors, StatusesAndNames) {
  struct Case {
    AlarmError error;
    int code;
    std::string_view message;
    std::string_view name;
  };
  for (const Case& c : std::vector<Case>{
           {AlarmError::DuplicateAlarm, 8, "An alarm with the same time already exists.", "DuplicateAlarm"},
           {AlarmError::SyncToStorage, 13, "Failed to save configuration", "SyncToStorage"},
           {AlarmError::NotFound, 5, "Alarm not found", "NotFound"},
           {AlarmError::ScheduleAlarm, 13, "Failed to schedule alarm", "ScheduleAlarm"},
           {AlarmError::RemoveAlarm, 13, "Failed to remove alarm", "RemoveAlarm"},
       }) {
    EXPECT_EQ(alarm::status_of(c.error).code, c.code);
    EXPECT_EQ(alarm::status_of(c.error).message, c.message);
    EXPECT_EQ(alarm::variant_name(c.error), c.name);
  }
}

// Update and remove must not create a list where there is none, while add does. From a, b, c the
// update replaces b in its place and removing a leaves the new b and c; the unknown id zz changes
// nothing.
TEST(AlarmList, OperationsKeepOrderAndIgnoreUnknownIds) {
  config::Config config;
  alarm::update_alarm_in_list(config, make_alarm("x", 1, 0));
  alarm::remove_alarm_from_list(config, "x");
  EXPECT_FALSE(config.alarms.has_value());
  for (const char* id : {"a", "b", "c"}) alarm::add_alarm_to_list(config, make_alarm(id, 1, 0));
  auto changed = make_alarm("b", 5, 0);
  alarm::update_alarm_in_list(config, changed);
  alarm::remove_alarm_from_list(config, "a");
  alarm::remove_alarm_from_list(config, "zz");
  ASSERT_EQ(config.alarms->size(), 2u);
  EXPECT_EQ((*config.alarms)[0], changed);
  EXPECT_EQ((*config.alarms)[1].id, "c");
}

TEST_F(AlarmTest, EditsWithoutAListAndSameTimeRefusals) {
  run([&]() -> awaitable<void> {
    auto manager = co_await start_runtime(short_timings());
    // A default configuration has no alarm list at all, which is not the same as an empty one; the
    // three edits must report NotFound for it too.
    auto shared = shared_config(config::Config{});
    const std::string missing = "missing";
    auto updated = co_await alarm::update_alarm(manager, shared, make_alarm(missing, 7, 0));
    auto removed = co_await alarm::remove_alarm(manager, shared, missing);
    auto enabled = co_await alarm::set_alarm_enabled(manager, shared, missing, true);
    EXPECT_EQ(updated, tl::unexpected(AlarmError::NotFound));
    EXPECT_EQ(removed, tl::unexpected(AlarmError::NotFound));
    EXPECT_EQ(enabled, tl::unexpected(AlarmError::NotFound));
    EXPECT_EQ(logged({"WARN dalk::alarm: Failed to update alarm: Alarm not found", "alarm_id=missing"}), 1u);
    EXPECT_EQ(logged({"Failed to remove alarm: Alarm not found"}), 1u);
    EXPECT_EQ(logged({"Failed to set alarm enabled state: Alarm not found"}), 1u);

    // The first add creates the list; a disabled alarm gets no job.
    auto off = make_alarm("off", 7, 0);
    off.enabled = false;
    CO_ASSERT_TRUE(co_await alarm::add_alarm(manager, shared, off));
    config::Config snapshot1 = co_await current(shared);
    EXPECT_EQ(snapshot1.alarms, std::optional<std::vector<config::AlarmData>>(std::vector<config::AlarmData>(1, off)));
    EXPECT_EQ(co_await alarm_jobs(manager), 0u);
    // Reads the file back from disk: success of an edit means that it is saved, not just changed
    // in memory.
    EXPECT_EQ(config::load_config_sync(config_path()).value().alarms, std::optional<std::vector<config::AlarmData>>(std::vector<config::AlarmData>(1, off)));

    // Same time as a disabled alarm with other days: refused, both ids logged.
    auto clash = make_alarm("clash", 7, 0, {config::Weekday::Monday});
    // The clash check looks at the time alone. Neither the Monday in the new alarm nor the
    // disabled state of the old one gets it past the check.
    EXPECT_EQ(co_await alarm::add_alarm(manager, shared, clash), tl::unexpected(AlarmError::DuplicateAlarm));
    EXPECT_EQ(logged({"WARN dalk::alarm: Failed to add alarm: An alarm with the same time already exists",
                      "alarm_id=clash", "time=07:00:00", "existing_alarm_id=off"}),
              1u);
    // Seconds count: 07:00:30 is another time.
    auto later = make_alarm("later", 7, 0);
    later.time.second = 30;
    CO_ASSERT_TRUE(co_await alarm::add_alarm(manager, shared, later));
    EXPECT_EQ(co_await alarm_jobs(manager), 1u);

    // Updating without a time change is fine; onto another alarm's time is not.
    later.name = "renamed";
    // An alarm is not in conflict with its own stored entry; otherwise a plain rename would be
    // refused as a duplicate.
    CO_ASSERT_TRUE(co_await alarm::update_alarm(manager, shared, later));
    auto moved = later;
    moved.time = off.time;
    EXPECT_EQ(co_await alarm::update_alarm(manager, shared, moved), tl::unexpected(AlarmError::DuplicateAlarm));
    EXPECT_EQ(logged({"Failed to update alarm: An alarm with the same time already exists", "alarm_id=later",
                      "existing_alarm_id=off"}),
              1u);
    // Taken after the refused move: the entry still sits at index 1 with its new name, and there
    // is still one job for it, so the refusal came without losing the schedule.
    config::Config snapshot2 = co_await current(shared);
    EXPECT_EQ(snapshot2.alarms->at(1).name, "renamed");
    EXPECT_EQ(co_await alarm_jobs(manager), 1u);  // the update replaced the job
    EXPECT_EQ(logged({"INFO dalk::alarm: Alarm updated successfully", "alarm_id=later"}), 1u);

    // Setting the flag an alarm already has still saves and logs.
    CO_ASSERT_TRUE(co_await alarm::set_alarm_enabled(manager, shared, "off", false));
    EXPECT_EQ(logged({"Alarm disabled successfully", "alarm_id=off"}), 1u);
    CO_ASSERT_TRUE(co_await alarm::set_alarm_enabled(manager, shared, "off", true));
    // Enabling gives the alarm a job, so there are now two, "off" and "later". The removal below
    // brings the count back to one.
    EXPECT_TRUE(co_await registered(manager, "off"));
    EXPECT_EQ(logged({"Alarm enabled successfully", "alarm_id=off"}), 1u);

    CO_ASSERT_TRUE(co_await alarm::remove_alarm(manager, shared, "off"));
    EXPECT_FALSE(co_await registered(manager, "off"));
    EXPECT_EQ(co_await alarm_jobs(manager), 1u);
    EXPECT_EQ(config::load_config_sync(config_path()).value().alarms, std::optional<std::vector<config::AlarmData>>(std::vector<config::AlarmData>(1, later)));
  }());
}

// Every save in this test fails. The edits must then report SyncToStorage and leave the
// configuration equal to the copy taken at the start; jobs are looked at separately, because a
// failed edit may already have changed them.
TEST_F(AlarmTest, FailedSavesLeaveConfigurationAndJobsAsTheyWere) {
  run([&]() -> awaitable<void> {
    auto manager = co_await start_runtime(short_timings());
    const auto kept = make_alarm("kept", 6, 0);
    auto shared = shared_config(with_alarms({kept}), false);
    config::Config before = co_await current(shared);
    // Scheduled by hand, since putting an alarm into the configuration does not give it a job.
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, kept));

    // Enabled: scheduled, then rolled back.
    auto fresh = make_alarm("fresh", 7, 0);
    // An add schedules before it saves, so a failed save has a job to take back; the registry must
    // no longer know the id afterwards.
    EXPECT_EQ(co_await alarm::add_alarm(manager, shared, fresh), tl::unexpected(AlarmError::SyncToStorage));
    EXPECT_FALSE(co_await registered(manager, "fresh"));
    EXPECT_EQ(logged({"ERROR dalk::alarm: Failed to save alarm configuration", "alarm_id=fresh",
                      "error=Failed to replace config file"}),
              1u);
    // Disabled: nothing to roll back, and the removal of nothing succeeds.
    fresh.enabled = false;
    EXPECT_EQ(co_await alarm::add_alarm(manager, shared, fresh), tl::unexpected(AlarmError::SyncToStorage));
    // The rollback removes by id even when no job was made, and a missing entry counts as success,
    // so no warning may appear.
    EXPECT_EQ(logged({"Failed to remove alarm from scheduler during rollback"}), 0u);

    auto changed = kept;
    changed.time = config::TimeOfDay::hms(6, 15);
    EXPECT_EQ(co_await alarm::update_alarm(manager, shared, changed), tl::unexpected(AlarmError::SyncToStorage));
    EXPECT_EQ(logged({"WARN dalk::alarm: Failed to save updated alarm configuration", "alarm_id=kept"}), 1u);
    EXPECT_EQ(co_await alarm::set_alarm_enabled(manager, shared, "kept", true),
              tl::unexpected(AlarmError::SyncToStorage));
    EXPECT_EQ(logged({"Failed to save alarm enabled state", "alarm_id=kept", "enabled=true"}), 1u);
    EXPECT_EQ(co_await alarm::remove_alarm(manager, shared, "kept"), tl::unexpected(AlarmError::SyncToStorage));
    EXPECT_EQ(logged({"Failed to save configuration after removing alarm", "alarm_id=kept"}), 1u);

    config::Config snapshot3 = co_await current(shared);
    EXPECT_EQ(snapshot3, before);
    EXPECT_EQ(co_await alarm_jobs(manager), 0u);  // the failed edits left "kept" without a job
    // The failing path lies in a directory that does not exist; this makes sure that no save went
    // to the usual file instead.
    EXPECT_FALSE(fs::exists(config_path()));
  }());
}

TEST_F(AlarmTest, RemovingAJobCancelFailureAndStoppingTheRingingAlarm) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(rt_.executor());
    // The scheduler is given the faulty runner from the start, but it behaves normally until a
    // flag is set, so the first half of the test uses it as a working one.
    scheduler::Scheduler scheduler = co_await scheduler::start_scheduler(crontab_path(), tz_tx_.subscribe(), runner);
    auto manager = co_await start_runtime(scheduler, short_timings());
    auto commands = bus_.subscribe_commands();
    auto events = bus_.subscribe();
    const auto ringing = make_alarm("r1", 7, 0);
    auto shared = shared_config(with_alarms({ringing}));

    // No entry: success, no Stop, the next alarm still refreshed.
    const std::size_t shown = view_.calls();
    CO_ASSERT_TRUE(co_await alarm::remove_scheduled_alarm(manager, "r1"));
    // Shows that nothing is sent by waiting 100 ms for it; the same receiver is read again further
    // down for the real Stop.
    EXPECT_FALSE(co_await next_within(commands, 100ms));
    EXPECT_EQ(view_.calls(), shown + 1);

    // Scheduled twice: two jobs, the registry names the second.
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, ringing));
    const auto first_job = (*manager.jobs->try_lock())->at("r1");
    // Scheduling does not replace an earlier job of the same alarm: it adds a second and
    // overwrites the registry entry. The first job stays in the scheduler with nothing in the
    // registry pointing to it, so callers that change an alarm must remove its job first.
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, ringing));
    EXPECT_NE((*manager.jobs->try_lock())->at("r1"), first_job);
    EXPECT_EQ(co_await alarm_jobs(manager), 2u);

    // Disabling the ringing alarm stops it through Stop with its id.
    co_await fire(manager, ringing);
    EXPECT_TRUE(is_started(co_await next_within(events), "r1"));
    CO_ASSERT_TRUE(co_await alarm::set_alarm_enabled(manager, shared, "r1", false));
    EXPECT_TRUE(is_stopped(co_await next_within(events), "r1"));
    // Commands are broadcast, so this receiver gets its own copy of the Stop that the runtime
    // acted on; reading the Stopped event first takes nothing away from it.
    auto stop = co_await next_within(commands);
    EXPECT_TRUE(stop && *stop == (alarm::AlarmCommand{alarm::AlarmCommand::Stop{"r1"}}));

    // The scheduler refuses the cancel: error text, entry gone, no refresh.
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, ringing));
    // Set only after the alarm is scheduled, so that there is an entry whose cancellation can
    // fail.
    runner->fail_remove = true;
    const std::size_t before = view_.calls();
    auto failed = co_await alarm::remove_scheduled_alarm(manager, "r1");
    CO_ASSERT_TRUE(!failed);
    EXPECT_TRUE(failed.error().display().starts_with("Failed to remove scheduled alarm, err: "));
    EXPECT_FALSE(co_await registered(manager, "r1"));
    // The error returns before the next alarm is recomputed, although the registry entry is
    // already dropped.
    EXPECT_EQ(view_.calls(), before);

    // The edit maps it to RemoveAlarm and leaves the configuration alone.
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, ringing));
    // The removal flag is still set. The job is cancelled before the list is touched, so a refusal
    // here ends the edit with the alarm still configured.
    EXPECT_EQ(co_await alarm::remove_alarm(manager, shared, "r1"), tl::unexpected(AlarmError::RemoveAlarm));
    config::Config snapshot4 = co_await current(shared);
    EXPECT_EQ(snapshot4.alarms->size(), 1u);
  }());
}

TEST_F(AlarmTest, StartUpSchedulesEnabledAlarmsAndDisablesFiredOneOffs) {
  run([&]() -> awaitable<void> {
    const auto broken = make_alarm("broken", 6, 0);  // the runner refuses its job
    auto disabled = make_alarm("disabled", 8, 0);
    disabled.enabled = false;
    const auto once = make_alarm("once", 9, 0, {}, config::SnoozeOptions{});
    const auto weekly = make_alarm("weekly", 10, 0, {config::Weekday::Tuesday});
    // The order matters twice: the first add is the one refused, which must be "broken", and the
    // checks below find "once" at index 2 and "weekly" at index 3.
    auto shared = shared_config(with_alarms({broken, disabled, once, weekly}));
    auto runner = std::make_shared<FaultyRunner>(rt_.executor());
    runner->refuse_adds = 1;
    scheduler::Scheduler scheduler = co_await scheduler::start_scheduler(crontab_path(), tz_tx_.subscribe(), runner);
    auto started = co_await alarm::start_alarms(view_.view(), bus_, tz_tx_.subscribe(), shared, scheduler, player_,
                                                short_timings());
    // Start-up goes on after the refused job. Of four alarms one is refused and one is disabled
    // and never scheduled, which leaves the two jobs counted below.
    const alarm::AlarmManager& manager = started.manager;
    EXPECT_EQ(logged({"ERROR dalk::alarm: Failed to schedule alarm job", "alarm_id=broken", "err="}), 1u);
    EXPECT_TRUE(co_await registered(manager, "once"));
    EXPECT_TRUE(co_await registered(manager, "weekly"));
    EXPECT_FALSE(co_await registered(manager, "disabled"));
    EXPECT_EQ(co_await alarm_jobs(manager), 2u);

    // Snoozed: still enabled; stopped: disabled once.
    auto events = bus_.subscribe();
    co_await fire(manager, once);
    EXPECT_TRUE(is_started(co_await next_within(events), "once"));
    bus_.snooze();
    EXPECT_TRUE(is_snoozed(co_await next_within(events)));
    EXPECT_TRUE(is_started(co_await next_within(events), "once", 1));
    // The alarm has rung, been snoozed and rung again, and is still enabled: only a Stopped event
    // uses up a one-off alarm.
    config::Config snapshot5 = co_await current(shared);
    EXPECT_TRUE(snapshot5.alarms->at(2).enabled);
    bus_.stop_all();
    EXPECT_TRUE(is_stopped(co_await next_within(events), "once"));
    // The disabling is done by a background task after the event goes out, so the log line is
    // awaited first; the memory, file and registry checks that follow rely on the edit being
    // complete by then.
    CO_EXPECT_EVENTUALLY(logged({"Alarm disabled successfully", "alarm_id=once"}) == 1);
    config::Config snapshot6 = co_await current(shared);
    EXPECT_FALSE(snapshot6.alarms->at(2).enabled);
    auto saved = config::load_config_sync(config_path());
    CO_ASSERT_TRUE(saved.has_value());
    EXPECT_FALSE(saved->alarms->at(2).enabled);
    EXPECT_FALSE(co_await registered(manager, "once"));

    // A repeating alarm, or one no longer configured, stays as it is.
    co_await fire(manager, weekly);
    EXPECT_TRUE(is_started(co_await next_within(events), "weekly"));
    bus_.stop_all();
    EXPECT_TRUE(is_stopped(co_await next_within(events), "weekly"));
    AlarmEvent unknown{AlarmEvent::Stopped{"nobody"}};
    bus_.publish(unknown);
    // Nothing is expected to happen, so there is no event to wait for; the pause gives the task
    // time to handle both stops wrongly before the checks.
    co_await sleep_for(200ms);
    config::Config snapshot7 = co_await current(shared);
    EXPECT_TRUE(snapshot7.alarms->at(3).enabled);
    EXPECT_EQ(logged({"Alarm disabled successfully"}), 1u);
    // Takes the test's own "nobody" event off the receiver; left there, it would be read in place
    // of the next Started.
    EXPECT_TRUE(is_stopped(co_await next_within(events), "nobody"));

    // Disabling a ringing one-off alarm stops it; that stop does not disable
    // and save it a second time.
    const auto enabled = co_await alarm::set_alarm_enabled(manager, shared, std::string("once"), true);
    EXPECT_TRUE(enabled);
    co_await fire(manager, once);
    EXPECT_TRUE(is_started(co_await next_within(events), "once"));
    const auto disabled_again = co_await alarm::set_alarm_enabled(manager, shared, std::string("once"), false);
    EXPECT_TRUE(disabled_again);
    EXPECT_TRUE(is_stopped(co_await next_within(events), "once"));
    co_await sleep_for(200ms);
    // One line comes from the first stop and one from the edit just made. If the task also acted
    // on this Stopped event, there would be a third.
    EXPECT_EQ(logged({"Alarm disabled successfully", "alarm_id=once"}), 2u);
  }());
}

// With nothing to schedule, start-up must not call the view even to show that there is no next
// alarm, and it must hand back the same shared configuration, not a copy.
TEST_F(AlarmTest, StartUpWithoutEnabledAlarmsLeavesTheNextAlarmAlone) {
  run([&]() -> awaitable<void> {
    auto disabled = make_alarm("disabled", 8, 0);
    disabled.enabled = false;
    auto shared = shared_config(with_alarms({disabled}));
    scheduler::Scheduler scheduler = co_await start_scheduler();
    auto started = co_await alarm::start_alarms(view_.view(), bus_, tz_tx_.subscribe(), shared, scheduler, player_);
    EXPECT_EQ(co_await alarm_jobs(started.manager), 0u);
    EXPECT_EQ(view_.calls(), 0u);
    EXPECT_EQ(started.config, shared);
  }());
}

TEST_F(AlarmTest, DisablingTaskThatFellBehindWarnsAndCarriesOn) {
  run([&]() -> awaitable<void> {
    const auto once = make_alarm("once", 9, 0);
    auto shared = shared_config(with_alarms({once}));
    auto manager = co_await start_runtime(short_timings());
    auto events = bus_.subscribe();
    AlarmEvent snoozed{AlarmEvent::Snoozed{}};
    // The receiver is overfilled before the task that reads it is spawned, so the lag is certain.
    // Twelve snoozes and one stop make 13 events; room for 8 means that 5 are skipped, and the
    // stop survives because it is the newest.
    for (int i = 0; i < 12; ++i) bus_.publish(snoozed);
    AlarmEvent stopped{AlarmEvent::Stopped{"once"}};
    bus_.publish(stopped);

    const Executor executor = co_await boost::asio::this_coro::executor;
    spawn(executor, "disable fired alarms", alarm::disable_fired_alarms_task(manager, shared, std::move(events)));
    CO_EXPECT_EVENTUALLY(logged({"Alarm disabled successfully", "alarm_id=once"}) == 1);
    EXPECT_EQ(logged({"WARN dalk::alarm: Alarm event receiver lagged behind", "skipped=5"}), 1u);
  }());
}

// The function consumes the queue, including the disabled alarms it passes over. The first call
// drops "off" and returns a, the second drops "off" and returns b, the third drops the last "off"
// and finds nothing, leaving the queue empty.
TEST(NextEnabledAlarm, SkipsDisabledOnesInOrder) {
  auto off = make_alarm("off", 1, 0);
  off.enabled = false;
  std::deque<config::AlarmData> alarms{off, make_alarm("a", 2, 0), off, make_alarm("b", 3, 0), off};
  EXPECT_EQ(alarm::next_enabled_alarm(alarms)->id, "a");
  EXPECT_EQ(alarm::next_enabled_alarm(alarms)->id, "b");
  EXPECT_FALSE(alarm::next_enabled_alarm(alarms));
  EXPECT_TRUE(alarms.empty());
}

}  // namespace
}  // namespace dalk::testing
