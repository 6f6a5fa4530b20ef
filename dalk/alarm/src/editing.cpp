/*
 * Carries out the edits of the alarm list: add, update, remove, and switch on or off. Each edit
 * takes the write lock, works on a copy of the config file, checks it, changes the scheduler's
 * jobs, saves the copy and only then moves it into the shared config. An error return before that
 * last step leaves the shared config as it was. The lock is held from the first check to the end,
 * so two edits can't both pass the same duplicate check.
 */
#include "dalk/alarm/editing.hpp"

#include <algorithm>
#include <vector>

#include "dalk/alarm/scheduling.hpp"
#include "fields.hpp"

namespace dalk::alarm {

using boost::asio::awaitable;

std::string_view variant_name(AlarmError error) {
  // With no default label, a compiler that warns about unhandled enumerators points here when one
  // is added; the return below serves values outside the enum.
  switch (error) {
    case AlarmError::DuplicateAlarm: return "DuplicateAlarm";
    case AlarmError::SyncToStorage: return "SyncToStorage";
    case AlarmError::NotFound: return "NotFound";
    case AlarmError::ScheduleAlarm: return "ScheduleAlarm";
    case AlarmError::RemoveAlarm: return "RemoveAlarm";
  }
  return "Unknown";
}

// Two errors have a sentence of their own and the others fall back to the variant name:
// SyncToStorage reads "SyncToStorage" here but "Failed to save configuration" in status_of.
std::string_view to_string(AlarmError error) {
  switch (error) {
    case AlarmError::DuplicateAlarm: return "An alarm with the same time already exists.";
    case AlarmError::NotFound: return "Alarm not found";
    default: return variant_name(error);
  }
}

// Scheduler and storage details stay out of the status: those three errors carry a fixed text, and
// the cause is logged where the edit fails.
AlarmErrorStatus status_of(AlarmError error) {
  constexpr int kNotFound = 5, kResourceExhausted = 8, kInternal = 13;
  switch (error) {
    case AlarmError::DuplicateAlarm: return {kResourceExhausted, to_string(error)};
    case AlarmError::SyncToStorage: return {kInternal, "Failed to save configuration"};
    case AlarmError::NotFound: return {kNotFound, to_string(error)};
    case AlarmError::ScheduleAlarm: return {kInternal, "Failed to schedule alarm"};
    case AlarmError::RemoveAlarm: return {kInternal, "Failed to remove alarm"};
  }
  return {kInternal, variant_name(error)};
}

// The list is optional in the config, so the first alarm creates it. Duplicates are not looked for
// here; add_alarm does that beforehand.
void add_alarm_to_list(config::Config& config, config::AlarmData alarm) {
  if (!config.alarms) config.alarms.emplace();
  config.alarms->push_back(std::move(alarm));
}

// Replaces the first record with the same id in place, which keeps its position. An unknown id or
// an absent list changes nothing and is not reported, so the edits look the id up first.
void update_alarm_in_list(config::Config& config, config::AlarmData alarm) {
  if (!config.alarms) return;
  auto it = std::find_if(config.alarms->begin(), config.alarms->end(),
                         [&](const config::AlarmData& a) { return a.id == alarm.id; });
  if (it != config.alarms->end()) *it = std::move(alarm);
}

void remove_alarm_from_list(config::Config& config, std::string_view alarm_id) {
  if (!config.alarms) return;
  auto it = std::find_if(config.alarms->begin(), config.alarms->end(),
                         [&](const config::AlarmData& a) { return a.id == alarm_id; });
  if (it != config.alarms->end()) config.alarms->erase(it);
}

namespace {

using Level = log::Level;

const std::vector<config::AlarmData>& alarms_of(const config::Config& config) {
  // Static, so that the returned reference stays valid when the config has no list.
  static const std::vector<config::AlarmData> kNone;
  return config.alarms ? *config.alarms : kNone;
}

// The pointer leads into the config's own vector and is good only until that list changes or the
// config goes away; null means no such id.
const config::AlarmData* find_by_id(const config::Config& config, std::string_view id) {
  for (const auto& alarm : alarms_of(config)) {
    if (alarm.id == id) return &alarm;
  }
  return nullptr;
}

// The first alarm other than `except_id` at exactly this time.
const config::AlarmData* same_time(const config::Config& config, const config::TimeOfDay& time,
                                   const std::string* except_id) {
  // Neither the enabled flag nor the repeat days count: a disabled 07:00 alarm for Monday still
  // blocks a new 07:00 alarm for Tuesday.
  for (const auto& alarm : alarms_of(config)) {
    // Lets an updated alarm keep its own time; add_alarm passes null and so compares with the
    // whole list.
    if (except_id != nullptr && alarm.id == *except_id) continue;
    if (alarm.time == time) return &alarm;
  }
  return nullptr;
}

void log_duplicate(std::string_view message, const config::AlarmData& alarm, const config::AlarmData& existing) {
  log::warn(kLogTarget, message,
            {fields::alarm_id(alarm.id), log::disp("time", config::format_time_of_day(alarm.time)),
             log::disp("existing_alarm_id", existing.id)});
}

void log_failure(Level level, std::string_view message, std::string_view alarm_id, const Error& error) {
  log::emit(level, kLogTarget, message, {fields::alarm_id(alarm_id), log::disp("error", error.chain())});
}

// Undoes the scheduling of a failed change.
awaitable<void> roll_back_job(const AlarmManager& manager, Level level, const std::string& alarm_id) {
  // A failure here is only logged, as the caller already reports the save error. For an alarm that
  // was stored as disabled, the removal finds no job entry and succeeds.
  auto removed = co_await remove_scheduled_alarm(manager, alarm_id);
  if (!removed) log_failure(level, "Failed to remove alarm from scheduler during rollback", alarm_id, removed.error());
}

// The messages of one replacing edit where they differ.
struct ReplaceTexts {
  std::string_view schedule_failed;
  std::string_view save_failed;
  // Set by set_alarm_enabled, whose log line also tells which state could not be saved.
  bool log_enabled_on_save_failure;
};

// Shared by update and set-enabled: the old job goes (stopping the alarm if
// it rings), an enabled record gets a new one, and the record replaces the
// old one in the working copy, which is saved (the job rolled back when the
// save fails).
awaitable<AlarmResult> replace_alarm(const AlarmManager& manager, config::ConfigFile& working,
                                     const config::AlarmData& alarm, const ReplaceTexts& texts) {
  // The old job has to go first: schedule_alarm overwrites the id's entry in the job map, after
  // which the old job's id would be lost and a removal by alarm id would hit the new job. An alarm
  // without a job, such as a disabled one, passes this step as a success.
  if (auto removed = co_await remove_scheduled_alarm(manager, alarm.id); !removed) {
    log_failure(Level::Warn, "Failed to remove alarm from scheduler", alarm.id, removed.error());
    co_return tl::unexpected(AlarmError::RemoveAlarm);
  }
  if (alarm.enabled) {
    auto scheduled = co_await schedule_alarm(manager, alarm);
    if (!scheduled) {
      log_failure(Level::Warn, texts.schedule_failed, alarm.id, scheduled.error());
      co_return tl::unexpected(AlarmError::ScheduleAlarm);
    }
  }
  // Touches only the caller's working copy, which the caller moves into the shared config once
  // this coroutine succeeds.
  update_alarm_in_list(working.config, alarm);
  if (auto saved = co_await config::save_config(working); !saved) {
    if (texts.log_enabled_on_save_failure) {
      log::warn(kLogTarget, texts.save_failed,
                {fields::alarm_id(alarm.id), log::disp("error", saved.error().chain()),
                 fields::flag("enabled", alarm.enabled)});
    } else {
      log_failure(Level::Warn, texts.save_failed, alarm.id, saved.error());
    }
    co_await roll_back_job(manager, Level::Warn, alarm.id);
    co_return tl::unexpected(AlarmError::SyncToStorage);
  }
  co_return AlarmResult{};
}

}  // namespace

awaitable<AlarmResult> add_alarm(AlarmManager manager, SharedConfig shared, config::AlarmData alarm) {
  auto guard = co_await shared->write();
  config::ConfigFile working = *guard;

  // The duplicate check comes before the job is made because a refusal then leaves nothing to
  // undo. The save comes after the job, and a failed save is answered by removing that job again.
  if (const auto* existing = same_time(working.config, alarm.time, nullptr)) {
    log_duplicate("Failed to add alarm: An alarm with the same time already exists", alarm, *existing);
    co_return tl::unexpected(AlarmError::DuplicateAlarm);
  }
  if (alarm.enabled) {
    auto scheduled = co_await schedule_alarm(manager, alarm);
    if (!scheduled) {
      log_failure(Level::Error, "Failed to schedule alarm", alarm.id, scheduled.error());
      co_return tl::unexpected(AlarmError::ScheduleAlarm);
    }
  }
  add_alarm_to_list(working.config, alarm);
  if (auto saved = co_await config::save_config(working); !saved) {
    log_failure(Level::Error, "Failed to save alarm configuration", alarm.id, saved.error());
    co_await roll_back_job(manager, Level::Error, alarm.id);
    co_return tl::unexpected(AlarmError::SyncToStorage);
  }
  *guard = std::move(working);
  log::info(kLogTarget, "Alarm created successfully", {fields::alarm_id(alarm.id)});
  co_return AlarmResult{};
}

awaitable<AlarmResult> update_alarm(AlarmManager manager, SharedConfig shared, config::AlarmData alarm) {
  auto guard = co_await shared->write();
  config::ConfigFile working = *guard;

  if (find_by_id(working.config, alarm.id) == nullptr) {
    log::warn(kLogTarget, "Failed to update alarm: Alarm not found", {fields::alarm_id(alarm.id)});
    co_return tl::unexpected(AlarmError::NotFound);
  }
  // Alarm a at 07:00 may be renamed and keep 07:00, but moving it to 08:00 fails if b already has
  // 08:00.
  if (const auto* existing = same_time(working.config, alarm.time, &alarm.id)) {
    log_duplicate("Failed to update alarm: An alarm with the same time already exists", alarm, *existing);
    co_return tl::unexpected(AlarmError::DuplicateAlarm);
  }
  const ReplaceTexts texts{"Failed to schedule updated alarm", "Failed to save updated alarm configuration", false};
  if (auto replaced = co_await replace_alarm(manager, working, alarm, texts); !replaced) co_return replaced;
  *guard = std::move(working);
  log::info(kLogTarget, "Alarm updated successfully", {fields::alarm_id(alarm.id)});
  co_return AlarmResult{};
}

awaitable<AlarmResult> remove_alarm(AlarmManager manager, SharedConfig shared, std::string alarm_id) {
  auto guard = co_await shared->write();
  config::ConfigFile working = *guard;

  if (find_by_id(working.config, alarm_id) == nullptr) {
    log::warn(kLogTarget, "Failed to remove alarm: Alarm not found", {fields::alarm_id(alarm_id)});
    co_return tl::unexpected(AlarmError::NotFound);
  }
  // When the alarm has a job this also sends a stop for it, so a ringing one falls silent. If the
  // job can't be cancelled, the edit ends here and the record stays.
  if (auto removed = co_await remove_scheduled_alarm(manager, alarm_id); !removed) {
    log_failure(Level::Warn, "Failed to remove alarm from scheduler", alarm_id, removed.error());
    co_return tl::unexpected(AlarmError::RemoveAlarm);
  }
  remove_alarm_from_list(working.config, alarm_id);
  if (auto saved = co_await config::save_config(working); !saved) {
    log_failure(Level::Warn, "Failed to save configuration after removing alarm", alarm_id, saved.error());
    co_return tl::unexpected(AlarmError::SyncToStorage);
  }
  *guard = std::move(working);
  log::info(kLogTarget, "Alarm removed successfully", {fields::alarm_id(alarm_id)});
  co_return AlarmResult{};
}

// Serves disable_fired_alarms_task as well, which switches a one-time alarm off after it has
// stopped. The time doesn't change, so there is no duplicate check.
awaitable<AlarmResult> set_alarm_enabled(AlarmManager manager, SharedConfig shared, std::string alarm_id,
                                         bool enabled) {
  auto guard = co_await shared->write();
  config::ConfigFile working = *guard;

  const config::AlarmData* found = find_by_id(working.config, alarm_id);
  if (found == nullptr) {
    log::warn(kLogTarget, "Failed to set alarm enabled state: Alarm not found", {fields::alarm_id(alarm_id)});
    co_return tl::unexpected(AlarmError::NotFound);
  }
  // A copy, since found points into the working list that replace_alarm is about to rewrite.
  config::AlarmData alarm = *found;
  alarm.enabled = enabled;
  // Even an unchanged flag replaces the job: an alarm that rings now stops.
  const ReplaceTexts texts{"Failed to schedule alarm after enabling", "Failed to save alarm enabled state", true};
  if (auto replaced = co_await replace_alarm(manager, working, alarm, texts); !replaced) co_return replaced;
  *guard = std::move(working);
  log::info(kLogTarget, enabled ? "Alarm enabled successfully" : "Alarm disabled successfully",
            {fields::alarm_id(alarm_id)});
  co_return AlarmResult{};
}

}  // namespace dalk::alarm
