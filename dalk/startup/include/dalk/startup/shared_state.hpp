#pragma once
// The records the start-up builds once and hands out as shared handles: the
// configuration lock, the display object with its backlight, the automatic
// upgrade trigger, and the opaque handles of drivers the platform half
// creates.

#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/display/display_controller.hpp"
#include "dalk/led/engine.hpp"
#include "dalk/scheduler/job.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/system/backlight.hpp"
#include "dalk/system/button.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dalk::device {
class DeviceManager;
}

namespace dalk::startup {

// The one configuration document of the daemon. Readers take the read lock
// only to copy what they need; a writer holds the write lock across its
// change and the save.
using config::SharedConfig;
SharedConfig make_shared_config(config::ConfigFile file);

// The display's backlight driver, shared by every holder of the display.
using BacklightDriver = system::BacklightDriver;
using SharedBacklight = system::SharedBacklightDriver;

// What tasks that show data or drive the backlight hold: the only way into
// the UI and the one backlight driver, shared by every holder.
struct Display {
  std::shared_ptr<const display::Screen> screen;
  SharedBacklight backlight;
};

// Switches the backlight on, then wraps it with the UI handle. A failure to
// switch it on is returned and nothing is kept.
Result<Display> create_display(std::unique_ptr<BacklightDriver> backlight, display::UiHandle ui);

// The automatic upgrade's wake-up: the cron job runs `job`, which wakes every
// task waiting on `notify` at that moment.
struct AutoUpgradeTrigger {
  std::shared_ptr<Notify> notify;
  scheduler::AsyncAction job;
};
std::shared_ptr<AutoUpgradeTrigger> make_auto_upgrade_trigger();

// The LED strip driver's command channel, which the platform half creates
// and the LED engine feeds.
using LedCommandSender = led::LedCommandSender;

// The reset button: the driver that opens the kernel's uevent stream, and
// what the button task runs with.
using ButtonDriverFactory = std::shared_ptr<system::ButtonDriver>;
using ButtonManager = system::ButtonManager;

}  // namespace dalk::startup
