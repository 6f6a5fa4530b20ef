/*
 * Brings the alarms up from the stored configuration and switches one-time alarms off after they
 * have rung. The runtime starts first because scheduling needs its manager; then each enabled
 * alarm gets a job, and last a task begins to follow the bus. That task feeds its changes back
 * through set_alarm_enabled, so they are saved like any other edit.
 */
#include "dalk/alarm/startup.hpp"

#include <boost/asio/this_coro.hpp>

#include "dalk/alarm/scheduling.hpp"
#include "fields.hpp"

namespace dalk::alarm {

using boost::asio::awaitable;

// Consumes the queue up to and including the alarm it returns: from off, on, off it gives the
// second and leaves the third, and the next call then empties the queue and gives nothing.
std::optional<config::AlarmData> next_enabled_alarm(std::deque<config::AlarmData>& alarms) {
  while (!alarms.empty()) {
    config::AlarmData alarm = std::move(alarms.front());
    alarms.pop_front();
    if (alarm.enabled) return alarm;
  }
  return std::nullopt;
}

awaitable<StartedAlarms> start_alarms(NextAlarmView view, AlarmBus bus, watch::Receiver<time::Timezone> timezone,
                                      SharedConfig config, scheduler::Scheduler scheduler,
                                      std::shared_ptr<AlarmSoundPlayer> sound_player, AlarmTimings timings) {
  const Executor executor = co_await boost::asio::this_coro::executor;
  AlarmManager manager = start_alarm_runtime(executor, std::move(scheduler), std::move(bus), std::move(timezone),
                                             std::move(view), std::move(sound_player), timings);
  {
    // Writers wait until every enabled alarm has its job.
    auto document = co_await config->read();
    // A copy, because next_enabled_alarm empties the queue while the document is only open for
    // reading.
    std::deque<config::AlarmData> alarms;
    if (document->config.alarms) alarms.assign(document->config.alarms->begin(), document->config.alarms->end());
    while (auto alarm = next_enabled_alarm(alarms)) {
      // Kept for the log, as the alarm itself is moved away in the next step.
      const std::string alarm_id = alarm->id;
      auto scheduled = co_await schedule_alarm(manager, std::move(*alarm));
      // One alarm that can't be scheduled is logged and passed over, so the others still get their
      // jobs.
      if (!scheduled) {
        log::error(kLogTarget, "Failed to schedule alarm job",
                   {fields::alarm_id(alarm_id), log::disp("err", scheduled.error().chain())});
      }
    }
  }
  // Subscribed here, before the task runs, so no Stopped from now on is missed.
  auto events = manager.bus.subscribe();
  spawn(executor, "disable fired alarms", disable_fired_alarms_task(manager, config, std::move(events)));
  co_return StartedAlarms{manager, config};
}

awaitable<void> disable_fired_alarms_task(AlarmManager manager, SharedConfig config,
                                          broadcast::Receiver<AlarmEvent> events) {
  for (;;) {
    auto received = co_await events.recv();
    if (!received) {
      if (received.error().kind != broadcast::RecvError::Kind::Lagged) co_return;
      log::warn(kLogTarget, "Alarm event receiver lagged behind",
                {fields::number("skipped", received.error().skipped)});
      continue;
    }
    const auto* stopped = std::get_if<AlarmEvent::Stopped>(&received->value);
    // Snoozed events end here too, so a snoozed one-time alarm stays enabled and keeps the job
    // entry it needs to ring again.
    if (stopped == nullptr) continue;

    bool disable = false;
    {
      auto document = co_await config->read();
      if (document->config.alarms) {
        for (const auto& alarm : *document->config.alarms) {
          if (alarm.id != stopped->alarm_id) continue;
          // One already disabled (the stop came from disabling it) is not
          // disabled and saved a second time.
          disable = alarm.repeat.empty() && alarm.enabled;
          break;
        }
      }
    }
    if (!disable) continue;
    // The read lock is gone by now; set_alarm_enabled waits for the write lock and would never get
    // it otherwise. The change is needed because an alarm without repeat days has a daily cron
    // text, for 07:00 "0 0 7 * * *", and would ring again tomorrow.
    auto disabled = co_await set_alarm_enabled(manager, config, stopped->alarm_id, false);
    if (!disabled) {
      log::warn(kLogTarget, "Failed to disable non-repeating alarm after it was triggered",
                {fields::alarm_id(stopped->alarm_id), log::disp("error", variant_name(disabled.error()))});
    }
  }
}

}  // namespace dalk::alarm
