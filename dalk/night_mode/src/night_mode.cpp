/*
 * Works out whether night mode applies from the saved settings, the local time and an override
 * held in memory, and publishes the answer through `active_tx`. create computes the first value,
 * starts the time-zone task and schedules the daily jobs. Later the flag is written by that task,
 * by the jobs, by change_settings and by toggle, through copies of one sender. A daily job also
 * puts the override back to FollowSchedule, so a manual choice lasts no longer than the next
 * scheduled switch. The configuration's lock is taken before the override's, never the other way
 * round.
 */
#include "dalk/night_mode/night_mode.hpp"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <utility>

#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::night_mode {

using boost::asio::awaitable;

namespace {

log::Field flag(std::string_view name, bool value) { return log::dbg(name, value ? "true" : "false"); }
log::Field time_field(std::string_view name, const config::TimeOfDay& time) {
  return log::disp(name, config::format_time_of_day(time));
}

time::SysTime system_now() { return std::chrono::system_clock::now(); }

// The read lock ends with this coroutine, so callers get a copy and hold nothing while they go on.
// It must not be called by code that holds the configuration's write lock, as it would wait for
// itself.
awaitable<NightModeSettings> read_settings(const SharedConfig& config) {
  auto document = co_await config->read();
  co_return resolve_night_mode_settings(*document);
}

awaitable<void> run_scheduled_switch(watch::Sender<bool> active,
                                     std::shared_ptr<RwLock<NightModeOverride>> override_state,
                                     config::TimeOfDay time, bool activate) {
  {
    // Reset before the flag is sent, so a receiver that wakes and asks for the effective state no
    // longer meets the old override. The block frees the lock before the send.
    auto state = co_await override_state->write();
    *state = NightModeOverride::FollowSchedule;
  }
  // The flag takes the direction of the job, not a new interval test. If the 22:30 job ran while
  // the clock still read 22:29:59, a test would answer false and night mode would stay off.
  active.send(activate);
  log::info(kLogTarget, activate ? "Night mode activated by schedule" : "Night mode deactivated by schedule",
            {time_field("time", time)});
}

awaitable<void> night_mode_timezone_task(SharedConfig config, watch::Receiver<time::Timezone> timezone,
                                         watch::Sender<bool> active, time::Clock clock) {
  for (;;) {
    // False means that the zone's sender is gone; no further change can come, so the task ends.
    if (!co_await timezone.changed()) {
      log::info(kLogTarget, "Timezone receiver closed, stopping night mode update loop",
                {log::disp("error", "channel closed")});
      co_return;
    }
    const NightModeSettings settings = co_await read_settings(config);
    // Taken after the wait for the settings, so the newest zone is used. Marking it as seen also
    // spares a second pass for a change that arrived during that wait.
    const time::Timezone zone = timezone.borrow_and_update();
    const bool is_active = is_night_mode_active(settings, zone, clock());
    bool previous = false;
    // Swapping inside the modification yields exactly the value that was replaced, so the log line
    // below appears only for a real change.
    active.send_modify([&](bool& value) { previous = std::exchange(value, is_active); });
    if (previous != is_active) {
      log::info(kLogTarget, "Night mode state updated due to timezone change",
                {log::disp("timezone", zone), flag("is_active", is_active)});
    }
  }
}

}  // namespace

std::string_view to_string(NightModeOverride value) {
  switch (value) {
    case NightModeOverride::FollowSchedule: return "FollowSchedule";
    case NightModeOverride::ForcedOn: return "ForcedOn";
    case NightModeOverride::ForcedOff: return "ForcedOff";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return "FollowSchedule";
}

NightModeSettings resolve_night_mode_settings(const config::ConfigFile& file) {
  // A missing record reads as the record a setter would create.
  const config::NightModeConfigData record = file.config.night_mode.value_or(config::NightModeConfigData{});
  // Asked of the whole file, not the record, because the record may leave its levels out.
  const config::Levels levels = config::night_levels(file);
  return NightModeSettings{record.from, record.to, levels.brightness_pct, levels.volume_pct, record.enabled};
}

// From 22:30 to 06:30, `from` is the later one, so either half is enough: 23:00 passes the first
// test, 05:00 the second, and 12:00 neither. From 13:00 to 15:00 both tests must hold. The end is
// exclusive: at 06:30 sharp the answer is already false, in step with the job that switches off
// then.
bool in_night_interval(const config::TimeOfDay& from, const config::TimeOfDay& to, const config::TimeOfDay& now) {
  if (from > to) return now >= from || now < to;
  return now >= from && now < to;
}

// The narrowing casts lose nothing: hours, minutes and seconds fit 8 bits, and even a sub-second
// part in nanoseconds stays below 1,000,000,000, which fits 32 bits.
config::TimeOfDay local_time_of_day(const time::Timezone& zone, time::SysTime instant) {
  const time::LocalDateTime local = zone.local_time_at(instant);
  return config::TimeOfDay{static_cast<std::uint8_t>(local.civil.hour()),
                           static_cast<std::uint8_t>(local.civil.minute()),
                           static_cast<std::uint8_t>(local.civil.second()),
                           static_cast<std::uint32_t>(local.subsecond.count())};
}

bool is_night_mode_active(const NightModeSettings& settings, const time::Timezone& zone, time::SysTime now) {
  if (!settings.enabled) return false;
  return in_night_interval(settings.from, settings.to, local_time_of_day(zone, now));
}

bool is_night_mode_active(const NightModeSettings& settings, const time::Timezone& zone) {
  return is_night_mode_active(settings, zone, system_now());
}

awaitable<NightModeSettings> read_night_mode_config(const NightModeController& controller) {
  co_return co_await read_settings(controller.config);
}

// The two locks are taken one after the other, never together, so this cannot block a writer that
// holds one and wants the other.
awaitable<bool> refresh_night_mode_state(const NightModeController& controller) {
  const NightModeSettings settings = co_await read_settings(controller.config);
  NightModeOverride state;
  {
    auto guard = co_await controller.override_state->read();
    state = *guard;
  }
  // A forced override decides before the enabled flag or the interval is looked at.
  switch (state) {
    case NightModeOverride::ForcedOff: co_return false;
    case NightModeOverride::ForcedOn: co_return true;
    case NightModeOverride::FollowSchedule: break;
  }
  co_return is_night_mode_active(settings, controller.timezone_rx.borrow(), controller.clock());
}

awaitable<void> activate_night_mode_job(watch::Sender<bool> active,
                                        std::shared_ptr<RwLock<NightModeOverride>> override_state,
                                        config::TimeOfDay time) {
  co_await run_scheduled_switch(std::move(active), std::move(override_state), time, true);
}

awaitable<void> deactivate_night_mode_job(watch::Sender<bool> active,
                                          std::shared_ptr<RwLock<NightModeOverride>> override_state,
                                          config::TimeOfDay time) {
  co_await run_scheduled_switch(std::move(active), std::move(override_state), time, false);
}

awaitable<Status> reschedule_night_mode(const NightModeController& controller, NightModeSettings settings) {
  scheduler::Scheduler scheduler = controller.scheduler;
  log::debug(kLogTarget, "Cancelling scheduled night mode jobs");
  // The old jobs go first, also when night mode is being disabled; otherwise switches at the
  // former times would go on running beside the new ones.
  co_await scheduler.cancel_jobs_by_source(std::string(kJobSource));
  if (!settings.enabled) {
    log::debug(kLogTarget, "Night mode disabled, no jobs scheduled");
    co_return Status{};
  }
  log::debug(kLogTarget, "Scheduling night mode jobs", {time_field("from", settings.from), time_field("to", settings.to)});
  // Times become seconds since midnight: 22:30 gives 22 * 3600 + 30 * 60 = 81000. Both schedules
  // are built before a job is added, so a time that is refused cannot leave only one of the pair.
  auto at_from = scheduler::daily_schedule(settings.from.seconds_since_midnight());
  if (!at_from) co_return tl::unexpected(at_from.error());
  auto at_to = scheduler::daily_schedule(settings.to.seconds_since_midnight());
  if (!at_to) co_return tl::unexpected(at_to.error());

  // The actions capture copies, not the controller, because they run long after this call and its
  // reference may be gone.
  const watch::Sender<bool> active = controller.active_tx;
  const auto override_state = controller.override_state;
  const config::TimeOfDay from = settings.from;
  const config::TimeOfDay to = settings.to;
  scheduler::AsyncAction activate = [active, override_state, from]() {
    return activate_night_mode_job(active, override_state, from);
  };
  scheduler::AsyncAction deactivate = [active, override_state, to]() {
    return deactivate_night_mode_job(active, override_state, to);
  };

  scheduler::JobSource source = scheduler::JobSource::from_name(std::string(kJobSource));
  scheduler::JobSchedule schedule = std::move(*at_from);
  scheduler::JobAction action = std::move(activate);
  auto added = co_await scheduler.schedule_job(source, std::move(schedule), std::move(action));
  if (!added) co_return tl::unexpected(added.error());

  schedule = std::move(*at_to);
  action = std::move(deactivate);
  added = co_await scheduler.schedule_job(source, std::move(schedule), std::move(action));
  if (!added) co_return tl::unexpected(added.error());
  co_return Status{};
}

awaitable<NightModeController> NightModeController::create(SharedConfig config, scheduler::Scheduler scheduler,
                                                            watch::Receiver<time::Timezone> timezone) {
  time::Clock clock = system_now;
  co_return co_await create(std::move(config), std::move(scheduler), std::move(timezone), std::move(clock));
}

awaitable<NightModeController> NightModeController::create(SharedConfig config, scheduler::Scheduler scheduler,
                                                            watch::Receiver<time::Timezone> timezone,
                                                            time::Clock clock) {
  const Executor executor = co_await boost::asio::this_coro::executor;
  const NightModeSettings settings = co_await read_settings(config);
  const bool is_active = is_night_mode_active(settings, timezone.borrow(), clock());
  // Only the sender is kept; receivers are made later by subscribe_night_mode.
  watch::Sender<bool> active_tx = watch::channel<bool>(is_active).first;
  // The task gets copies, since the originals are moved into the controller below.
  spawn(executor, "night mode time zone", night_mode_timezone_task(config, timezone, active_tx, clock));

  NightModeController controller{std::move(config),
                                 std::move(scheduler),
                                 std::move(timezone),
                                 std::move(active_tx),
                                 std::make_shared<RwLock<NightModeOverride>>(NightModeOverride::FollowSchedule),
                                 std::move(clock)};
  // A failure does not stop the start: the flag already holds the right first value, and the next
  // change of the settings schedules again.
  auto scheduled = co_await reschedule_night_mode(controller, settings);
  if (!scheduled) {
    log::error(kLogTarget, "Failed to schedule night mode jobs",
               {log::disp("error", scheduled.error().display()), flag("enabled", settings.enabled),
                time_field("from", settings.from), time_field("to", settings.to)});
  }
  log::info(kLogTarget, "Night mode controller initialized",
            {flag("enabled", settings.enabled), flag("is_active", is_active)});
  co_return controller;
}

awaitable<Result<bool>> NightModeController::change_settings(std::function<void(config::Config&)> change) const {
  // Held until the coroutine ends, over the save, the new jobs and the flag.
  auto document = co_await config->write();
  auto saved = co_await config::change_and_save(document, std::move(change));
  // A failed save returns here with the jobs and the flag untouched.
  if (!saved) co_return tl::unexpected(saved.error());
  // Resolved from the locked document itself; read_night_mode_config would wait for the lock held
  // here.
  const NightModeSettings settings = resolve_night_mode_settings(*document);
  // Still under the lock: the next change saves only after these jobs exist.
  auto rescheduled = co_await reschedule_night_mode(*this, settings);
  if (!rescheduled) co_return tl::unexpected(rescheduled.error());
  const bool is_active = is_night_mode_active(settings, timezone_rx.borrow(), clock());
  active_tx.send(is_active);
  co_return is_active;
}

awaitable<Status> NightModeController::set_enabled(bool enabled) const {
  std::function<void(config::Config&)> change = [enabled](config::Config& c) { c.set_night_mode_enabled(enabled); };
  auto is_active = co_await change_settings(std::move(change));
  if (!is_active) co_return tl::unexpected(is_active.error());
  log::info(kLogTarget, "Night mode enabled state updated", {flag("enabled", enabled), flag("is_active", *is_active)});
  co_return Status{};
}

// Chooses the override that gives the opposite of the current state, preferring FollowSchedule
// wherever the schedule alone already gives it. That way a second tap undoes the first instead of
// leaving a forced state behind.
awaitable<Status> NightModeController::toggle() const {
  const NightModeSettings settings = co_await read_night_mode_config(*this);
  const bool current = co_await refresh_night_mode_state(*this);
  const bool inside =
      in_night_interval(settings.from, settings.to, local_time_of_day(timezone_rx.borrow(), clock()));

  NightModeOverride next = NightModeOverride::ForcedOn;
  if (!settings.enabled) {
    // A tap on a disabled night mode switches it on and forces it on now.
    auto enabled = co_await set_enabled(true);
    // When enabling fails, the override stays as it was.
    if (!enabled) co_return enabled;
  } else if (current) {
    // On at 23:00 inside the interval, only ForcedOff can darken the flag to false. On at noon
    // means it was forced earlier, so dropping the force is enough.
    next = inside ? NightModeOverride::ForcedOff : NightModeOverride::FollowSchedule;
  } else {
    // Off inside the interval means it was forced off, so the schedule turns it on again; off
    // outside needs ForcedOn.
    next = inside ? NightModeOverride::FollowSchedule : NightModeOverride::ForcedOn;
  }
  {
    // The block releases the write lock before the refresh below, which reads the same override
    // and would otherwise wait for itself.
    auto state = co_await override_state->write();
    *state = next;
  }
  // Worked out anew from the stored override, so the published flag matches what a later refresh
  // would answer.
  active_tx.send(co_await refresh_night_mode_state(*this));
  co_return Status{};
}

}  // namespace dalk::night_mode
