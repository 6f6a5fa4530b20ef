#pragma once
// Alarms as cron jobs of the scheduler: one job per scheduled alarm, whose
// runs hand the alarm to the ringing runtime. The only writer of the alarm
// job registry.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "dalk/alarm/runtime.hpp"
#include "dalk/config/alarm.hpp"
#include "dalk/scheduler/cron.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::alarm {

// "0 <minute> <hour> * * <days>": seconds of the time ignored; days are the
// repeat days' numbers (Monday 1 ... Sunday 7) ascending, joined by ",", or
// "*" for a one-off alarm (which fires daily until it is disabled).
std::string alarm_cron_text(const config::AlarmData& alarm);
Result<scheduler::CronSchedule> build_alarm_cron(const config::AlarmData& alarm);

// Adds the alarm's job (whatever its enabled flag) and its registry entry,
// then refreshes the next alarm. An entry already there is replaced; its
// job is not cancelled.
boost::asio::awaitable<Status> schedule_alarm(AlarmManager manager, config::AlarmData alarm);

// Removes the alarm's registry entry and job, stopping the alarm if it
// rings; an id without an entry only refreshes the next alarm.
boost::asio::awaitable<Status> remove_scheduled_alarm(AlarmManager manager, std::string alarm_id);

// One firing of an alarm job.
boost::asio::awaitable<void> alarm_trigger_job(config::AlarmData alarm, mpsc::Sender<TriggeredAlarm> trigger);

}  // namespace dalk::alarm
