/*
 * Builds objects that start-up hands to several subsystems at once, behind shared pointers so that
 * their holders reach the same lock, backlight driver or notifier.
 */
#include "dalk/startup/shared_state.hpp"

#include "dalk/shared/runtime.hpp"

namespace dalk::startup {

SharedConfig make_shared_config(config::ConfigFile file) {
  return std::make_shared<RwLock<config::ConfigFile>>(std::move(file));
}

Result<Display> create_display(std::unique_ptr<BacklightDriver> backlight, display::UiHandle ui) {
  // The power goes on while the driver still has a single owner; on failure no Display is made and
  // the driver is destroyed with the argument.
  if (auto on = backlight->set_power(true); !on) return tl::unexpected(on.error());
  return Display{std::make_shared<const display::DisplayController>(std::move(ui)),
                 std::make_shared<Mutex<std::unique_ptr<BacklightDriver>>>(std::move(backlight))};
}

std::shared_ptr<AutoUpgradeTrigger> make_auto_upgrade_trigger() {
  auto notify = std::make_shared<Notify>();
  auto trigger = std::make_shared<AutoUpgradeTrigger>();
  trigger->notify = notify;
  // Each run is its own short task: it wakes whoever waits right now.
  trigger->job = [notify]() -> boost::asio::awaitable<void> {
    notify->notify_waiters();
    co_return;
  };
  return trigger;
}

}  // namespace dalk::startup
