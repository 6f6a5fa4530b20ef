// The on-screen commands: alarm stop and snooze, the alarm screen itself,
// restart, the night-mode status line and the brightness and volume steps.
#include <fmt/format.h>

#include "dalk/device/device_manager.hpp"
#include "dalk/device/own_changes.hpp"
#include "dalk/display_tasks/display_tasks.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::display_tasks {

namespace {
std::string hh_mm(const config::TimeOfDay& t) { return fmt::format("{:02}:{:02}", t.hour, t.minute); }

// What differs between the two level tasks: the log texts, and a flag that picks brightness or
// volume. The views point at string literals, so copies of this struct stay valid in a suspended
// coroutine.
struct AdjustSetting {
  std::string_view received;  // debug line prefixes
  std::string_view current;
  std::string_view next;
  std::string_view failed;
  bool brightness;
};
constexpr AdjustSetting kBrightness{"Brightness event received [", "Current brightness: ", "New brightness: ",
                                    "Failed to set brightness: ", true};
constexpr AdjustSetting kVolume{"Sound event received [", "Current volume: ", "New volume: ",
                                "Failed to set sound volume: ", false};

// One press at a time; every press re-reads the state it acts on.
boost::asio::awaitable<void> adjust_loop(mpsc::Receiver<AdjustEvent> presses,
                                         std::shared_ptr<const SystemControls> system, AdjustSetting setting) {
  while (auto event = co_await presses.recv()) {
    log::debug(kLogTarget, std::string(setting.received) + std::string(display::to_string(*event)) + "]");
    // Read once per press and used to pick both the level and its setter, so a switch of night
    // mode during the awaits below cannot save one mode's level into the other.
    const bool night = current_night_mode_state(*system);
    std::uint8_t day = 0;
    if (setting.brightness) day = co_await system->current_brightness();
    else day = co_await system->current_sound_volume();
    const night_mode::NightModeSettings settings = co_await system->read_night_mode_config();
    const std::uint8_t night_value = setting.brightness ? settings.brightness_pct : settings.volume_pct;
    const std::uint8_t current = night ? night_value : day;
    log::debug(kLogTarget, fmt::format("{}{}, night_mode_active: {}", setting.current, current, night));
    // With night mode on, a day level of 80 and a night level of 20, an increase gives 30, which
    // goes to the night setter; the day level is not written.
    const std::uint8_t next = step_percent(current, *event);
    log::debug(kLogTarget, fmt::format("{}{}", setting.next, next));
    Status saved;
    if (setting.brightness && night) saved = co_await system->set_night_mode_brightness(next);
    else if (setting.brightness) saved = co_await system->set_brightness(next);
    else if (night) saved = co_await system->set_night_mode_volume(next);
    else saved = co_await system->set_sound_volume(next);
    // A failed save is only logged and the loop goes on; the next press starts from the level it
    // reads then, not from this one.
    if (!saved) log::error(kLogTarget, std::string(setting.failed) + saved.error().display());
  }
}
}  // namespace

// Without snooze options there is no snooze. With Three, counts 0, 1 and 2 allow another and 3
// does not.
bool snooze_available(const std::optional<config::SnoozeOptions>& snooze, std::uint32_t snooze_count) {
  if (!snooze) return false;
  switch (snooze->limit) {
    case config::SnoozeLimit::Forever:
      return true;
    case config::SnoozeLimit::Three:
      return snooze_count < 3;
    case config::SnoozeLimit::Five:
      return snooze_count < 5;
  }
  // Reached only by a limit value outside the three cases, which counts as no snooze.
  return false;
}

// Active is tested first: with a window from 22:30 to 06:30 it shows the end, 06:30, even when the
// schedule is disabled. An inactive but enabled schedule shows the start, 22:30.
std::string night_mode_status_text(bool active, const night_mode::NightModeSettings& settings) {
  if (active) return "Until " + hh_mm(settings.to);
  if (settings.enabled) return "Until " + hh_mm(settings.from);
  return "";
}

// The arithmetic is done in int, so nothing wraps in eight bits before the clamp: 95 goes up to
// 100, and 5 goes down to 0.
std::uint8_t step_percent(std::uint8_t current, AdjustEvent event) {
  if (event == AdjustEvent::Increase) return static_cast<std::uint8_t>(std::min(100, current + 10));
  return static_cast<std::uint8_t>(std::max(0, current - 10));
}

boost::asio::awaitable<void> alarm_event_task(std::shared_ptr<const Screen> display, alarm::AlarmBus bus) {
  auto presses = display->alarm_events();
  while (auto event = co_await presses.recv()) {
    log::debug(kLogTarget,
               "Alarm event received [" + std::string(display::to_string(*event)) + "], sending to AlarmBus");
    // Stop always stops every ringing alarm.
    if (*event == AlarmUiEvent::Snooze) bus.snooze();
    else bus.stop_all();
  }
}

boost::asio::awaitable<void> alarm_screen_task(std::shared_ptr<const Screen> display,
                                               broadcast::Receiver<alarm::AlarmEvent> events) {
  for (;;) {
    auto event = co_await events.recv();
    if (!event) {
      if (event.error().kind == broadcast::RecvError::Kind::Lagged) {
        // Missed events are gone; the next ones still tell the state.
        log::warn(kLogTarget, "Alarm screen fell behind the alarm events, continuing",
                  {log::dbg("skipped", std::to_string(event.error().skipped))});
        continue;
      }
      co_return;
    }
    if (const auto* started = std::get_if<alarm::AlarmEvent::Started>(&event->value)) {
      const config::AlarmData& alarm = started->alarm.alarm;
      // The label and the snooze choice are set before the screen is made visible, so it does not
      // come up with an earlier alarm's data.
      display->set_ringing_alarm(alarm.name.empty() ? std::string("Alarm") : alarm.name,
                                 snooze_available(alarm.snooze_options, started->alarm.snooze_count));
      display->set_alarm_screen_visible(true);
    } else {
      // Every event kind other than Started lands here, so a kind added later would hide the
      // screen too.
      display->set_alarm_screen_visible(false);
    }
  }
}

boost::asio::awaitable<void> restart_event_task(std::shared_ptr<const Screen> display, DeviceHandle manager) {
  auto requests = display->restart_events();
  while (co_await requests.recv()) {
    log::debug(kLogTarget, "Restart event received");
    // The next request is taken only after this call has ended; a failed reboot is logged and the
    // loop keeps listening.
    auto rebooted = co_await device::reboot_change(manager);
    if (!rebooted) log::error(kLogTarget, "Failed to reboot: " + rebooted.error().display());
  }
}

boost::asio::awaitable<void> night_mode_until_task(std::shared_ptr<const Screen> display,
                                                   std::shared_ptr<const SystemControls> system) {
  auto state = system->subscribe_night_mode();
  bool active = state.borrow_and_update();
  for (;;) {
    // Read anew on each round, so the line uses the times in force at the latest change of state.
    // The first round runs before any change and fills the line at the start.
    const night_mode::NightModeSettings settings = co_await system->read_night_mode_config();
    display->set_night_mode_status(active, night_mode_status_text(active, settings));
    if (!co_await state.changed()) co_return;
    active = state.borrow_and_update();
  }
}

boost::asio::awaitable<void> brightness_event_task(std::shared_ptr<const Screen> display,
                                                   std::shared_ptr<const SystemControls> system) {
  auto presses = display->brightness_events();
  co_await adjust_loop(std::move(presses), std::move(system), kBrightness);
}

boost::asio::awaitable<void> volume_event_task(std::shared_ptr<const Screen> display,
                                               std::shared_ptr<const SystemControls> system) {
  auto presses = display->sound_volume_events();
  // The same loop as for brightness; the false flag in kVolume turns it to the volume levels and
  // setters.
  co_await adjust_loop(std::move(presses), std::move(system), kVolume);
}

}  // namespace dalk::display_tasks
