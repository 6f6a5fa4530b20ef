/*
 * Connects the sources of LED events to the engine's channel. start_leds starts the driver, queues
 * the current on or off state, then spawns tasks for the setting, the WiFi state, upgrades, alarms
 * and platform events, which share the one channel. A feed is a function that takes the sender and
 * returns a coroutine, so a source can be prepared before the channel exists. Waiting feeds hold
 * back when the channel is full; immediate ones drop the event and log it.
 */
#include "dalk/led/tasks.hpp"

#include "dalk/device/device_manager.hpp"

#include <fmt/format.h>

namespace dalk::led {

namespace {

constexpr std::string_view kTasksTarget = "dalk::led";

// Called only for outcomes other than Sent, so whatever isn't Full is reported as closed.
std::string send_failure(mpsc::TrySend outcome) {
  return outcome == mpsc::TrySend::Full ? "no available capacity" : "channel closed";
}

std::string optional_text(const std::optional<std::string>& inner) { return inner ? "Some(" + *inner + ")" : "None"; }

std::string link_text(const device::WifiLinkState& link) {
  // Doubled braces are fmt's escape for a literal brace.
  return fmt::format("WifiLinkState {{ ssid: \"{}\", signal_level: {} }}", link.ssid, link.signal_level);
}

std::string status_text(const device::WifiStatus& status) {
  std::optional<std::string> configuration;
  if (status.configuration) {
    const auto& c = *status.configuration;
    configuration = fmt::format("WifiConfiguration {{ mode: {}, ssid: \"{}\", encryption_type: {} }}",
                                c.mode == device::WifiMode::Station ? "Station" : "Ap", c.ssid,
                                device::debug_name(c.encryption_type));
  }
  std::optional<std::string> link;
  if (status.sta_link_state) link = link_text(*status.sta_link_state);
  return fmt::format("WifiStatus {{ enabled: {}, configuration: {}, sta_link_state: {} }}", status.enabled,
                     optional_text(configuration), optional_text(link));
}

// The link decides first, then the configuration. A link with signal level 0 counts as an error
// and another level as connected; without a link, a configuration means connecting. A failed query
// or neither of the two is an error.
LedEvent wifi_event(const Result<device::ActiveWifiStatus>& answer) {
  if (!answer) return LedEvent::WifiError;
  const device::WifiStatus& status = answer->status;
  log::debug(kTasksTarget, "Current WiFi status: " + status_text(status));
  if (status.sta_link_state) {
    log::debug(kTasksTarget, "Current WiFi link state: " + link_text(*status.sta_link_state));
    return status.sta_link_state->signal_level == 0 ? LedEvent::WifiError : LedEvent::WifiConnected;
  }
  return status.configuration ? LedEvent::WifiConnecting : LedEvent::WifiError;
}

// The parameters are taken by value because the coroutine outlives the call that creates it.
// Sending waits for room, so a full channel slows this source down and loses nothing.
boost::asio::awaitable<void> follow_waiting(NextItem next, std::string failure_text, LedEventSender events) {
  for (;;) {
    const SourceItem item = co_await next();
    if (item.ended) co_return;
    // The source can yield an item without an event; it is passed over and doesn't end the feed.
    if (!item.event) continue;
    if (!co_await events.send(*item.event)) log::error(kTasksTarget, failure_text + "channel closed");
  }
}

boost::asio::awaitable<void> follow_immediate(NextItem next, LedEventSender events) {
  for (;;) {
    const SourceItem item = co_await next();
    if (item.ended) co_return;
    if (!item.event) continue;
    // Never waits for the engine, so the source is read on at full speed and an event that finds
    // no room is lost with a log line.
    const auto outcome = events.try_send(*item.event);
    if (outcome != mpsc::TrySend::Sent) log::error(kTasksTarget, "Failed to send command: " + send_failure(outcome));
  }
}

}  // namespace

void log_lagged_led_source(std::uint64_t skipped) {
  log::warn(kTasksTarget, "LED event source lagged behind, events lost", {log::disp("skipped", skipped)});
}

LedFeed waiting_feed(NextItem next, std::string failure_text) {
  return [next = std::move(next), failure_text = std::move(failure_text)](LedEventSender events) {
    // next and failure_text are copied into the coroutine, not moved, so the feed can be called
    // again and the coroutine doesn't depend on the lambda.
    return follow_waiting(next, failure_text, std::move(events));
  };
}

LedFeed immediate_feed(NextItem next) {
  return [next = std::move(next)](LedEventSender events) { return follow_immediate(next, std::move(events)); };
}

LedFeed platform_led_feed(broadcast::Receiver<device::PlatformEvent> rx) {
  auto classify = [](device::PlatformEvent event) -> std::optional<LedEvent> {
    // Events other than WifiScanStarted all count as the end of the scan, so a new kind of
    // platform event would need a case here.
    return event == device::PlatformEvent::WifiScanStarted ? LedEvent::WifiScan : LedEvent::WifiScanEnded;
  };
  return immediate_feed(next_of_broadcast(std::move(rx), classify));
}

std::pair<LedTaskContext, watch::Sender<LedState>> new_led_task_context(LedFeed upgrade_status,
                                                                        std::shared_ptr<device::DeviceManager> manager,
                                                                        bool led_enabled, LedFeed alarm_events) {
  // The initial value is what start_leds reads for the first Enable or Disable; led_setting_task
  // handles the changes after it.
  auto [tx, rx] = watch::channel<LedState>(led_enabled ? LedState::Enabled : LedState::Disabled);
  LedTaskContext context{std::move(upgrade_status), std::move(manager), std::move(rx), std::move(alarm_events), {}};
  return {std::move(context), std::move(tx)};
}

boost::asio::awaitable<void> led_setting_task(watch::Receiver<LedState> state, LedEventSender events) {
  while (co_await state.changed()) {
    // Takes a copy and marks it as seen in one step, so that the next changed() waits for a newer
    // value.
    const LedState value = state.borrow_and_update();
    log::debug(kTasksTarget, "Setting led state: " + std::string(to_string(value)));
    const LedEvent event = value == LedState::Enabled ? LedEvent::Enable : LedEvent::Disable;
    if (!co_await events.send(event)) log::error(kTasksTarget, "Failed to send led command: channel closed");
  }
}

boost::asio::awaitable<void> wifi_led_task(std::shared_ptr<device::DeviceManager> manager, LedEventSender events,
                                           std::chrono::milliseconds poll) {
  Ticker ticker(poll, MissedTick::Delay);
  // wifi_event never returns WifiNone, so the first answer always counts as a change and is sent.
  LedEvent previous = LedEvent::WifiNone;
  for (;;) {
    const auto answer = co_await manager->wifi_link_state();
    const LedEvent event = wifi_event(answer);
    // Sending only changes matters: a WifiConnected repeated at each poll would flash the strip
    // green every time.
    if (event != previous) {
      log::debug(kTasksTarget, fmt::format("WiFi LED event changed from {} to {}", to_string(previous), to_string(event)));
      // Set before the send, so a failed send is not tried again at the next poll.
      previous = event;
      if (!co_await events.send(event)) log::error(kTasksTarget, "Failed to send LED event: channel closed");
    }
    // The wait comes after the query, so the first query runs without a delay of its own.
    co_await ticker.tick();
  }
}

void start_leds(const Executor& ex, LedTaskContext& context, LedCommandSender commands) {
  LedEventSender events = context.led_driver.start(ex, std::move(commands));
  // Must follow start(), before which send() does nothing, and precede the spawns below, so that
  // the on or off state is the first event in the queue.
  context.led_driver.send(context.led_state.borrow() == LedState::Enabled ? LedEvent::Enable : LedEvent::Disable);
  spawn(ex, "led setting task", led_setting_task(context.led_state, events));
  spawn(ex, "wifi led task", wifi_led_task(context.manager, events));
  // Both feeds are optional; an empty one starts no task.
  if (context.upgrade_status) spawn(ex, "upgrade led task", context.upgrade_status(events));
  if (context.alarm_events) spawn(ex, "alarm led task", context.alarm_events(events));
  spawn(ex, "platform led events task", platform_led_feed(context.manager->subscribe_events())(events));
}

}  // namespace dalk::led
