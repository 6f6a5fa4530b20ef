// The start-up sequence of the core.
#include "dalk/startup/startup.hpp"

#include "dalk/audio/sound_player.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/log.hpp"

#include <boost/asio/this_coro.hpp>

namespace dalk::startup {

namespace {

constexpr std::string_view kUpgradeTarget = "dalk::system_upgrade";

// The operating system's error for the listening socket, unchanged.
Result<std::unique_ptr<boost::asio::ip::tcp::acceptor>> bind_listener(const Executor& ex,
                                                                      const boost::asio::ip::tcp::endpoint& at) {
  auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(ex);
  boost::system::error_code ec;
  acceptor->open(at.protocol(), ec);
  if (!ec) acceptor->set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return acceptor;
}

config::SceneCycling scene_cycling_or_default(const config::Config& config) {
  return config.scene_cycling.value_or(config::SceneCycling{});
}

}  // namespace

boost::asio::awaitable<Status> reschedule_autoupgrade(scheduler::Scheduler scheduler,
                                                      config::AutoUpgradeConfig settings,
                                                      scheduler::AsyncAction job) {
  co_await scheduler.cancel_jobs_by_source(std::string("autoupgrade"));
  if (!settings.enabled) co_return Status{};
  if (!settings.cron) co_return fail("Missing Cron in AutoUpgrade config");
  scheduler::JobSource source = scheduler::JobSource::default_source();
  source.name = "autoupgrade";
  scheduler::JobSchedule schedule(*settings.cron);
  scheduler::JobAction action(std::move(job));
  auto added = co_await scheduler.schedule_job(std::move(source), std::move(schedule), std::move(action));
  if (!added) co_return tl::unexpected(added.error());
  co_return Status{};
}

boost::asio::awaitable<Result<StartupOutput>> run_startup(CoreInputs inputs) {
  const Executor ex = co_await boost::asio::this_coro::executor;
  auto listener = bind_listener(ex, inputs.paths.listen_addr);
  if (!listener) co_return tl::unexpected(listener.error());

  config::Config loaded = co_await load_or_default_config(inputs.paths.config_path);
  const display::DisplayController& display = inputs.display.controller;
  display.set_scenes(loaded.scenes);
  display.set_scene_cycling(scene_cycling_or_default(loaded));
  const config::AutoUpgradeConfig autoupgrade = loaded.autoupgrade.value_or(config::AutoUpgradeConfig{});
  const bool led_enabled = loaded.led_enabled.value_or(true);

  auto scheduler_zone = inputs.manager->timezone_receiver();
  auto crontab_path = inputs.paths.crontab_path;
  scheduler::Scheduler scheduler =
      co_await scheduler::start_scheduler(std::move(crontab_path), std::move(scheduler_zone));
  CoreHandles core{
      .executor = ex,
      .config = make_shared_config(
          config::ConfigFile{std::move(loaded), inputs.paths.config_path, inputs.paths.defaults}),
      .scheduler = std::move(scheduler),
      .display = inputs.display,
      .manager = inputs.manager,
      .auto_upgrade = make_auto_upgrade_trigger(),
      .widget_tasks = nullptr,
      .sound_player = nullptr,
      .alarm_bus = nullptr,
      .alarms = nullptr,
      .night_mode = nullptr,
      .system_manager = nullptr,
  };

  auto rescheduled = co_await reschedule_autoupgrade(*core.scheduler, autoupgrade, core.auto_upgrade->job);
  if (!rescheduled) {
    log::error(kUpgradeTarget, "Failed to reschedule autoupgrade", {log::dbg("err", rescheduled.error().chain())});
  }
  Subsystems& subsystems = *inputs.subsystems;
  subsystems.spawn_auto_upgrade_task(core);
  co_await subsystems.start_widget_tasks(core);
  core.sound_player = std::make_shared<audio::SoundPlayer>(inputs.paths.sounds_dir, core.config);
  co_await subsystems.init_alarms(core);
  co_await subsystems.start_system_manager(core);
  co_await subsystems.start_leds(core, led_enabled, inputs.led_commands);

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

boost::asio::awaitable<tl::expected<bool, device::ManagerError>> check_password_presence(
    std::shared_ptr<device::DeviceManager> manager) {
  co_return co_await manager->has_password();
}

}  // namespace dalk::startup
