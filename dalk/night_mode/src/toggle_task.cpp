/*
 * Takes taps off the channel one at a time and awaits the controller's toggle for each before the
 * next; a failed toggle is logged and the loop carries on until recv yields nothing.
 */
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

}  // namespace dalk::night_mode
