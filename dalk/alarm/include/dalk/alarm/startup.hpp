#pragma once
// Bringing the alarms up at start: the ringing runtime, a job for every
// enabled alarm of the configuration, and the task that switches a one-off
// alarm off once it has rung.

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <optional>

#include "dalk/alarm/editing.hpp"
#include "dalk/alarm/runtime.hpp"

namespace dalk::display {
class Screen;
}

namespace dalk::alarm {

// What the alarm API keeps.
struct StartedAlarms {
  AlarmManager manager;
  SharedConfig config;
};

// Starts the runtime, schedules every enabled alarm in configuration order
// (a failure is logged and the next one is tried) under the configuration's
// read lock, and spawns disable_fired_alarms_task. Cannot fail. Call after
// the scheduler has started.
boost::asio::awaitable<StartedAlarms> start_alarms(std::shared_ptr<const display::Screen> display, AlarmBus bus,
                                                   watch::Receiver<time::Timezone> timezone, SharedConfig config,
                                                   scheduler::Scheduler scheduler, audio::SoundPlayer sound_player);
// The same with the next alarm shown through `view`.
boost::asio::awaitable<StartedAlarms> start_alarms(NextAlarmView view, AlarmBus bus,
                                                   watch::Receiver<time::Timezone> timezone, SharedConfig config,
                                                   scheduler::Scheduler scheduler,
                                                   std::shared_ptr<AlarmSoundPlayer> sound_player,
                                                   AlarmTimings timings = {});

// Takes alarms off the front of `alarms` and returns the first enabled one.
std::optional<config::AlarmData> next_enabled_alarm(std::deque<config::AlarmData>& alarms);

// Disables an alarm without repeat days at the first Stopped for it.
// Ends when the event channel closes.
boost::asio::awaitable<void> disable_fired_alarms_task(AlarmManager manager, SharedConfig config,
                                                       broadcast::Receiver<AlarmEvent> events);

}  // namespace dalk::alarm
