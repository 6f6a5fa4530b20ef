/*
 * Lets tests drive the alarm runtime quickly and watch it from outside. A test starts the runtime
 * through AlarmTest, puts alarms into its channel with fire or lets the scheduler do so, and reads
 * the outcome from the bus with the is_ helpers or from the recording player and view.
 */
#pragma once
// The alarm subsystem on a real scheduler, with a sound player and a next
// alarm display that record what they are asked to do.

#include <boost/asio/this_coro.hpp>

#include <set>

#include "alarm_test_support.hpp"
#include "dalk/alarm/bus.hpp"
#include "dalk/alarm/runtime.hpp"
#include "dalk/alarm/scheduling.hpp"

namespace dalk::testing {

// Its sound lasts until the token is cancelled, so playing returns to 0 only when the runtime ends
// the ringing, while started keeps the total.
class RecordingSoundPlayer : public alarm::AlarmSoundPlayer {
 public:
  awaitable<void> play_alarm_sound(config::Sound, CancellationToken token) override {
    ++started;
    ++playing;
    co_await token.cancelled();
    --playing;
  }
  std::atomic<int> started{0};
  std::atomic<int> playing{0};
};

// The shown times live as long as the view callback: the runtime's tasks
// may still call it while the fixture's members are being destroyed.
class RecordingView {
 public:
  alarm::NextAlarmView view() {
    return [shown = shown_](std::optional<time::LocalDateTime> next) {
      std::lock_guard lock(shown->mu);
      shown->times.push_back(next);
    };
  }
  std::size_t calls() const {
    std::lock_guard lock(shown_->mu);
    return shown_->times.size();
  }
  // Gives nothing both before the first call and when the last call showed no next alarm; calls
  // tells the two apart.
  std::optional<time::LocalDateTime> last() const {
    std::lock_guard lock(shown_->mu);
    return shown_->times.empty() ? std::nullopt : shown_->times.back();
  }

 private:
  struct Shown {
    std::mutex mu;
    std::vector<std::optional<time::LocalDateTime>> times;
  };
  std::shared_ptr<Shown> shown_ = std::make_shared<Shown>();
};

// By default the alarm has no repeat days and no snooze but does have a sound. The enabled flag
// keeps the default of AlarmData.
inline config::AlarmData make_alarm(std::string id, int hour, int minute, std::set<config::Weekday> repeat = {},
                                    std::optional<config::SnoozeOptions> snooze = std::nullopt,
                                    std::optional<config::Sound> sound = config::Sound::GreenCandleMorning) {
  config::AlarmData alarm;
  alarm.id = std::move(id);
  alarm.name = "Wake " + alarm.id;
  // The casts keep only the low eight bits, so an hour of 256 would become 0; pass real clock
  // values.
  alarm.time = config::TimeOfDay::hms(static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute));
  alarm.repeat = std::move(repeat);
  alarm.snooze_options = snooze;
  alarm.sound = sound;
  return alarm;
}

// The count has to match as well: the default 0 fits a first ringing, and the ringing after one
// snooze needs 1. No event at all counts as no match.
inline bool is_started(const std::optional<alarm::AlarmEvent>& e, std::string_view id, std::uint32_t count = 0) {
  if (!e) return false;
  const auto* started = std::get_if<alarm::AlarmEvent::Started>(&e->value);
  return started != nullptr && started->alarm.alarm.id == id && started->alarm.snooze_count == count;
}
inline bool is_stopped(const std::optional<alarm::AlarmEvent>& e, std::string_view id) {
  if (!e) return false;
  const auto* stopped = std::get_if<alarm::AlarmEvent::Stopped>(&e->value);
  return stopped != nullptr && stopped->alarm_id == id;
}
inline bool is_snoozed(const std::optional<alarm::AlarmEvent>& e) {
  return e && std::holds_alternative<alarm::AlarmEvent::Snoozed>(e->value);
}

class AlarmTest : public DeviceTest {
 protected:
  // Short waits: a snooze "second" is a millisecond.
  alarm::AlarmTimings short_timings(std::chrono::milliseconds ring_timeout = 10s) {
    alarm::AlarmTimings timings;
    timings.ring_timeout = ring_timeout;
    // Snoozes shrink a thousandfold, so one of 300 seconds ends after 300 ms; the ring time-out is
    // a plain duration and is not scaled.
    timings.snooze_second = 1ms;
    return timings;
  }

  awaitable<alarm::AlarmManager> start_runtime(scheduler::Scheduler scheduler, alarm::AlarmTimings timings) {
    const Executor executor = co_await boost::asio::this_coro::executor;
    // The runtime gets the fixture's own bus and player, so a test can subscribe before the start
    // and read the counters afterwards.
    co_return alarm::start_alarm_runtime(executor, std::move(scheduler), bus_, tz_tx_.subscribe(), view_.view(),
                                         player_, timings);
  }
  awaitable<alarm::AlarmManager> start_runtime(alarm::AlarmTimings timings) {
    scheduler::Scheduler scheduler = co_await start_scheduler();
    co_return co_await start_runtime(std::move(scheduler), timings);
  }

  // What an alarm job does when it fires.
  static awaitable<void> fire(const alarm::AlarmManager& manager, config::AlarmData alarm) {
    // Takes the same channel as a real job, so the alarm must have been scheduled first; the
    // trigger loop drops an id that has no job entry.
    co_await alarm::alarm_trigger_job(std::move(alarm), manager.trigger);
  }

  alarm::AlarmBus bus_ = alarm::AlarmBus::create();
  std::shared_ptr<RecordingSoundPlayer> player_ = std::make_shared<RecordingSoundPlayer>();
  RecordingView view_;
};

}  // namespace dalk::testing
