// The API side of the web front: the ten services behind the cookie jar and
// the login layers. Services whose bodies are not in this build answer
// UNIMPLEMENTED; authentication and metadata are served, and the scene,
// account and alarm services run over the start-up's handles.
#include "dalk/alarm/startup.hpp"
#include "dalk/api/api_side.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/startup/startup.hpp"
#include "dalk/widget_tasks/registry.hpp"

namespace dalk::startup {

namespace {

void add_handler_services(const CoreHandles& core, api::ApiServices& services) {
  if (core.widget_tasks) {
    api_handlers::SceneManagementState scenes;
    scenes.config = core.config;
    scenes.display = api_handlers::controller_display(core.display.controller);
    scenes.tasks = api_handlers::registry_tasks(*core.widget_tasks);
    scenes.preview_led = [leds = core.leds](bool started) {
      leds.send(started ? led::LedEvent::PreviewScene : led::LedEvent::PreviewSceneEnded);
    };
    services.scene_management = api_handlers::scene_management_service(std::move(scenes));
  }
  services.account_management = api_handlers::account_management_service({core.config});
  std::optional<alarm::AlarmManager> alarms;
  if (core.alarms) alarms = core.alarms->manager;
  services.alarm = api_handlers::alarm_service(core.config, std::move(alarms));
}

}  // namespace

web::Handler default_api_side(const StartupOutput& output) {
  api::ApiState state;
  state.sessions = output.sessions;
  state.device = output.core.manager;
  add_handler_services(output.core, state.services);
  return api::api_side(std::move(state));
}

}  // namespace dalk::startup
