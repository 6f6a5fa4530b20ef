#pragma once
// The device-independent half of the daemon: the start-up sequence that
// binds the web front's socket, loads (or re-creates) the configuration,
// starts the scheduler and the background tasks, and then serves the web
// front until its graceful shutdown.

#include "dalk/config/config.hpp"
#include "dalk/device/manager_error.hpp"
#include "dalk/initial_setup/setup_state.hpp"
#include "dalk/led/types.hpp"
#include "dalk/scheduler/scheduler.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/startup/paths.hpp"
#include "dalk/startup/shared_state.hpp"
#include "dalk/upgrade/service.hpp"
#include "dalk/upgrade/status.hpp"
#include "dalk/web/transport.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace dalk::device {
class DeviceManager;
}
namespace dalk::audio {
class SoundPlayer;
}
namespace dalk::alarm {
class AlarmBus;
struct StartedAlarms;
}
namespace dalk::night_mode {
struct NightModeController;
}
namespace dalk::widget_tasks {
class WidgetTaskRegistry;
}
namespace dalk::system {
class SystemManager;
}
namespace dalk::session {
class SessionStore;
}

namespace dalk::startup {

// Handles the background tasks are started with.
struct CoreHandles {
  Executor executor;  // the runtime the tasks are spawned on
  SharedConfig config;
  scheduler::Scheduler scheduler;
  Display display;
  std::shared_ptr<device::DeviceManager> manager;
  std::shared_ptr<AutoUpgradeTrigger> auto_upgrade;
  // The one firmware-update state: the auto-upgrade task, the upgrade API
  // and the initial set-up share its lock, its known images and its status.
  upgrade::UpgradeServiceImpl upgrade;
  // Where the initial set-up publishes its progress; the set-up screen
  // subscribes to it.
  initial_setup::SetupStateSender setup_state;
  // The LED setting: the configuration API publishes on it, the LED tasks
  // follow it.
  watch::Sender<led::LedState> led_state;
  // Saved changes of the time system, date and number formats: the settings
  // calls and the set-up tell them, the display's feeds follow.
  config::FormatsSender formats;
  // The LED engine; the scene preview sends its events through it. Started
  // by the LED step.
  led::LedDriver leds;
  // Filled by the steps in turn; start-up fails when a step leaves one
  // empty, so everything after it may rely on them.
  std::shared_ptr<widget_tasks::WidgetTaskRegistry> widget_tasks;
  std::shared_ptr<audio::SoundPlayer> sound_player;
  std::shared_ptr<alarm::AlarmBus> alarm_bus;
  std::shared_ptr<alarm::StartedAlarms> alarms;
  std::shared_ptr<night_mode::NightModeController> night_mode;
  std::shared_ptr<system::SystemManager> system_manager;
};

// The name of the first handle a start-up step should have filled and did
// not, or nothing when all are there.
std::optional<std::string_view> missing_handle(const CoreHandles& core);

// The steps whose subsystems start their own tasks, in the order the
// start-up calls them; a step may keep what it made in `core`. Each failure
// is the subsystem's to log; none stops the start-up.
class Subsystems {
 public:
  virtual ~Subsystems() = default;
  // The automatic upgrade task, woken by the trigger's job.
  virtual void spawn_auto_upgrade_task(CoreHandles& core) = 0;
  // One data task per widget of each enabled scene.
  virtual boost::asio::awaitable<void> start_widget_tasks(CoreHandles& core) = 0;
  // Alarm bus, ringing runtime and the enabled alarms' jobs.
  virtual boost::asio::awaitable<void> init_alarms(CoreHandles& core) = 0;
  // The night-mode controller, its jobs and the three system-manager loops.
  virtual boost::asio::awaitable<void> start_system_manager(CoreHandles& core) = 0;
  // The LED tasks with the configured setting, then the ready event.
  virtual boost::asio::awaitable<void> start_leds(CoreHandles& core, bool led_enabled,
                                                  LedCommandSender led_commands) = 0;
  // After start-up, before the web front serves.
  virtual void spawn_display_tasks(CoreHandles& core) = 0;
  virtual void spawn_button_task(CoreHandles& core, ButtonManager buttons) = 0;
};

// The daemon's steps, one for each of its subsystems.
std::shared_ptr<Subsystems> daemon_subsystems();

// The platform pieces the core is started with.
struct CoreInputs {
  Paths paths;
  Display display;
  std::shared_ptr<device::DeviceManager> manager;
  LedCommandSender led_commands;
  ButtonDriverFactory buttons;
  std::shared_ptr<session::SessionStore> sessions;
  std::shared_ptr<Subsystems> subsystems;
};

struct StartupOutput {
  std::unique_ptr<boost::asio::ip::tcp::acceptor> listener;
  Paths paths;
  CoreHandles core;
  ButtonManager buttons;
  std::shared_ptr<session::SessionStore> sessions;
  std::shared_ptr<Subsystems> subsystems;
  // True once the platform's shutdown wait has completed; absent: serve_web
  // waits for the platform itself.
  std::optional<watch::Receiver<bool>> shutdown;
};

// Binds 0.0.0.0:80 (the paths' address) first: its failure is the only one
// that ends the start-up, and nothing else has happened then.
boost::asio::awaitable<Result<StartupOutput>> run_startup(CoreInputs inputs);

// The stored document, or the default one, written in its place. A document
// that cannot be read, parsed or validated is kept as "<path>.bad" first
// (when that move fails, it is left alone and the default lives in memory
// only). Never fails.
boost::asio::awaitable<config::Config> load_or_default_config(std::filesystem::path path);

// Builds the API side of the web front from the start-up's result; an
// error ends the daemon before it serves.
using ApiSideBuilder = std::function<Result<web::Handler>(const StartupOutput&)>;
// The API side of this build.
Result<web::Handler> default_api_side(const StartupOutput& output);

// Waits for the platform's shutdown signal from the start, so that SIGTERM
// or SIGQUIT during start-up also ends in the graceful shutdown; then
// run_startup and start_server.
boost::asio::awaitable<Status> run_core(CoreInputs inputs, ApiSideBuilder api_side = default_api_side);
// Logs "Starting server on http://<address>", starts the display and
// button tasks, then serve_web.
boost::asio::awaitable<Status> start_server(StartupOutput output, ApiSideBuilder api_side = default_api_side);
// Serves the web front until the platform's shutdown signal, then drains
// (bounded) and returns.
boost::asio::awaitable<Status> serve_web(StartupOutput& output, const ApiSideBuilder& api_side);

}  // namespace dalk::startup
