// The start-up steps of the daemon's subsystems.
#include "dalk/alarm/bus.hpp"
#include "dalk/alarm/startup.hpp"
#include "dalk/audio/sound_player.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/night_mode/night_mode.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/startup/startup.hpp"
#include "dalk/system/system_manager.hpp"
#include "dalk/display_tasks/display_tasks.hpp"
#include "dalk/widget_tasks/registry.hpp"
#include "dalk/upgrade/service.hpp"
#include "leds.hpp"

namespace dalk::startup {

namespace {

// Fills the handles that run_startup leaves null, each step storing its result in core for the
// later ones. The display tasks dereference the alarm bus, the night mode and the system manager,
// so they may be spawned only after run_startup has succeeded, as start_server does.
class DaemonSubsystems final : public Subsystems {
 public:
  // The unattended upgrade: waits on the trigger the "autoupgrade" job
  // raises, then checks, downloads and installs.
  void spawn_auto_upgrade_task(CoreHandles& core) override {
    spawn(core.executor, "auto upgrade", upgrade::run_auto_upgrade_task(core.upgrade, core.auto_upgrade->notify));
  }

  // One data task per widget of each enabled scene, under the read lock.
  boost::asio::awaitable<void> start_widget_tasks(CoreHandles& core) override {
    auto registry = std::make_shared<widget_tasks::WidgetTaskRegistry>(
        core.display.screen, core.config, core.manager->timezone_receiver(), core.formats.subscribe());
    {
      // The guard lives until the end of this block, across the awaits in the loop, so the scenes
      // cannot change while their tasks are being started. A writer of the config waits that long.
      auto document = co_await core.config->read();
      for (const auto& [scene_id, scene] : document->config.scenes) {
        // With one enabled scene of three widgets and one disabled scene, start_scene_tasks is
        // called once, with three widgets.
        if (!scene.enabled) continue;
        std::vector<config::Widget> widgets;
        // The widgets are copied, so the list handed over does not point into the document once
        // the lock is released.
        for (const auto& [widget_id, widget] : scene.widgets) widgets.push_back(widget);
        co_await registry->start_scene_tasks(scene_id, std::move(widgets));
      }
    }
    core.widget_tasks = std::move(registry);
  }

  boost::asio::awaitable<void> init_alarms(CoreHandles& core) override {
    auto bus = alarm::AlarmBus::create();
    auto zone = core.manager->timezone_receiver();
    alarm::StartedAlarms started = co_await alarm::start_alarms(core.display.screen, bus, std::move(zone),
                                                                core.config, core.scheduler, *core.sound_player);
    // The bus moves into core only after start_alarms has been given it; from there the LED chain
    // and the display tasks reach it.
    core.alarm_bus = std::make_shared<alarm::AlarmBus>(std::move(bus));
    core.alarms = std::make_shared<alarm::StartedAlarms>(std::move(started));
  }

  // The night-mode controller with its jobs, then the brightness, display
  // and volume loops.
  boost::asio::awaitable<void> start_system_manager(CoreHandles& core) override {
    auto zone = core.manager->timezone_receiver();
    night_mode::NightModeController controller =
        co_await night_mode::NightModeController::create(core.config, core.scheduler, std::move(zone));
    // The controller must be in core before the system manager starts, because night_mode_source
    // below takes active_tx from it.
    core.night_mode = std::make_shared<night_mode::NightModeController>(std::move(controller));
    // The backlight wraps the mutex-guarded driver that create_display made, so its users take
    // turns on the one device.
    core.system_manager = std::make_shared<system::SystemManager>(system::SystemManager::start(
        core.executor, system::Backlight(core.config, core.display.backlight), *core.sound_player,
        system::night_mode_source(core.night_mode->active_tx, core.config),
        core.display.screen));
  }

  boost::asio::awaitable<void> start_leds(CoreHandles& core, bool /*led_enabled: already in the setting watch*/,
                                          LedCommandSender led_commands) override {
    start_led_chain(core, std::move(led_commands));
    // Nothing is awaited here; the co_return makes this a coroutine, so the chain starts when
    // run_startup awaits it and not at the call.
    co_return;
  }

  // The status, screen and command tasks of the display.
  void spawn_display_tasks(CoreHandles& core) override {
    // Each subscribe call gives the display tasks a receiver of their own. The brightness and
    // volume notifiers come from the same system manager as those of the settings API, so a change
    // made on either side reaches the same loops.
    display_tasks::DisplayTaskContext context{
        .display = core.display.screen,
        .upgrade_status = core.upgrade.status.subscribe(),
        .timezone = core.manager->timezone_receiver(),
        .formats = core.formats.subscribe(),
        .setup_state = core.setup_state.subscribe(),
        .alarm_bus = *core.alarm_bus,
        .system_manager = display_tasks::system_controls(core.config, *core.night_mode,
                                                         core.system_manager->brightness_notify(),
                                                         core.system_manager->volume_notify()),
        .night_mode = *core.night_mode,
        .manager = core.manager,
        .config = core.config,
        .stats = {},
        .timings = {},
    };
    display_tasks::spawn_display_tasks(core.executor, std::move(context));
  }

  void spawn_button_task(CoreHandles& core, ButtonManager buttons) override {
    // Only the executor comes from core; the driver and the device manager travel in the
    // ButtonManager that run_startup put together.
    spawn(core.executor, "button manager", system::button_manager_task(std::move(buttons)));
  }
};

}  // namespace

// run_startup passes this pointer on in its output, because start_server still has to call the two
// spawn steps for display and button.
std::shared_ptr<Subsystems> daemon_subsystems() { return std::make_shared<DaemonSubsystems>(); }

}  // namespace dalk::startup
