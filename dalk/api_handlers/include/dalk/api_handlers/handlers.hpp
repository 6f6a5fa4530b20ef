#pragma once
// The bodies of the scene-management, account-management and alarm services
// of the API, over the daemon's shared configuration. Each factory builds the
// one handler object that its router shares across calls:
//
//   api::ApiServices services;
//   services.scene_management = api_handlers::scene_management_service(scene_state);
//   services.account_management = api_handlers::account_management_service({config});
//   services.alarm = api_handlers::alarm_service(config, started_alarms.manager);

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/display/screen.hpp"
#include "dalk/grpc/status.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::alarm {
struct AlarmManager;
}
namespace dalk::widget_tasks {
class WidgetTaskRegistry;
}
namespace dalk::api {
class AccountManagementService;
class AlarmService;
class SceneManagementService;
}  // namespace dalk::api

namespace dalk::api_handlers {

using config::SharedConfig;

// What the scene edits ask of the widget data tasks.
class SceneWidgetTasks {
 public:
  virtual ~SceneWidgetTasks() = default;
  virtual boost::asio::awaitable<void> start_scene_tasks(std::string scene_id,
                                                         std::vector<config::Widget> widgets) = 0;
  virtual boost::asio::awaitable<void> abort_scene_tasks(std::string scene_id) = 0;
  virtual boost::asio::awaitable<void> start_widget_task(std::string scene_id, config::Widget widget) = 0;
  virtual boost::asio::awaitable<void> abort_widget_task(std::string scene_id, std::string widget_id) = 0;
};
std::shared_ptr<SceneWidgetTasks> registry_tasks(const widget_tasks::WidgetTaskRegistry& registry);

// The state of the scene-management service; copies share everything.
struct SceneManagementState {
  SharedConfig config;
  // Every call only posts to the UI.
  std::shared_ptr<const display::Screen> display;
  std::shared_ptr<SceneWidgetTasks> tasks;
  // The LED events of a preview: true when it starts, false when it ends.
  std::function<void(bool started)> preview_led;
};
std::shared_ptr<api::SceneManagementService> scene_management_service(SceneManagementState state);

inline constexpr std::string_view kDefaultPoolApiBaseUrl = "https://pool.orvane.io/api";

struct AccountManagementSettings {
  SharedConfig config;
  // The pool's user API; the key check asks base + "/user/hashrate/current".
  std::string pool_api_base{kDefaultPoolApiBaseUrl};
  std::chrono::milliseconds verify_timeout{10'000};
};
std::shared_ptr<api::AccountManagementService> account_management_service(AccountManagementSettings settings);

// Without a manager (the alarms did not start) the four writing methods
// answer UNAVAILABLE "Alarms are not running"; the reads still work.
std::shared_ptr<api::AlarmService> alarm_service(SharedConfig config,
                                                 std::optional<alarm::AlarmManager> manager);

// The range checks of the brightness and volume setters.
grpc::Status check_brightness_pct(std::uint32_t pct);
grpc::Status check_volume_pct(std::uint32_t pct);

}  // namespace dalk::api_handlers
