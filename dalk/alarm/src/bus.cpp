/*
 * Each send goes to one of two broadcast channels and checks the returned number: zero is logged
 * as a warning, and the caller gets no result. Nothing is kept for a retry, so a receiver must
 * subscribe before the send.
 */
#include "dalk/alarm/bus.hpp"

#include "dalk/shared/log.hpp"

namespace dalk::alarm {

namespace {
// Fixed error text for the warnings, since a zero result carries no error of its own.
constexpr std::string_view kNoReceiver = "channel closed";
}

AlarmBus AlarmBus::create() {
  // The receivers made with each channel are dropped: nobody listens yet.
  auto commands = broadcast::channel<AlarmCommand>(kAlarmBusCapacity).first;
  auto events = broadcast::channel<AlarmEvent>(kAlarmBusCapacity).first;
  return AlarmBus(std::move(commands), std::move(events));
}

void AlarmBus::stop_all() const {
  if (commands_.send(AlarmCommand{AlarmCommand::StopAll{}}) == 0) {
    log::warn(kLogTarget, "Failed to send StopAll command, no active receivers",
              {log::disp("error", kNoReceiver)});
  }
}

// The id is copied into the command, which can outlive the caller's view.
void AlarmBus::stop(std::string_view alarm_id) const {
  if (commands_.send(AlarmCommand{AlarmCommand::Stop{std::string(alarm_id)}}) == 0) {
    log::warn(kLogTarget, "Failed to send Stop command, no active receivers",
              {log::disp("alarm_id", alarm_id), log::disp("error", kNoReceiver)});
  }
}

void AlarmBus::snooze() const {
  if (commands_.send(AlarmCommand{AlarmCommand::Snooze{}}) == 0) {
    log::warn(kLogTarget, "Failed to send Snooze command, no active receivers",
              {log::disp("error", kNoReceiver)});
  }
}

// The event is moved into the channel, so the warning cannot quote it afterwards.
void AlarmBus::publish(AlarmEvent event) const {
  if (events_.send(std::move(event)) == 0) {
    log::warn(kLogTarget, "Failed to send alarm event, no active receivers", {log::disp("error", kNoReceiver)});
  }
}

}  // namespace dalk::alarm
