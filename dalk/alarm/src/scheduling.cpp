#include "dalk/alarm/scheduling.hpp"

#include <fmt/format.h>

#include <optional>

#include "fields.hpp"

namespace dalk::alarm {

using boost::asio::awaitable;

namespace {
const std::string kAlarmJobSource = "Alarm";
}

std::string alarm_cron_text(const config::AlarmData& alarm) {
  const std::uint32_t seconds = alarm.time.seconds_since_midnight();
  std::string days;
  // The set is ordered Monday to Sunday, which is ascending day number.
  for (config::Weekday day : alarm.repeat) {
    if (!days.empty()) days += ',';
    days += std::to_string(config::weekday_number(day));
  }
  if (days.empty()) days = "*";
  return fmt::format("0 {} {} * * {}", (seconds / 60) % 60, seconds / 3600, days);
}

Result<scheduler::CronSchedule> build_alarm_cron(const config::AlarmData& alarm) {
  return scheduler::CronSchedule::parse(alarm_cron_text(alarm));
}

awaitable<void> alarm_trigger_job(config::AlarmData alarm, mpsc::Sender<TriggeredAlarm> trigger) {
  TriggeredAlarm triggered{std::move(alarm), 0};
  if (!co_await trigger.send(std::move(triggered))) {
    log::warn(kLogTarget, "Failed to trigger scheduled alarm", {log::disp("error", "channel closed")});
  }
}

awaitable<Status> schedule_alarm(AlarmManager manager, config::AlarmData alarm) {
  auto cron = build_alarm_cron(alarm);
  if (!cron) co_return tl::unexpected(cron.error());

  // The job keeps the alarm as it is now; an edited alarm gets a new job.
  scheduler::AsyncAction run = [alarm, trigger = manager.trigger]() { return alarm_trigger_job(alarm, trigger); };
  scheduler::JobSource source = scheduler::JobSource::from_name(kAlarmJobSource);
  scheduler::JobSchedule schedule = std::move(*cron);
  scheduler::JobAction action = std::move(run);
  auto job = co_await manager.scheduler.schedule_job(std::move(source), std::move(schedule), std::move(action));
  if (!job) co_return tl::unexpected(job.error());

  {
    auto jobs = co_await manager.jobs->lock();
    (*jobs)[alarm.id] = *job;
  }
  log::info(kLogTarget, "Alarm scheduled successfully",
            {fields::alarm_id(alarm.id), fields::alarm_name(alarm.name), fields::alarm_time(alarm.time)});
  co_await recompute_next_alarm(manager);
  co_return Status{};
}

awaitable<Status> remove_scheduled_alarm(AlarmManager manager, std::string alarm_id) {
  std::optional<MutexGuard<AlarmJobMap>> jobs(co_await manager.jobs->lock());
  auto entry = (*jobs)->find(alarm_id);
  if (entry == (*jobs)->end()) {
    jobs.reset();
    co_await recompute_next_alarm(manager);
    co_return Status{};
  }
  const scheduler::JobId job = entry->second;
  (*jobs)->erase(entry);
  // Stop it if it rings; the registry stays locked until the job is gone so
  // that a trigger racing with the removal finds no entry.
  manager.bus.stop(alarm_id);
  auto cancelled = co_await manager.scheduler.cancel_job_by_id(job);
  jobs.reset();
  if (!cancelled) co_return fail("Failed to remove scheduled alarm, err: " + cancelled.error().chain());
  co_await recompute_next_alarm(manager);
  co_return Status{};
}

}  // namespace dalk::alarm
