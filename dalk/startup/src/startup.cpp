// The start-up sequence of the core.
#include "dalk/startup/startup.hpp"

#include "dalk/shared/os_error.hpp"

#include "dalk/audio/sound_player.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/executor.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/tooling/release_query.hpp"

#include <boost/asio/this_coro.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace dalk::startup {

namespace {

constexpr std::string_view kUpgradeTarget = "dalk::system_upgrade";

// The operating system's error for the listening socket, unchanged.
Result<std::unique_ptr<boost::asio::ip::tcp::acceptor>> bind_listener(const Executor& ex,
                                                                      const boost::asio::ip::tcp::endpoint& at) {
  auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(ex);
  boost::system::error_code ec;
  // Opened close-on-exec: no program the daemon starts holds the port.
  const int fd = ::socket(at.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  // errno is read before any other call can overwrite it.
  if (fd < 0) return fail(os_error_text(errno));
  acceptor->assign(at.protocol(), fd, ec);
  // When assign fails the acceptor has not taken the descriptor, so it must be closed here. After
  // a successful assign the acceptor owns it and closes it on destruction, which covers a failure
  // in the steps below.
  if (ec) ::close(fd);
  // Each step runs only while ec is clear, so the first error is the one reported. The option has
  // to be set before bind to count: it lets a restarted daemon take the port while old connections
  // linger in TIME_WAIT.
  if (!ec) acceptor->set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(os_error_text(ec));
  return acceptor;
}

// The firmware update's one state, built before anything can use it.
upgrade::UpgradeServiceImpl new_upgrade_service(std::filesystem::path firmware_path,
                                                std::shared_ptr<device::DeviceManager> manager,
                                                scheduler::Scheduler scheduler, scheduler::AsyncAction job,
                                                SharedConfig config) {
  upgrade::UpgradeServiceImpl state;
  state.firmware_path = std::move(firmware_path);
  // Only the sender is kept; readers such as the LED chain and the display tasks subscribe through
  // it. The watch starts as nullopt, which upgrade_led_event turns into no LED event.
  state.status = watch::channel<std::optional<upgrade::UpgradeStatus>>(std::nullopt).first;
  state.upgrade_lock = std::make_shared<Mutex<std::optional<http::Url>>>(tooling::index_base_url());
  state.known_images = std::make_shared<Mutex<upgrade::KnownImages>>();
  state.device_manager = std::move(manager);
  state.http_client = upgrade::upgrade_http_client();
  state.scheduler = std::make_shared<scheduler::Scheduler>(std::move(scheduler));
  state.auto_upgrade_job = std::move(job);
  state.config = std::move(config);
  return state;
}

config::SceneCycling scene_cycling_or_default(const config::Config& config) {
  return config.scene_cycling.value_or(config::SceneCycling{});
}

}  // namespace

// Names the first handle that is still null, or returns nullopt once all six are set. Code that
// runs after start-up dereferences these pointers without a check, so a new handle filled by a
// step belongs here too.
std::optional<std::string_view> missing_handle(const CoreHandles& core) {
  if (!core.widget_tasks) return "widget task registry";
  if (!core.sound_player) return "sound player";
  if (!core.alarm_bus) return "alarm bus";
  if (!core.alarms) return "alarms";
  if (!core.night_mode) return "night mode controller";
  if (!core.system_manager) return "system manager";
  return std::nullopt;
}

// Binds the port, loads the config, builds the handles, then runs the subsystem steps in a fixed
// order, because later steps use handles that earlier ones put into core. Only a failed bind or a
// handle left unset ends it with an error.
boost::asio::awaitable<Result<StartupOutput>> run_startup(CoreInputs inputs) {
  const Executor ex = co_await boost::asio::this_coro::executor;
  // Accepts complete on any worker, not in turns with this task's strand.
  auto listener = bind_listener(unstranded(ex), inputs.paths.listen_addr);
  // A port that cannot be bound ends start-up before the config file is read, or replaced by the
  // default.
  if (!listener) co_return tl::unexpected(listener.error());

  // There is no error to check: a document that fails to load yields the default config.
  config::Config loaded = co_await load_or_default_config(inputs.paths.config_path);
  const display::Screen& display = *inputs.display.screen;
  display.set_scenes(loaded.scenes);
  display.set_scene_cycling(scene_cycling_or_default(loaded));
  // The optional settings are copied out now, because loaded is moved into the shared config
  // below. An absent led_enabled counts as true, so the LED watch starts as Enabled.
  const config::AutoUpgradeConfig autoupgrade = loaded.autoupgrade.value_or(config::AutoUpgradeConfig{});
  const bool led_enabled = loaded.led_enabled.value_or(true);

  auto scheduler_zone = inputs.manager->timezone_receiver();
  auto crontab_path = inputs.paths.crontab_path;
  scheduler::Scheduler scheduler =
      co_await scheduler::start_scheduler(std::move(crontab_path), std::move(scheduler_zone));
  // The config path is copied, not moved, since inputs.paths is still needed below and goes whole
  // into the output.
  SharedConfig shared =
      make_shared_config(config::ConfigFile{std::move(loaded), inputs.paths.config_path, inputs.paths.defaults});
  // One trigger links three places: its job goes to the upgrade state and to the reschedule call,
  // and its notify is what the auto-upgrade task waits on. A second trigger would leave that task
  // waiting on a notifier the job does not raise.
  std::shared_ptr<AutoUpgradeTrigger> trigger = make_auto_upgrade_trigger();
  // The six null pointers at the end are filled by the steps below and checked by missing_handle.
  CoreHandles core{
      .executor = ex,
      .config = shared,
      .scheduler = scheduler,
      .display = inputs.display,
      .manager = inputs.manager,
      .auto_upgrade = trigger,
      .upgrade = new_upgrade_service(inputs.paths.firmware_path, inputs.manager, scheduler, trigger->job, shared),
      .setup_state = initial_setup::setup_state_channel().first,
      .led_state = watch::channel<led::LedState>(led_enabled ? led::LedState::Enabled : led::LedState::Disabled).first,
      .formats = watch::channel<std::uint64_t>(0).first,
      .widget_tasks = nullptr,
      .sound_player = nullptr,
      .alarm_bus = nullptr,
      .alarms = nullptr,
      .night_mode = nullptr,
      .system_manager = nullptr,
  };

  auto rescheduled = co_await upgrade::reschedule_auto_upgrade(core.scheduler, trigger->job, autoupgrade);
  // A schedule that cannot be set is logged and start-up goes on.
  if (!rescheduled) {
    log::error(kUpgradeTarget, "Failed to reschedule autoupgrade", {log::dbg("err", rescheduled.error().chain())});
  }
  Subsystems& subsystems = *inputs.subsystems;
  subsystems.spawn_auto_upgrade_task(core);
  co_await subsystems.start_widget_tasks(core);
  // The player has to exist before the next two steps, as both the alarms and the system manager
  // dereference core.sound_player.
  core.sound_player = std::make_shared<audio::SoundPlayer>(inputs.paths.sounds_dir, core.config);
  co_await subsystems.init_alarms(core);
  co_await subsystems.start_system_manager(core);
  // The LEDs come after init_alarms because their chain subscribes to the alarm bus made there.
  co_await subsystems.start_leds(core, led_enabled, inputs.led_commands);
  if (auto missing = missing_handle(core)) {
    co_return fail("Start-up step left the " + std::string(*missing) + " unset");
  }

  // The shutdown receiver stays empty here and run_core fills it in afterwards; while it is empty,
  // serve_web waits on the device manager instead.
  StartupOutput output{
      .listener = std::move(*listener),
      .paths = std::move(inputs.paths),
      .core = std::move(core),
      .buttons = ButtonManager{.driver = std::move(inputs.buttons), .manager = inputs.manager},
      .sessions = std::move(inputs.sessions),
      .subsystems = std::move(inputs.subsystems),
      .shutdown = std::nullopt,
  };
  co_return output;
}

}  // namespace dalk::startup
