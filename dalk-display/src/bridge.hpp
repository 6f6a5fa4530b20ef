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
