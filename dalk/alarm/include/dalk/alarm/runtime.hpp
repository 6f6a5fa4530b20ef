#pragma once
// The ringing runtime: receives each alarm that fires, rings it (sound and
// time-out), announces it on the alarm bus and carries out the bus's
// commands. Also keeps the "next alarm" shown on the alarm screen current.
//
// Lock order: the configuration's write lock, then the alarm job registry,
// then the scheduler's locks. No task holds the active-alarm slot and the
// registry at once.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "dalk/alarm/bus.hpp"
#include "dalk/alarm/sound.hpp"
#include "dalk/scheduler/scheduler.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::alarm {

// Where the next alarm is shown (the display's alarm screen in the daemon).
using NextAlarmView = std::function<void(std::optional<time::LocalDateTime>)>;

// The lengths the runtime waits; tests shorten them.
struct AlarmTimings {
  // A ringing stops by itself after this.
  Clock::duration ring_timeout = std::chrono::seconds(600);
  // One second of a snooze length (a five-minute snooze waits 300 of these).
  Clock::duration snooze_second = std::chrono::seconds(1);
};

// Alarm id -> the scheduler job that fires it. At most one entry per id.
using AlarmJobMap = std::unordered_map<std::string, scheduler::JobId>;

struct ActiveAlarmSlot;  // the ringing alarm, if any (runtime.cpp)

// The shared handle of the alarm subsystem; copies share everything.
struct AlarmManager {
  NextAlarmView show_next_alarm;
  AlarmBus bus;
  watch::Receiver<time::Timezone> timezone;
  scheduler::Scheduler scheduler;
  std::shared_ptr<Mutex<AlarmJobMap>> jobs;
  mpsc::Sender<TriggeredAlarm> trigger;  // capacity 1, one receiver
  std::shared_ptr<ActiveAlarmSlot> active;
  std::shared_ptr<AlarmSoundPlayer> sound_player;
  AlarmTimings timings;
};

// Builds the runtime and spawns its three tasks (time-zone follower,
// trigger loop, command loop) on `executor`. Waits for nothing.
AlarmManager start_alarm_runtime(const Executor& executor, scheduler::Scheduler scheduler, AlarmBus bus,
                                 watch::Receiver<time::Timezone> timezone, NextAlarmView view,
                                 std::shared_ptr<AlarmSoundPlayer> sound_player, AlarmTimings timings = {});

// Stops whatever alarm rings: its tasks end and Stopped is published.
boost::asio::awaitable<void> cancel_active_alarm(const AlarmManager& manager);

// Shows the earliest next run of all alarm jobs, in the device's time zone.
boost::asio::awaitable<void> recompute_next_alarm(const AlarmManager& manager);

// The text of an optional local date-time in the "next_alarm" log field:
// Some(2030-03-01 07:05:00 +01:00) or None.
std::string next_alarm_text(const std::optional<time::LocalDateTime>& when);

}  // namespace dalk::alarm
