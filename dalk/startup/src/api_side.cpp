// The API side of the web front: the ten services behind the cookie jar and
// the login layers, each handler built once over the start-up's handles.
#include "dalk/alarm/startup.hpp"
#include "dalk/api/api_side.hpp"
#include "dalk/api/auth_handlers.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "dalk/audio/sound_player.hpp"
#include "dalk/startup/startup.hpp"
#include "dalk/system/system_manager.hpp"
#include "dalk/upgrade/upgrade_api.hpp"
#include "dalk/widget_tasks/registry.hpp"

namespace dalk::startup {

namespace {

boost::asio::awaitable<Status> play_once(std::shared_ptr<audio::SoundPlayer> player, config::Sound sound) {
  co_return co_await audio::play_sound(*player, sound, CancellationToken());
}

// A sound from the settings page plays once, to its end. The coroutine is a
// plain function so that nothing it uses lives in a closure.
api_settings::SoundPlayback one_shot_playback(std::shared_ptr<audio::SoundPlayer> player) {
  return [player](config::Sound sound) { return play_once(player, sound); };
}

api_settings::ConfigurationSettings configuration_settings(const CoreHandles& core) {
  return api_settings::ConfigurationSettings{
      .config = core.config,
      .brightness_changed = core.system_manager->brightness_notify(),
      .volume_changed = core.system_manager->volume_notify(),
      .night_mode = *core.night_mode,
      .play_sound = one_shot_playback(core.sound_player),
      .led_state = core.led_state,
      .formats = core.formats,
  };
}

// The set-up registers the automatic upgrade through the update state's own
// scheduler and trigger, the same ones the upgrade API changes.
api_settings::InitialSetupSettings initial_setup_settings(const CoreHandles& core,
                                                          std::shared_ptr<session::SessionStore> sessions) {
  api_settings::InitialSetupSettings settings{
      .handles =
          initial_setup::SetupHandles{
              .config = core.config,
              .manager = core.manager,
              .scheduler = *core.upgrade.scheduler,
              .state = core.setup_state,
              .auto_upgrade_job = core.upgrade.auto_upgrade_job,
              .formats = core.formats,
              .sessions = std::move(sessions),
          },
  };
  return settings;
}

api_handlers::SceneManagementState scene_state(const CoreHandles& core) {
  api_handlers::SceneManagementState scenes;
  scenes.config = core.config;
  scenes.display = core.display.screen;
  scenes.tasks = api_handlers::registry_tasks(*core.widget_tasks);
  scenes.preview_led = [leds = core.leds](bool started) {
    leds.send(started ? led::LedEvent::PreviewScene : led::LedEvent::PreviewSceneEnded);
  };
  return scenes;
}

api::ApiServices daemon_api_services(const StartupOutput& output) {
  const CoreHandles& core = output.core;
  const std::shared_ptr<const display::Screen> display = core.display.screen;
  api::ApiServices services;
  services.authentication = std::make_shared<api::AuthenticationServiceImpl>(output.sessions);
  services.metadata = std::make_shared<api::MetadataServiceImpl>(core.manager);
  services.configuration = api_settings::configuration_service(configuration_settings(core));
  services.scene_management = api_handlers::scene_management_service(scene_state(core));
  services.account_management = api_handlers::account_management_service({core.config});
  services.system =
      api_settings::system_service(core.manager, output.sessions);
  services.network =
      api_settings::network_service(core.manager, [display](std::string ssid) { display->set_wifi_ssid(ssid); });
  services.upgrade = upgrade::make_upgrade_service(core.upgrade);
  services.initial_setup = api_settings::initial_setup_service(initial_setup_settings(core, output.sessions));
  services.alarm = api_handlers::alarm_service(core.config, core.alarms->manager);
  return services;
}

}  // namespace

Result<web::Handler> default_api_side(const StartupOutput& output) {
  api::ApiState state;
  state.sessions = output.sessions;
  state.device = output.core.manager;
  state.services = daemon_api_services(output);
  return api::api_side(std::move(state));
}

}  // namespace dalk::startup
