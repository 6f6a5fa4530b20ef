#pragma once
// The LED engine: every part of the daemon that wants the strip sends a
// LedEvent; the engine keeps one wanted effect per source, picks the one of
// the highest priority and sends it to the strip driver as LedCommands.

#include "dalk/led/types.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>

namespace dalk::led {

inline constexpr std::size_t kLedEventCapacity = 4;
inline constexpr std::size_t kLedCommandCapacity = 16;

using LedEventSender = mpsc::Sender<LedEvent>;
using LedCommandSender = mpsc::Sender<LedCommand>;
using LedCommandReceiver = mpsc::Receiver<LedCommand>;

// One wanted SetEffect per source; empty until its source sets it.
struct LedSlots {
  std::optional<LedCommand> wifi_state;
  std::optional<LedCommand> wifi_connected_flash;
  std::optional<LedCommand> wifi_scan;
  std::optional<LedCommand> price;
  std::optional<LedCommand> clock_alarm;
  std::optional<LedCommand> device_init;
  std::optional<LedCommand> upgrade;
  std::optional<LedCommand> scene_preview;
};

// What one event makes the engine send, in this order.
struct LedCommands {
  std::optional<LedCommand> pass_through;  // Disable or Enable
  std::optional<LedCommand> flash;         // the WiFi-connected flash, once
  std::optional<LedCommand> main;          // the winning slot, or off
  friend bool operator==(const LedCommands&, const LedCommands&) = default;
};

// SetEffect(None, Persistent, 0).
LedCommand off_command();

// Changes the slot the event belongs to and computes the commands.
LedCommands apply_led_event(LedSlots& slots, LedEvent event);

// Handles the event channel until every sender is gone; sends each event's
// commands in order, waiting while the strip driver's channel is full.
boost::asio::awaitable<void> led_driver_task(mpsc::Receiver<LedEvent> events, LedCommandSender commands);

// The daemon's handle of the engine. Before start every send is a no-op.
class LedDriver {
 public:
  // Creates the event channel (4), spawns the engine task on `ex` and
  // returns a sender for the tasks that feed the engine. A sender held
  // before is dropped.
  LedEventSender start(const Executor& ex, LedCommandSender commands);
  // Queues the event when there is room now; otherwise drops it silently.
  void send(LedEvent event) const;

 private:
  std::optional<LedEventSender> events_;
};

}  // namespace dalk::led
