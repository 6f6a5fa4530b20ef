#pragma once
// The tasks that feed the LED engine: each follows one source of state
// (the WiFi status, the LED setting, the firmware upgrade, the alarm bus,
// the platform's WiFi scans) and turns its changes into LedEvents.

#include "dalk/led/engine.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dalk::device {
class DeviceManager;
enum class PlatformEvent : std::uint8_t;
}  // namespace dalk::device

namespace dalk::led {

// What a followed source yields next.
struct SourceItem {
  bool ended = false;              // the source is gone: the task ends
  std::optional<LedEvent> event;   // the LED event of this change, if any
};
using NextItem = std::function<boost::asio::awaitable<SourceItem>()>;

// A task body that turns a source into events on the given sender.
using LedFeed = std::function<boost::asio::awaitable<void>(LedEventSender)>;

// Follows a watch: each new value (not the one present at the start) is
// classified; its event is sent waiting for room. `failure_text` prefixes
// the error of a failed send ("Failed to send command: ").
LedFeed waiting_feed(NextItem next, std::string failure_text);
// Follows a broadcast: each message is classified and its event queued
// only if there is room now ("Failed to send command: no available
// capacity" otherwise).
LedFeed immediate_feed(NextItem next);

// The steps of the followed sources (used by the templates below).
template <typename T, typename Classify>
boost::asio::awaitable<SourceItem> watch_item(std::shared_ptr<watch::Receiver<T>> rx, Classify classify) {
  SourceItem item;
  if (!co_await rx->changed()) {
    item.ended = true;
    co_return item;
  }
  item.event = classify(rx->borrow_and_update());
  co_return item;
}

void log_lagged_led_source(std::uint64_t skipped);

template <typename T, typename Classify>
boost::asio::awaitable<SourceItem> broadcast_item(std::shared_ptr<broadcast::Receiver<T>> rx, Classify classify) {
  for (;;) {
    auto message = co_await rx->recv();
    SourceItem item;
    if (message) {
      item.event = classify(*message);
      co_return item;
    }
    if (message.error().kind == broadcast::RecvError::Kind::Closed) {
      item.ended = true;
      co_return item;
    }
    // Falling behind loses events, not the task.
    log_lagged_led_source(message.error().skipped);
  }
}

template <typename T, typename Classify>
NextItem next_of_watch(watch::Receiver<T> rx, Classify classify) {
  auto shared = std::make_shared<watch::Receiver<T>>(std::move(rx));
  return [shared, classify]() -> boost::asio::awaitable<SourceItem> { return watch_item(shared, classify); };
}

template <typename T, typename Classify>
NextItem next_of_broadcast(broadcast::Receiver<T> rx, Classify classify) {
  auto shared = std::make_shared<broadcast::Receiver<T>>(std::move(rx));
  return [shared, classify]() -> boost::asio::awaitable<SourceItem> { return broadcast_item(shared, classify); };
}

// The record the LED tasks start from.
struct LedTaskContext {
  // The firmware-upgrade status, as a waiting feed (see upgrade_led_feed).
  LedFeed upgrade_status;
  std::shared_ptr<device::DeviceManager> manager;
  watch::Receiver<LedState> led_state;
  // The alarm bus's events, as an immediate feed (see alarm_led_feed).
  LedFeed alarm_events;
  LedDriver led_driver;
};

// The context with a new LED-setting watch (Enabled when `led_enabled`),
// and the watch's sender for whoever changes the setting.
std::pair<LedTaskContext, watch::Sender<LedState>> new_led_task_context(LedFeed upgrade_status,
                                                                        std::shared_ptr<device::DeviceManager> manager,
                                                                        bool led_enabled, LedFeed alarm_events);

// The upgrade task's feed from the status watch: `classify` maps a status
// to DownloadOrUpgradeStarted / Success / Error or nothing.
template <typename T, typename Classify>
LedFeed upgrade_led_feed(watch::Receiver<T> rx, Classify classify) {
  return waiting_feed(next_of_watch(std::move(rx), std::move(classify)), "Failed to send command: ");
}
// The alarm task's feed: `classify` maps Started to ClockAlarm and Stopped
// or Snoozed to ClockAlarmEnded. Subscribe before the alarms can ring.
template <typename T, typename Classify>
LedFeed alarm_led_feed(broadcast::Receiver<T> rx, Classify classify) {
  return immediate_feed(next_of_broadcast(std::move(rx), std::move(classify)));
}

// Starts the engine on `commands`, queues Enable or Disable for the current
// setting, then spawns the five tasks. Returns at once.
void start_leds(const Executor& ex, LedTaskContext& context, LedCommandSender commands);

// The tasks, for start_leds and tests. `poll` is the WiFi status period
// (2 s in the daemon).
boost::asio::awaitable<void> led_setting_task(watch::Receiver<LedState> state, LedEventSender events);
boost::asio::awaitable<void> wifi_led_task(std::shared_ptr<device::DeviceManager> manager, LedEventSender events,
                                           std::chrono::milliseconds poll = std::chrono::seconds(2));
LedFeed platform_led_feed(broadcast::Receiver<device::PlatformEvent> rx);

}  // namespace dalk::led
