// The scene edits' views of the widget-task registry and the display.

#include "dalk/api_handlers/handlers.hpp"
#include "dalk/display/display_controller.hpp"
#include "dalk/widget_tasks/registry.hpp"

namespace dalk::api_handlers {

namespace {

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
  widget_tasks::WidgetTaskRegistry registry_;
};

class ControllerDisplay final : public SceneDisplay {
 public:
  explicit ControllerDisplay(display::DisplayController controller) : c_(std::move(controller)) {}

  void add_scene(const config::Scene& scene) override { c_.add_scene(scene); }
  void insert_scene(std::uint32_t index, const config::Scene& scene) override { c_.insert_scene(index, scene); }
  void update_scene(const std::string& scene_id, bool enabled,
                    const std::optional<config::Duration>& cycle_duration) override {
    c_.update_scene(scene_id, enabled, cycle_duration);
  }
  void move_scene(std::uint32_t from, std::uint32_t to) override { c_.move_scene(from, to); }
  void remove_scene(const std::string& scene_id) override { c_.remove_scene(scene_id); }
  void reset_scene_index() override { c_.reset_scene_index(); }
  void set_preview_scene(std::optional<std::string> scene_id) override { c_.set_preview_scene(std::move(scene_id)); }
  void set_scene_cycling(const config::SceneCycling& cycling) override { c_.set_scene_cycling(cycling); }
  void add_widget(const std::string& scene_id, const config::Widget& widget) override {
    c_.add_widget(scene_id, widget);
  }
  void update_widget(const std::string& scene_id, const config::Widget& widget) override {
    c_.update_widget(scene_id, widget);
  }
  void remove_widget(const std::string& scene_id, const std::string& widget_id) override {
    c_.remove_widget(scene_id, widget_id);
  }

 private:
  display::DisplayController c_;
};

}  // namespace

std::shared_ptr<SceneWidgetTasks> registry_tasks(const widget_tasks::WidgetTaskRegistry& registry) {
  return std::make_shared<RegistryTasks>(registry);
}

std::shared_ptr<SceneDisplay> controller_display(const display::DisplayController& controller) {
  return std::make_shared<ControllerDisplay>(controller);
}

}  // namespace dalk::api_handlers
