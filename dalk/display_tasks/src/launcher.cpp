/*
 * Starts the screen's background tasks on one executor and returns without waiting for them. The
 * context arrives by value and is taken apart here: what several tasks need, such as the display,
 * the settings and the format receiver, is passed on as it stands, while what one task alone uses
 * is moved into it. After this call the tasks share state only through those handles and channels.
 */
#include "dalk/display_tasks/display_tasks.hpp"
#include "dalk/night_mode/night_mode.hpp"

namespace dalk::display_tasks {

void spawn_display_tasks(const Executor& executor, DisplayTaskContext context) {
  // These names refer into the by-value context, so they end with this function.
  const auto& display = context.display;
  const auto& manager = context.manager;
  const auto& config = context.config;
  const auto& system = context.system_manager;
  const Timings& timings = context.timings;
  // Join handles are dropped at once: the tasks run detached.
  spawn(executor, "connection screen", connection_screen_task(display, manager, timings));
  // The upgrade receiver is moved out, as are the time zone, set-up and night mode members below.
  // A second task that needs one of them must get its copy before the move.
  spawn(executor, "upgrade progress", upgrade_progress_task(display, std::move(context.upgrade_status), timings));
  spawn(executor, "timezone watch", timezone_watch_task(std::move(context.timezone)));
  spawn(executor, "wifi status", wifi_status_task(display, manager, timings.wifi_period));
  spawn(executor, "btc price", btc_price_task(display, config, context.stats, context.formats));
  spawn(executor, "block height", block_height_task(display, manager, config, context.stats, context.formats));
  spawn(executor, "difficulty", difficulty_task(display, config, context.stats, context.formats));
  spawn(executor, "hashrate", hashrate_task(display, config, context.stats, context.formats));
  spawn(executor, "clock tick", clock_tick_task(display, manager, config, timings.clock_period));
  spawn(executor, "restart events", restart_event_task(display, manager));
  spawn(executor, "initial setup screen",
        initial_setup_screen_task(display, std::move(context.setup_state), manager, timings));
  spawn(executor, "alarm events", alarm_event_task(display, context.alarm_bus));
  // Subscribed here, so an alarm that starts right after start-up is seen
  // even before the task first runs.
  spawn(executor, "alarm screen", alarm_screen_task(display, context.alarm_bus.subscribe()));
  spawn(executor, "brightness events", brightness_event_task(display, system));
  spawn(executor, "volume events", volume_event_task(display, system));
  // Without a night mode value no loop is started for the toggle taps; the "until" task below runs
  // either way.
  if (context.night_mode) {
    spawn(executor, "night mode toggle",
          night_mode::night_mode_toggle_loop(display->night_mode_toggle_events(), std::move(*context.night_mode)));
  }
  spawn(executor, "night mode until", night_mode_until_task(display, system));
}

}  // namespace dalk::display_tasks
