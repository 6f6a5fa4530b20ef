#include "dalk/display/display_controller.hpp"
#include "dalk/night_mode/night_mode.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::night_mode {

namespace {
constexpr std::string_view kDisplayTasksTarget = "dalk::display_tasks";
}

boost::asio::awaitable<void> night_mode_toggle_loop(mpsc::Receiver<std::monostate> taps,
                                                    NightModeController controller) {
  while (co_await taps.recv()) {
    log::debug(kDisplayTasksTarget, "Night mode toggle event received");
    auto toggled = co_await controller.toggle();
    if (!toggled) {
      log::error(kDisplayTasksTarget, "Failed to toggle night mode: " + toggled.error().chain());
    }
  }
}

boost::asio::awaitable<void> night_mode_toggle_task(display::DisplayController display,
                                                    NightModeController controller) {
  auto taps = display.night_mode_toggle_events();
  co_await night_mode_toggle_loop(std::move(taps), std::move(controller));
}

}  // namespace dalk::night_mode
