#include "leds.hpp"

#include "dalk/alarm/bus.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/led/tasks.hpp"

#include <variant>

namespace dalk::startup {

namespace {

std::optional<led::LedEvent> upgrade_led_event(const std::optional<upgrade::UpgradeStatus>& status) {
  if (!status) return std::nullopt;
  using Kind = upgrade::UpgradeStatus::Kind;
  switch (status->kind) {
    case Kind::DownloadStarted:
    case Kind::Installing: return led::LedEvent::DownloadOrUpgradeStarted;
    case Kind::Downloading: return std::nullopt;
    case Kind::Downloaded: return led::LedEvent::DownloadOrUpgradeSuccess;
    case Kind::Failed: return led::LedEvent::DownloadOrUpgradeError;
  }
  return std::nullopt;
}

std::optional<led::LedEvent> alarm_led_event(const alarm::AlarmEvent& event) {
  if (std::holds_alternative<alarm::AlarmEvent::Started>(event.value)) return led::LedEvent::ClockAlarm;
  return led::LedEvent::ClockAlarmEnded;
}

}  // namespace

void start_led_chain(CoreHandles& core, LedCommandSender led_commands) {
  // Subscribed here, before the LED tasks run, so that nothing published
  // from now on is missed.
  led::LedFeed upgrade_feed = led::upgrade_led_feed(core.upgrade.status.subscribe(), upgrade_led_event);
  led::LedFeed alarm_feed = led::alarm_led_feed(core.alarm_bus->subscribe(), alarm_led_event);
  // The setting's watch was made with the configured value; the
  // configuration service publishes on its sender.
  led::LedTaskContext context{std::move(upgrade_feed), core.manager, core.led_state.subscribe(),
                              std::move(alarm_feed), {}};
  led::start_leds(core.executor, context, std::move(led_commands));
  context.led_driver.send(led::LedEvent::DeviceReady);
  core.leds = context.led_driver;
}

}  // namespace dalk::startup
