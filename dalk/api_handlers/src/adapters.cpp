// The scene edits' view of the widget-task registry.

#include "dalk/api_handlers/handlers.hpp"
#include "dalk/widget_tasks/registry.hpp"

namespace dalk::api_handlers {

namespace {

// Passes the four task requests of the scene edits on to a widget-task registry, so the scene code
// needs only the SceneWidgetTasks interface. Each method moves its arguments into the registry
// call of the same name and awaits it, so it completes only when the registry's call does.
class RegistryTasks final : public SceneWidgetTasks {
 public:
  explicit RegistryTasks(widget_tasks::WidgetTaskRegistry registry) : registry_(std::move(registry)) {}

  boost::asio::awaitable<void> start_scene_tasks(std::string scene_id, std::vector<config::Widget> widgets) override {
    co_await registry_.start_scene_tasks(std::move(scene_id), std::move(widgets));
  }
  boost::asio::awaitable<void> abort_scene_tasks(std::string scene_id) override {
    co_await registry_.abort_scene_tasks(std::move(scene_id));
  }
  boost::asio::awaitable<void> start_widget_task(std::string scene_id, config::Widget widget) override {
    co_await registry_.start_widget_task(std::move(scene_id), std::move(widget));
  }
  boost::asio::awaitable<void> abort_widget_task(std::string scene_id, std::string widget_id) override {
    co_await registry_.abort_widget_task(std::move(scene_id), std::move(widget_id));
  }

 private:
  // Held by value: the adapter keeps its own copy and does not refer to the object given to
  // registry_tasks.
  widget_tasks::WidgetTaskRegistry registry_;
};

}  // namespace

std::shared_ptr<SceneWidgetTasks> registry_tasks(const widget_tasks::WidgetTaskRegistry& registry) {
  return std::make_shared<RegistryTasks>(registry);
}

}  // namespace dalk::api_handlers
