/*
 * Rings alarms one at a time and answers the stop and snooze commands. Three long-running tasks
 * hold copies of one AlarmManager that share the job map and the active slot: one takes fired
 * alarms from a channel, one takes commands from the bus, and one refreshes the shown next alarm
 * when the jobs move to another zone. A ringing lives in the slot behind its mutex. Whoever takes
 * it out cancels its token, waits for its tasks and then publishes the outcome, all with the slot
 * still locked.
 */
#include "dalk/alarm/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <exception>
#include <utility>

#include "fields.hpp"

namespace dalk::alarm {

using boost::asio::awaitable;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Must equal the source name schedule_alarm gives its jobs; otherwise recompute_next_alarm would
// ask the scheduler for a source that holds no alarms.
constexpr std::string_view kAlarmSource = "Alarm";

}  // namespace

// The ringing alarm with the tasks that ring it.
struct ActiveAlarm {
  config::AlarmData alarm;
  // How often this alarm was snoozed before the present ringing: 0 when its job fired it, 1 after
  // the first snooze.
  std::uint32_t snooze_count = 0;
  CancellationToken token;  // shared by the sound and the time-out task
  JoinHandle<void> timeout_task;
  std::optional<JoinHandle<void>> sound_task;  // none for a silent alarm
};

// One slot for the whole runtime, so at most one ringing is on record. The mutex also orders the
// Started, Stopped and Snoozed events of the code that holds it.
struct ActiveAlarmSlot {
  Mutex<std::optional<ActiveAlarm>> slot;
};

namespace {

// The pointer must not be null, since rethrowing a null one is undefined; the callers test it
// first.
std::string exception_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Ends a ringing's tasks: cancels its token and waits for both.
awaitable<void> join_alarm_tasks(ActiveAlarm& active) {
  // Cancelling comes before the joins; without it they would wait until the sound and the time-out
  // ended by themselves.
  active.token.cancel();
  if (active.sound_task) {
    std::exception_ptr failure;
    // An exception from the sound task is kept and logged, so that the time-out task is still
    // joined and the caller still publishes its event.
    try {
      co_await active.sound_task->join();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      log::warn(kLogTarget, "Sound task panicked during cancellation",
                {fields::alarm_id(active.alarm.id), log::disp("error", exception_text(failure))});
    }
  }
  std::exception_ptr failure;
  try {
    co_await active.timeout_task.join();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log::warn(kLogTarget, "Timeout task panicked during cancellation",
              {fields::alarm_id(active.alarm.id), log::disp("error", exception_text(failure))});
  }
}

void publish_stopped(const AlarmBus& bus, std::string alarm_id) {
  AlarmEvent event{AlarmEvent::Stopped{std::move(alarm_id)}};
  bus.publish(std::move(event));
}

// The player is taken by value so that the coroutine frame owns a share of it for as long as the
// sound plays.
awaitable<void> play_sound(std::shared_ptr<AlarmSoundPlayer> player, config::Sound sound, CancellationToken token) {
  co_await player->play_alarm_sound(sound, std::move(token));
}

awaitable<void> alarm_timeout_task(CancellationToken token, std::string alarm_id, AlarmBus bus,
                                   Clock::duration timeout) {
  // The operand order gives the index its meaning: 0 is cancellation, 1 is the time-out. On
  // cancellation nothing is published here, because whoever cancelled reports Stopped or Snoozed
  // itself.
  auto first = co_await (token.cancelled() || sleep_for(timeout));
  if (first.index() == 0) {
    log::info(kLogTarget, "Alarm cancelled before timeout", {fields::alarm_id(alarm_id)});
    co_return;
  }
  // Whole minutes, rounded down and used for the log only: 90 seconds gives 1, and 10 seconds
  // gives 0.
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(timeout).count();
  log::info(kLogTarget, "Alarm timed out, auto-stopping",
            {fields::alarm_id(alarm_id), fields::number("timeout_minutes", minutes)});
  // This task's own wait is over; the cancel is for the sound task, which holds the same token.
  token.cancel();
  publish_stopped(bus, std::move(alarm_id));
}

// One snoozed alarm waiting to ring again.
struct Snooze {
  TriggeredAlarm alarm;  // with the raised count
  std::uint32_t seconds = 0;
  // The real wait, which is seconds times the configured snooze_second; seconds itself is kept for
  // the log.
  Clock::duration length{};
  mpsc::Sender<TriggeredAlarm> trigger;
};

void log_snoozed(const Snooze& snooze) {
  log::info(kLogTarget, "Alarm snoozed, will retrigger after duration",
            {fields::alarm_id(snooze.alarm.alarm.id), fields::number("snooze_count", snooze.alarm.snooze_count),
             fields::number("snooze_duration_secs", snooze.seconds)});
}

// No token ends this wait. If the alarm is deleted or disabled meanwhile, it is still sent, but
// the trigger loop finds no job for it and drops it. Going through the same channel as the
// scheduled jobs gives it that check.
awaitable<void> snooze_alarm(std::shared_ptr<Snooze> snooze) {
  log_snoozed(*snooze);
  co_await sleep_for(snooze->length);
  const bool sent = co_await snooze->trigger.send(std::move(snooze->alarm));
  if (!sent) log::warn(kLogTarget, "Failed to trigger snoozed alarm", {log::disp("error", "channel closed")});
}

// Follows the scheduler's moves of the jobs to a new zone rather than the
// zone itself: a recompute that ran as soon as the zone changed could read
// next ticks still reckoned in the previous zone and show them until the
// next edit or ring.
awaitable<void> alarm_timezone_task(AlarmManager manager) {
  watch::Receiver<time::Timezone> jobs_moved = manager.scheduler.jobs_timezone();
  while (co_await jobs_moved.changed()) {
    co_await recompute_next_alarm(manager);
  }
}

awaitable<void> alarm_trigger_loop(AlarmManager manager, mpsc::Receiver<TriggeredAlarm> triggers) {
  const Executor executor = co_await boost::asio::this_coro::executor;
  while (auto item = co_await triggers.recv()) {
    TriggeredAlarm triggered = std::move(*item);
    const config::AlarmData& alarm = triggered.alarm;
    log::info(kLogTarget, "Starting alarm",
              {fields::alarm_id(alarm.id), fields::alarm_name(alarm.name), fields::alarm_time(alarm.time),
               fields::number("snooze_count", triggered.snooze_count)});

    // A trigger can be out of date by the time it is taken, above all after a snooze. The lock is
    // released before the old ringing is cancelled, and while remove_scheduled_alarm holds it this
    // check waits for the removal to finish.
    bool registered = false;
    {
      auto jobs = co_await manager.jobs->lock();
      registered = jobs->contains(alarm.id);
    }
    // Deleted, disabled or no longer scheduled: whatever rings keeps ringing.
    if (!registered) continue;

    co_await cancel_active_alarm(manager);

    // A fresh token for each ringing, as the previous ringing's token has been cancelled for good.
    CancellationToken token;
    std::optional<JoinHandle<void>> sound_task;
    if (alarm.sound) {
      sound_task = spawn(executor, "alarm sound", play_sound(manager.sound_player, *alarm.sound, token));
    }
    // Started for a silent alarm too, so that it also ends by itself.
    JoinHandle<void> timeout_task = spawn(
        executor, "alarm timeout", alarm_timeout_task(token, alarm.id, manager.bus, manager.timings.ring_timeout));

    {
      // Holding the slot across the announcement makes a command sent right
      // after Started wait for the alarm instead of finding nothing to stop.
      auto slot = co_await manager.active->slot.lock();
      AlarmEvent started{AlarmEvent::Started{triggered}};
      manager.bus.publish(std::move(started));
      slot->emplace(ActiveAlarm{triggered.alarm, triggered.snooze_count, token, std::move(timeout_task),
                                std::move(sound_task)});
    }
    // The alarm that just rang is due again at a later time, so another may now be next: with
    // alarms at 07:00 and 08:00, the display moves on to 08:00 once the first rings.
    co_await recompute_next_alarm(manager);
  }
}

// Ignores a stop for another id, so a late stop for b leaves a ringing. The slot stays locked
// until Stopped is published, which keeps the Started of a following alarm from overtaking it.
awaitable<void> stop_one(const AlarmManager& manager, const std::string& alarm_id) {
  auto slot = co_await manager.active->slot.lock();
  if (!slot->has_value() || (*slot)->alarm.id != alarm_id) co_return;
  ActiveAlarm taken = std::move(**slot);
  slot->reset();
  co_await join_alarm_tasks(taken);
  publish_stopped(manager.bus, alarm_id);
}

awaitable<void> snooze_ringing(const AlarmManager& manager) {
  const Executor executor = co_await boost::asio::this_coro::executor;
  auto slot = co_await manager.active->slot.lock();
  if (!slot->has_value()) co_return;
  ActiveAlarm taken = std::move(**slot);
  slot->reset();
  // Carries the raised count into the next ringing: 0 becomes 1, and a second snooze makes it 2.
  TriggeredAlarm next{taken.alarm, taken.snooze_count + 1};
  co_await join_alarm_tasks(taken);
  AlarmEvent snoozed{AlarmEvent::Snoozed{}};
  manager.bus.publish(std::move(snoozed));
  // With snooze off the alarm simply stops (the event still says Snoozed).
  if (!next.alarm.snooze_options) co_return;
  const std::uint32_t seconds = config::snooze_seconds(next.alarm.snooze_options->duration);
  // With a snooze_second of 1 ms, a snooze of 300 seconds lasts 300 ms.
  const Clock::duration length = manager.timings.snooze_second * seconds;
  auto snooze = std::make_shared<Snooze>(Snooze{std::move(next), seconds, length, manager.trigger});
  // Waits in a task of its own, so the command loop can take further commands during the snooze.
  spawn(executor, "alarm snooze", snooze_alarm(std::move(snooze)));
}

awaitable<void> alarm_command_loop(AlarmManager manager, broadcast::Receiver<AlarmCommand> commands) {
  for (;;) {
    auto received = co_await commands.recv();
    if (!received) {
      if (received.error().kind != broadcast::RecvError::Kind::Lagged) co_return;
      // Missing a few commands must not end all alarm handling.
      log::warn(kLogTarget, "Alarm command receiver lagged behind",
                {fields::number("skipped", received.error().skipped)});
      continue;
    }
    const AlarmCommand command = std::move(*received);
    if (std::holds_alternative<AlarmCommand::StopAll>(command.value)) {
      log::info(kLogTarget, "Received StopAll command");
      co_await cancel_active_alarm(manager);
    } else if (const auto* stop = std::get_if<AlarmCommand::Stop>(&command.value)) {
      log::info(kLogTarget, "Received Stop command", {fields::alarm_id(stop->alarm_id)});
      co_await stop_one(manager, stop->alarm_id);
    } else {
      log::info(kLogTarget, "Received Snooze command");
      co_await snooze_ringing(manager);
    }
  }
}

}  // namespace

AlarmManager start_alarm_runtime(const Executor& executor, scheduler::Scheduler scheduler, AlarmBus bus,
                                 watch::Receiver<time::Timezone> timezone, NextAlarmView view,
                                 std::shared_ptr<AlarmSoundPlayer> sound_player, AlarmTimings timings) {
  auto [trigger_tx, trigger_rx] = mpsc::channel<TriggeredAlarm>(1);
  AlarmManager manager{std::move(view),
                       std::move(bus),
                       std::move(timezone),
                       std::move(scheduler),
                       std::make_shared<Mutex<AlarmJobMap>>(),
                       std::move(trigger_tx),
                       std::make_shared<ActiveAlarmSlot>(),
                       std::move(sound_player),
                       timings};
  spawn(executor, "alarm time zone", alarm_timezone_task(manager));
  spawn(executor, "alarm trigger loop", alarm_trigger_loop(manager, std::move(trigger_rx)));
  // Subscribed before the manager is handed out, so a command sent right after the start is not
  // missed even if the loop hasn't run yet. The bus is read from the manager because the parameter
  // has been moved from.
  auto commands = manager.bus.subscribe_commands();
  spawn(executor, "alarm command loop", alarm_command_loop(manager, std::move(commands)));
  return manager;
}

awaitable<void> cancel_active_alarm(const AlarmManager& manager) {
  auto slot = co_await manager.active->slot.lock();
  if (!slot->has_value()) co_return;
  ActiveAlarm taken = std::move(**slot);
  slot->reset();
  const std::string alarm_id = taken.alarm.id;
  const std::string alarm_name = taken.alarm.name;
  co_await join_alarm_tasks(taken);
  publish_stopped(manager.bus, alarm_id);
  log::info(kLogTarget, "Cancelled active alarm", {fields::alarm_id(alarm_id), fields::alarm_name(alarm_name)});
}

awaitable<void> recompute_next_alarm(const AlarmManager& manager) {
  scheduler::Scheduler scheduler = manager.scheduler;
  auto jobs = co_await scheduler.jobs_by_source(std::string(kAlarmSource));
  if (!jobs) {
    log::error(kLogTarget, "Failed to get scheduled alarms from scheduler");
    // Clears the display rather than leaving a time that may no longer hold. The view is optional,
    // hence the test.
    if (manager.show_next_alarm) manager.show_next_alarm(std::nullopt);
    co_return;
  }
  std::optional<scheduler::SysSeconds> earliest;
  for (const auto& entry : *jobs) {
    // Jobs without a next tick don't count. The comparison is between instants, and only the
    // winner is converted to local time: of ticks at 07:00 and 06:30 on one day, 06:30 is shown.
    if (entry.next_tick && (!earliest || *entry.next_tick < *earliest)) earliest = entry.next_tick;
  }
  std::optional<time::LocalDateTime> next;
  if (earliest) next = manager.timezone.borrow().local_time_at(*earliest);
  log::info(kLogTarget, "Recomputed next alarm time", {log::dbg("next_alarm", next_alarm_text(next))});
  if (manager.show_next_alarm) manager.show_next_alarm(next);
}

std::string next_alarm_text(const std::optional<time::LocalDateTime>& when) {
  if (!when) return "None";
  const cctz::civil_second& c = when->civil;
  return fmt::format("Some({:04}-{:02}-{:02} {:02}:{:02}:{:02} {})", c.year(), c.month(), c.day(), c.hour(),
                     c.minute(), c.second(), time::format_utc_offset(when->utc_offset));
}

}  // namespace dalk::alarm
