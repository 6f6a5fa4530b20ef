// Stand-ins for the start-up steps whose subsystems are not in this build:
// each does nothing, so the daemon starts and serves without them. The
// subsystem that fills a step replaces its stand-in here.
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/startup/startup.hpp"

#include <boost/asio/this_coro.hpp>

namespace dalk::startup {

namespace {

// Keeps the clock on screen current until the display tasks take over.
boost::asio::awaitable<void> tick_clock(display::DisplayController display,
                                        std::shared_ptr<device::DeviceManager> manager) {
  for (;;) {
    const time::Timezone zone = manager->timezone();
    const time::LocalDateTime now = zone.now();
    display.set_current_time(now, std::string(zone.name()), true);
    // Wake on the next whole second.
    co_await sleep_for(std::chrono::nanoseconds(std::chrono::seconds(1)) - now.subsecond);
  }
}

class PlaceholderSubsystems final : public Subsystems {
 public:
  // Firmware update: no auto-upgrade task waits on the trigger yet.
  void spawn_auto_upgrade_task(const CoreHandles&) override {}
  // Widget data feeds: no widget tasks.
  boost::asio::awaitable<void> start_widget_tasks(const CoreHandles&) override { co_return; }
  // Alarms: nothing rings; no alarm jobs.
  boost::asio::awaitable<void> init_alarms(const CoreHandles&) override { co_return; }
  // Night mode and the brightness, display and volume loops.
  boost::asio::awaitable<void> start_system_manager(const CoreHandles&) override { co_return; }
  // LED strip.
  boost::asio::awaitable<void> start_leds(const CoreHandles&, bool, LedCommandSender) override { co_return; }
  // Display tasks (status, set-up screens): only the clock ticks.
  void spawn_display_tasks(const CoreHandles& core) override {
    spawn(core.executor, "clock placeholder",
          tick_clock(core.display.controller, core.manager));
  }
  // Reset button.
  void spawn_button_task(const CoreHandles&, ButtonManager) override {}
};

}  // namespace

std::shared_ptr<Subsystems> placeholder_subsystems() { return std::make_shared<PlaceholderSubsystems>(); }

}  // namespace dalk::startup
