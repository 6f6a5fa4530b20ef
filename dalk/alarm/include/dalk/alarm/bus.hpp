#pragma once
// The alarm bus: the one path between the ringing runtime and everything
// that controls or follows a ringing alarm. Commands go to the runtime
// (stop all, stop one alarm, snooze); events come from it (started,
// stopped, snoozed). Both are broadcast channels of capacity 8; a message
// sent while nobody listens is logged and lost.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "dalk/config/alarm.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::alarm {

inline constexpr std::string_view kLogTarget = "dalk::alarm";

// One alarm handed to the ringing runtime: the record as it was when it
// fired or was snoozed, and how often it has been snoozed (0 when the
// scheduler fired it).
struct TriggeredAlarm {
  config::AlarmData alarm;
  std::uint32_t snooze_count = 0;
  friend bool operator==(const TriggeredAlarm&, const TriggeredAlarm&) = default;
};

struct AlarmCommand {
  struct StopAll {
    friend bool operator==(const StopAll&, const StopAll&) = default;
  };
  struct Stop {
    std::string alarm_id;
    friend bool operator==(const Stop&, const Stop&) = default;
  };
  struct Snooze {
    friend bool operator==(const Snooze&, const Snooze&) = default;
  };
  std::variant<StopAll, Stop, Snooze> value;
  friend bool operator==(const AlarmCommand&, const AlarmCommand&) = default;
};

struct AlarmEvent {
  struct Started {
    TriggeredAlarm alarm;
    friend bool operator==(const Started&, const Started&) = default;
  };
  struct Stopped {
    std::string alarm_id;
    friend bool operator==(const Stopped&, const Stopped&) = default;
  };
  struct Snoozed {
    friend bool operator==(const Snoozed&, const Snoozed&) = default;
  };
  std::variant<Started, Stopped, Snoozed> value;
  friend bool operator==(const AlarmEvent&, const AlarmEvent&) = default;
};

inline constexpr std::size_t kAlarmBusCapacity = 8;

// Copies share both channels; the bus itself keeps no receiver.
class AlarmBus {
 public:
  // Both channels, each without receivers.
  static AlarmBus create();

  void stop_all() const;
  void stop(std::string_view alarm_id) const;
  void snooze() const;
  void publish(AlarmEvent event) const;

  // Sees the events published from now on.
  broadcast::Receiver<AlarmEvent> subscribe() const { return events_.subscribe(); }
  // Only the ringing runtime listens to commands.
  broadcast::Receiver<AlarmCommand> subscribe_commands() const { return commands_.subscribe(); }

 private:
  AlarmBus(broadcast::Sender<AlarmCommand> commands, broadcast::Sender<AlarmEvent> events)
      : commands_(std::move(commands)), events_(std::move(events)) {}

  broadcast::Sender<AlarmCommand> commands_;
  broadcast::Sender<AlarmEvent> events_;
};

}  // namespace dalk::alarm
