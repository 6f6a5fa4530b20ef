#pragma once
// Private: the weak window handle and the guarded post used by every
// display-controller method.

#include "dalk/display/display_controller.hpp"
#include "dalk/display/ui/main_window.hpp"
#include "dalk/shared/log.hpp"

#include <QPointer>

#include <thread>

namespace dalk::display {

namespace detail {
struct WindowRef {
  std::thread::id ui_thread;
  QPointer<ui::MainWindow> window;
};

inline constexpr std::string_view kControllerTarget = "dalk_display::display_controller";
inline constexpr std::string_view kCallbackTarget = "dalk_display::display_controller::callback";

void install_event_loop_proxy(QObject* receiver);
void close_event_loop_proxy();

// Texts from the async side become UI texts here.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// The scene model behind MainWindow.scenes; null before set_scenes.
inline ui::SceneModel* scenes_of(ui::MainWindow& window) {
  return ui::downcast_index_map_model<ui::SceneId, ui::Scene>(window.get_scenes());
}

// Runs `edit` on the widget model of one scene; nothing when the scene (or
// the scene list) is not there.
template <typename Edit>
void with_widgets(ui::MainWindow& window, const std::string& scene_id, Edit edit) {
  window.with_scene_widgets(qs(scene_id), edit);
}

// Edits one widget row in place; the model reports that row changed.
// Nothing at all when the scene or the widget is not there.
template <typename Edit>
void edit_widget(ui::MainWindow& window, const std::string& scene_id, const std::string& widget_id, Edit edit) {
  with_widgets(window, scene_id, [&](ui::WidgetModel& widgets) { widgets.update(ui::WidgetId{qs(widget_id)}, edit); });
}

// Edits one widget row and its pictures: `edit(row, pictures)`, as
// edit_widget (nothing when the scene or the widget is not there).
template <typename Edit>
void edit_picture_widget(ui::MainWindow& window, const std::string& scene_id, const std::string& widget_id,
                         Edit edit) {
  const ui::WidgetPictures pictures = window.widget_pictures(qs(scene_id), qs(widget_id));
  edit_widget(window, scene_id, widget_id, [&](ui::Widget& row) { edit(row, pictures); });
}

// Posts `body(window)`; on the UI thread it runs only on the recorded
// thread and only while the window exists.
template <typename Body>
void post_guarded(const UiHandle& ui, Body body) {
  auto result = post_to_ui([ref = ui.window, body = std::move(body)]() mutable {
    if (!ref || std::this_thread::get_id() != ref->ui_thread) return;
    ui::MainWindow* window = ref->window.data();
    if (window == nullptr) return;
    body(*window);
  });
  if (!result) {
    dalk::log::debug(kControllerTarget, "Failed to run function in the UI toolkit's event loop",
                     {dalk::log::disp("err", to_string(result.error()))});
  }
}
}  // namespace detail

}  // namespace dalk::display
