/*
 * Tests how night mode picks its levels, decides whether an instant is inside the interval, keeps
 * its two cron jobs and combines the schedule with a manual override. The first tests call plain
 * functions; the rest build a controller on a real scheduler and a clock the test sets by hand,
 * then run jobs, taps or zone changes against it. Results are read back through the published
 * active flag, the override, the stored configuration, the job list and the log. The controller
 * must be created before the job helpers are used, since that step also makes the scheduler they
 * query.
 */
#include <boost/asio/this_coro.hpp>

#include "alarm_test_support.hpp"
#include "dalk/night_mode/night_mode.hpp"

namespace dalk::testing {
namespace {

using config::TimeOfDay;
using night_mode::NightModeController;
using night_mode::NightModeOverride;
using night_mode::NightModeSettings;

// The levels 25 and 40 are fixed because callers vary just the times and the enabled flag.
NightModeSettings interval(TimeOfDay from, TimeOfDay to, bool enabled = true) {
  return NightModeSettings{from, to, 25, 40, enabled};
}

config::Config night_config(bool enabled, TimeOfDay from = TimeOfDay::hms(22, 30), TimeOfDay to = TimeOfDay::hms(6, 30)) {
  config::Config config;
  config::NightModeConfigData night;
  night.enabled = enabled;
  night.from = from;
  night.to = to;
  config.night_mode = night;
  return config;
}

TEST(NightModeSettings, DefaultsComeFromTheNightLevels) {
  config::ConfigFile file;
  // The day levels differ from the expected 25 and 40, so a fallback to them instead of the night
  // levels would fail here.
  file.config.brightness_pct = 80;
  file.config.sound_volume_pct = 90;
  EXPECT_EQ(night_mode::resolve_night_mode_settings(file),
            (NightModeSettings{TimeOfDay::hms(22, 30), TimeOfDay::hms(6, 30), 25, 40, false}));

  file.config.night_mode = config::NightModeConfigData{true, TimeOfDay::hms(21, 0), TimeOfDay::hms(7, 0), std::nullopt,
                                                       std::uint8_t{15}};
  // Brightness is absent in the entry above, so it falls back to this 33; the volume is present,
  // so its 15 wins over the default.
  file.default_levels.default_night_brightness_pct = 33;
  EXPECT_EQ(night_mode::resolve_night_mode_settings(file),
            (NightModeSettings{TimeOfDay::hms(21, 0), TimeOfDay::hms(7, 0), 33, 15, true}));
}

TEST(NightModeInterval, BoundariesInTheDeviceZone) {
  const auto prague = zone("Europe/Prague");
  const auto overnight = interval(TimeOfDay::hms(22, 30), TimeOfDay::hms(6, 30));
  const auto daytime = interval(TimeOfDay::hms(8, 0), TimeOfDay::hms(20, 0));
  // Equal start and end mean an interval that contains nothing, not a whole day; the case at 8:00
  // below expects inactive.
  const auto empty = interval(TimeOfDay::hms(8, 0), TimeOfDay::hms(8, 0));
  const auto disabled = interval(TimeOfDay::hms(22, 30), TimeOfDay::hms(6, 30), false);
  struct Case {
    const NightModeSettings* settings;
    time::SysTime at;
    bool active;
  };
  // The start is included and the end is not: 22:30:00 is active and 06:30:00 is not, while
  // 06:29:59.999 still is. For the overnight interval the start is later than the end, so 02:00
  // counts as inside although it is before 22:30.
  const std::vector<Case> cases = {
      {&overnight, local_instant(prague, 2030, 1, 15, 22, 30), true},
      {&overnight, local_instant(prague, 2030, 1, 15, 22, 29, 59), false},
      {&overnight, local_instant(prague, 2030, 1, 16, 2, 0), true},
      {&overnight, local_instant(prague, 2030, 1, 16, 6, 29, 59) + std::chrono::milliseconds(999), true},
      {&overnight, local_instant(prague, 2030, 1, 16, 6, 30), false},
      {&overnight, local_instant(prague, 2030, 1, 16, 12, 0), false},
      {&overnight, local_instant(prague, 2030, 7, 15, 23, 0), true},  // summer time
      {&daytime, local_instant(prague, 2030, 1, 15, 8, 0), true},
      {&daytime, local_instant(prague, 2030, 1, 15, 7, 59, 59), false},
      {&daytime, local_instant(prague, 2030, 1, 15, 19, 59, 59), true},
      {&daytime, local_instant(prague, 2030, 1, 15, 20, 0), false},
      {&empty, local_instant(prague, 2030, 1, 15, 8, 0), false},
      {&disabled, local_instant(prague, 2030, 1, 16, 2, 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(night_mode::is_night_mode_active(*c.settings, prague, c.at), c.active)
        << prague.local_time_at(c.at).civil;
  }
}

// Holds what a controller needs for the length of a test: the shared configuration, the scheduler
// and the clock value. The controller comes from a coroutine, so it is made inside each test and
// not in a set-up method.
class NightModeTest : public DeviceTest {
 protected:
  // 2030-01-15 12:00 UTC: 13:00 in Prague, 23:00 in Sydney, 01:00 in Auckland.
  static time::SysTime noon_utc() { return local_instant(zone("Etc/GMT"), 2030, 1, 15, 12, 0); }

  // With `saveable` false the configuration cannot be written, so a switch that has to save fails.
  // A given `runner` replaces the default one, which lets a test refuse or delay the adding of
  // jobs.
  awaitable<NightModeController> controller(config::Config config, bool saveable = true,
                                            std::shared_ptr<scheduler::CronRunner> runner = nullptr) {
    shared_ = shared_config(std::move(config), saveable);
    if (runner) {
      scheduler_.emplace(co_await scheduler::start_scheduler(crontab_path(), tz_tx_.subscribe(), runner));
    } else {
      scheduler_.emplace(co_await start_scheduler());
    }
    // The clock captures the shared pointer by value, so a later set_time is seen by a controller
    // that already exists, and the value lives as long as the clock does.
    time::Clock clock = [now = now_] { return now->load(); };
    co_return co_await NightModeController::create(shared_, *scheduler_, tz_tx_.subscribe(), std::move(clock));
  }

  awaitable<std::vector<scheduler::JobEntry>> night_jobs() {
    // A lookup that returns an error counts as no jobs.
    auto jobs = co_await scheduler_->jobs_by_source(std::string("NightMode"));
    co_return jobs ? *jobs : std::vector<scheduler::JobEntry>{};
  }
  // Runs the job scheduled at this cron text, as the scheduler would.
  awaitable<bool> run_job(std::string cron_text) {
    // The loop keeps its own list of entries alive, so `entry` stays valid while the job is
    // suspended, even if the job list changes meanwhile.
    for (const auto& entry : co_await night_jobs()) {
      if (std::get<scheduler::CronSchedule>(entry.schedule).text() != cron_text) continue;
      co_await entry.job->run(entry.id);
      co_return true;
    }
    // No job has this text; callers assert on the result, so a missing job fails the test instead
    // of being passed over.
    co_return false;
  }
  // Copies the value out under the read lock, which is released when the coroutine ends, so the
  // caller holds no lock while it compares.
  static awaitable<NightModeOverride> override_of(const NightModeController& c) {
    auto state = co_await c.override_state->read();
    co_return *state;
  }
  awaitable<config::NightModeConfigData> stored() {
    auto document = co_await shared_->read();
    // A document without a night-mode entry reads as a default one, so `enabled` can be checked
    // before anything was stored.
    co_return document->config.night_mode.value_or(config::NightModeConfigData{});
  }
  void set_time(time::SysTime at) { now_->store(at); }

  std::shared_ptr<std::atomic<time::SysTime>> now_ = std::make_shared<std::atomic<time::SysTime>>(noon_utc());
  std::shared_ptr<RwLock<config::ConfigFile>> shared_;
  // Empty until the controller helper or the test itself starts a scheduler; night_jobs must not
  // be called before that.
  std::optional<scheduler::Scheduler> scheduler_;
};

TEST_F(NightModeTest, StartDisabledThenEnableAndReschedule) {
  // The lambda is a temporary that owns the captures, so the coroutine is valid just until this
  // statement ends; run has to finish it by then.
  run([&]() -> awaitable<void> {
    auto night = co_await controller(config::Config{});
    EXPECT_FALSE(night.active_tx.borrow());
    EXPECT_TRUE((co_await night_jobs()).empty());
    EXPECT_EQ(logged({"DEBUG dalk::night_mode: Cancelling scheduled night mode jobs"}), 1u);
    EXPECT_EQ(logged({"DEBUG dalk::night_mode: Night mode disabled, no jobs scheduled"}), 1u);
    EXPECT_EQ(logged({"INFO dalk::night_mode: Night mode controller initialized", "enabled=false", "is_active=false"}), 1u);

    // A new receiver does not wake for the value current when it subscribed.
    auto rx = night.subscribe_night_mode();
    EXPECT_FALSE(rx.has_changed());

    const auto settings = interval(TimeOfDay::hms(22, 30), TimeOfDay::hms(6, 30));
    // The CO_ form is needed because the plain ASSERT macros expand to a `return`, which a
    // coroutine cannot contain.
    CO_ASSERT_TRUE(co_await night_mode::reschedule_night_mode(night, settings));
    // The same settings again must replace the two jobs, not add to them: two log lines below, but
    // still two jobs.
    CO_ASSERT_TRUE(co_await night_mode::reschedule_night_mode(night, settings));
    auto jobs = co_await night_jobs();
    std::set<std::string> texts;
    for (const auto& entry : jobs) texts.insert(std::get<scheduler::CronSchedule>(entry.schedule).text());
    // The fields run second, minute, hour, so 22:30:00 becomes "0 30 22 * * *". The set would hide
    // duplicates, hence the separate check of the size.
    EXPECT_EQ(texts, (std::set<std::string>{"0 30 22 * * *", "0 30 6 * * *"}));
    EXPECT_EQ(jobs.size(), 2u);
    EXPECT_EQ(logged({"Scheduling night mode jobs", "from=22:30:00", "to=06:30:00"}), 2u);
    // Holds when the crontab file is missing as well as when it exists without these jobs: they
    // are rebuilt from the settings, not kept in the file.
    EXPECT_FALSE(fs::exists(crontab_path()) && read_text(crontab_path()).find("NightMode") != std::string::npos);
  }());
}

TEST_F(NightModeTest, SchedulingErrorsAreLoggedAtStartAndReturnedLater) {
  run([&]() -> awaitable<void> {
    // A start time the cron parser refuses: logged, the start goes on.
    auto night = co_await controller(night_config(true, TimeOfDay{25, 0, 0, 0}));
    EXPECT_EQ(logged({"ERROR dalk::night_mode: Failed to schedule night mode jobs", "enabled=true", "from=25:00:00",
                      "to=06:30:00"}),
              1u);
    EXPECT_EQ(logged({"Night mode controller initialized", "enabled=true"}), 1u);
    EXPECT_TRUE((co_await night_jobs()).empty());

    // A bad end time: nothing is added.
    auto bad_end = interval(TimeOfDay::hms(22, 0), TimeOfDay{24, 0, 0, 0});
    EXPECT_FALSE(co_await night_mode::reschedule_night_mode(night, bad_end));
    EXPECT_TRUE((co_await night_jobs()).empty());
  }());
}

TEST_F(NightModeTest, ARefusedDeactivationJobLeavesTheActivationJob) {
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<FaultyRunner>(rt_.executor());
    scheduler_.emplace(co_await scheduler::start_scheduler(crontab_path(), tz_tx_.subscribe(), runner));
    shared_ = shared_config(config::Config{});
    time::Clock clock = [now = now_] { return now->load(); };
    auto night = co_await NightModeController::create(shared_, *scheduler_, tz_tx_.subscribe(), std::move(clock));
    // Puts two jobs in place first, so the empty list after the next refusal also shows that old
    // jobs are removed before new ones are added.
    CO_ASSERT_TRUE(co_await night_mode::reschedule_night_mode(night, interval(TimeOfDay::hms(22, 0), TimeOfDay::hms(6, 0))));
    // The activation refused: nothing added.
    runner->refuse_adds = 1;
    EXPECT_FALSE(co_await night_mode::reschedule_night_mode(night, interval(TimeOfDay::hms(21, 0), TimeOfDay::hms(6, 0))));
    EXPECT_TRUE((co_await night_jobs()).empty());
    // Only the deactivation refused: the new activation job stays.
    runner->accept_adds = 1;
    runner->refuse_adds = 1;
    EXPECT_FALSE(co_await night_mode::reschedule_night_mode(night, interval(TimeOfDay::hms(21, 0), TimeOfDay::hms(6, 0))));
    auto jobs = co_await night_jobs();
    CO_ASSERT_TRUE(jobs.size() == 1u);
    EXPECT_EQ(std::get<scheduler::CronSchedule>(jobs[0].schedule).text(), "0 0 21 * * *");
  }());
}

TEST_F(NightModeTest, ScheduledSwitchesClearTheOverride) {
  run([&]() -> awaitable<void> {
    set_time(local_instant(zone("Europe/Prague"), 2030, 1, 15, 23, 0));
    auto night = co_await controller(night_config(true));
    EXPECT_TRUE(night.active_tx.borrow());
    EXPECT_EQ(logged({"Night mode controller initialized", "enabled=true", "is_active=true"}), 1u);

    // Inside the interval a tap forces night mode off ...
    CO_ASSERT_TRUE(co_await night.toggle());
    EXPECT_EQ(co_await override_of(night), NightModeOverride::ForcedOff);
    EXPECT_FALSE(night.active_tx.borrow());
    // ... until the deactivation, which writes false again and wakes receivers.
    auto rx = night.subscribe_night_mode();
    // The clock still says 23:00, inside the interval, yet the flag ends up false: the job sets
    // its own state and does not evaluate the time again.
    CO_ASSERT_TRUE(co_await run_job("0 30 6 * * *"));
    EXPECT_TRUE(rx.has_changed());
    EXPECT_FALSE(night.active_tx.borrow());
    EXPECT_EQ(co_await override_of(night), NightModeOverride::FollowSchedule);
    EXPECT_EQ(logged({"INFO dalk::night_mode: Night mode deactivated by schedule", "time=06:30:00"}), 1u);

    // An activation while forced off switches on and follows the schedule again.
    CO_ASSERT_TRUE(co_await night.toggle());  // 23:00, not in effect -> inside: follow the schedule
    {
      // Changes the override alone; the active flag stays true from the tap. The block releases
      // the write lock before the job runs, which has to reset the same override.
      auto state = co_await night.override_state->write();
      *state = NightModeOverride::ForcedOff;
    }
    CO_ASSERT_TRUE(co_await run_job("0 30 22 * * *"));
    EXPECT_TRUE(night.active_tx.borrow());
    EXPECT_EQ(co_await override_of(night), NightModeOverride::FollowSchedule);
    EXPECT_EQ(logged({"Night mode activated by schedule", "time=22:30:00"}), 1u);
  }());
}

TEST_F(NightModeTest, TimeZoneChangesReevaluateWithoutTheOverride) {
  run([&]() -> awaitable<void> {
    auto night = co_await controller(night_config(true));  // 13:00 in Prague: outside
    EXPECT_FALSE(night.active_tx.borrow());
    auto rx = night.subscribe_night_mode();

    tz_tx_.send(zone("Australia/Sydney"));  // 23:00: inside
    // Index 0 means the change arrived first and index 1 that three seconds passed, so a missing
    // wake-up fails the test instead of hanging it.
    auto woke = co_await (rx.changed() || sleep_for(3s));
    EXPECT_EQ(woke.index(), 0u);
    // Marks the value as seen; otherwise the next wait would return at once for this same change.
    EXPECT_TRUE(rx.borrow_and_update());
    tz_tx_.send(zone("Pacific/Auckland"));  // 01:00: still inside, woken all the same
    woke = co_await (rx.changed() || sleep_for(3s));
    EXPECT_EQ(woke.index(), 0u);
    EXPECT_TRUE(rx.borrow_and_update());
    EXPECT_EQ(logged({"INFO dalk::night_mode: Night mode state updated due to timezone change",
                      "timezone=Australia/Sydney", "is_active=true"}),
              1u);
    // Still one line after two zone changes: the second left the state at true, so receivers were
    // woken but nothing was logged.
    EXPECT_EQ(logged({"Night mode state updated due to timezone change"}), 1u);

    {
      auto state = co_await night.override_state->write();
      *state = NightModeOverride::ForcedOn;
    }
    tz_tx_.send(zone("Europe/Prague"));
    woke = co_await (rx.changed() || sleep_for(3s));
    EXPECT_EQ(woke.index(), 0u);
    // It is 13:00 in Prague, outside the interval, so the flag drops to false although the
    // override says forced on, and the override itself is kept.
    EXPECT_FALSE(rx.borrow_and_update());
    EXPECT_EQ(co_await override_of(night), NightModeOverride::ForcedOn);
  }());
}

TEST_F(NightModeTest, TapsWhileDisabledEnableAndForceOn) {
  run([&]() -> awaitable<void> {
    set_time(local_instant(zone("Europe/Prague"), 2030, 1, 15, 12, 0));
    auto night = co_await controller(config::Config{});
    CO_ASSERT_TRUE(co_await night.toggle());
    EXPECT_TRUE((co_await stored()).enabled);
    // Reads the file back from disk, while the check before it looks at the document in memory.
    EXPECT_TRUE(config::load_config_sync(config_path()).value().night_mode->enabled);
    EXPECT_EQ((co_await night_jobs()).size(), 2u);
    // The line says inactive because 12:00 is outside the interval; the tap forces the mode on as
    // a further step.
    EXPECT_EQ(logged({"INFO dalk::night_mode: Night mode enabled state updated", "enabled=true", "is_active=false"}), 1u);
    EXPECT_EQ(co_await override_of(night), NightModeOverride::ForcedOn);
    EXPECT_TRUE(night.active_tx.borrow());

    set_time(local_instant(zone("Europe/Prague"), 2030, 1, 15, 12, 1));
    CO_ASSERT_TRUE(co_await night.toggle());
    // Outside the interval the schedule already gives off, so the second tap drops the override
    // instead of forcing off.
    EXPECT_EQ(co_await override_of(night), NightModeOverride::FollowSchedule);
    EXPECT_FALSE(night.active_tx.borrow());
    EXPECT_TRUE((co_await stored()).enabled);

    // Disabling from the settings: saved, jobs gone, false at once, override kept.
    CO_ASSERT_TRUE(co_await night.toggle());  // forced on again
    CO_ASSERT_TRUE(co_await night.set_enabled(false));
    EXPECT_FALSE(night.active_tx.borrow());
    EXPECT_TRUE((co_await night_jobs()).empty());
    EXPECT_FALSE(config::load_config_sync(config_path()).value().night_mode->enabled);
    EXPECT_EQ(co_await override_of(night), NightModeOverride::ForcedOn);
    EXPECT_TRUE(co_await night_mode::refresh_night_mode_state(night));
  }());
}

// Switching on and off at once, from the screen and the settings, with a
// scheduler slow to add jobs: the jobs follow the flag that was stored last.
TEST_F(NightModeTest, ConcurrentSwitchesLeaveJobsMatchingTheStoredFlag) {
  run([&]() -> awaitable<void> {
    const Executor executor = co_await boost::asio::this_coro::executor;
    auto runner = std::make_shared<FaultyRunner>(executor);
    auto night = co_await controller(night_config(false), true, runner);
    // Set after the controller exists, so that only the switches below are slowed down.
    runner->add_delay_ms = 300;
    // Runs both orders: on then off must end with no jobs, off then on with two.
    for (const bool first : {true, false}) {
      auto a = spawn(executor, "first switch", night.set_enabled(first));
      co_await sleep_for(std::chrono::milliseconds(30));  // the first is saving or adding its jobs
      auto b = spawn(executor, "second switch", night.set_enabled(!first));
      const Status a_done = co_await a.join();
      const Status b_done = co_await b.join();
      EXPECT_TRUE(a_done && b_done);
      const bool enabled = (co_await stored()).enabled;
      // The second switch started later, so its value must be the stored one.
      EXPECT_EQ(enabled, !first);
      EXPECT_EQ((co_await night_jobs()).size(), enabled ? 2u : 0u) << "first switch " << first;
    }
  }());
}

TEST_F(NightModeTest, TapWithAFailingSaveIsLoggedAndChangesNothing) {
  run([&]() -> awaitable<void> {
    auto night = co_await controller(config::Config{}, false);
    auto [taps_tx, taps_rx] = mpsc::unbounded_channel<std::monostate>();
    const Executor executor = co_await boost::asio::this_coro::executor;
    // The loop gets its own copy of the controller; the checks on `night` below rely on copies
    // sharing their state.
    auto loop = spawn(executor, "toggle loop", night_mode::night_mode_toggle_loop(std::move(taps_rx), night));
    taps_tx.send(std::monostate{});
    // The loop runs as a separate task, so the test has to wait for the line. It is logged after
    // the toggle returned, so the state checked next is settled.
    CO_EXPECT_EVENTUALLY(logged({"ERROR dalk::display_tasks: Failed to toggle night mode: Failed to replace config file"}) == 1);
    EXPECT_EQ(logged({"DEBUG dalk::display_tasks: Night mode toggle event received"}), 1u);
    EXPECT_FALSE(night.active_tx.borrow());
    EXPECT_FALSE((co_await stored()).enabled);
    EXPECT_EQ(co_await override_of(night), NightModeOverride::FollowSchedule);
    EXPECT_TRUE((co_await night_jobs()).empty());

    // The loop ends when the taps channel closes.
    { auto gone = std::move(taps_tx); }
    // Destroying `gone` dropped the sender, so recv yields nothing and the loop returns; the time
    // limit turns a loop that stays alive into a failure.
    auto ended = co_await (loop.join() || sleep_for(3s));
    EXPECT_EQ(ended.index(), 0u);
  }());
}

}  // namespace
}  // namespace dalk::testing
