/*
 * Turns press and release events of the reset button into a reboot or a factory reset, chosen by
 * how long it was held. The task remembers per button whether it is down and since when, and acts
 * on the release, not while the button is held. An action is awaited inside the loop, so the next
 * event is read only once it has finished. The task ends when the stream yields nothing more, and
 * throws if the stream cannot be opened.
 */
#include "dalk/system/button.hpp"

#include "dalk/device/device_manager.hpp"
#include "dalk/device/own_changes.hpp"
#include "dalk/shared/log.hpp"

#include <stdexcept>

namespace dalk::system {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kButtonManagerTarget = "dalk::button_manager";
using Clock = ButtonManager::Clock;

struct ButtonStatus {
  bool pressed = false;
  Clock::time_point since;
};

boost::asio::awaitable<void> act_on_hold(std::shared_ptr<device::DeviceManager> manager, Clock::duration held) {
  // Whole seconds are compared, rounded down: 4900 ms counts as 4 and reboots, 9900 ms as 9 and
  // resets, 10000 ms is ignored. A negative hold is raised to zero and so reboots.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::max(held, Clock::duration::zero()));
  if (seconds < 5s) {
    log::info(kButtonManagerTarget, "Rebooting the system");
    if (auto r = co_await device::reboot_change(manager); !r) {
      log::warn(kButtonManagerTarget, "Error while rebooting: " + r.error().chain());
    }
  } else if (seconds < 10s) {
    log::info(kButtonManagerTarget, "Performing factory soft reset");
    if (auto r = co_await device::factory_reset_change(manager); !r) {
      log::warn(kButtonManagerTarget, "Error while factory soft reset: " + r.error().display());
    }
  } else {
    log::warn(kButtonManagerTarget, "Reset button pressed for more than 10 seconds, ignoring");
  }
}

}  // namespace

std::string_view to_string(ButtonKind) { return "Reset"; }

std::string to_string(const ButtonState& state) {
  const char* kind = state.kind == ButtonState::Kind::Pressed ? "Pressed" : "Released";
  return std::string(kind) + "(" + std::string(to_string(state.button)) + ")";
}

boost::asio::awaitable<void> button_manager_task(ButtonManager button_manager) {
  std::map<ButtonKind, ButtonStatus> status;
  status[ButtonKind::Reset] = ButtonStatus{false, button_manager.now()};

  auto stream = button_manager.driver->open_uevent_socket();
  if (!stream) throw std::runtime_error("BUG: Can't create button stream: " + stream.error().chain());

  while (auto item = co_await (*stream)->next()) {
    if (!*item) {
      log::info(kButtonManagerTarget, "New button event: Err(" + item->error().chain() + ")");
      log::warn(kButtonManagerTarget, "Error while reading button event: " + item->error().chain());
      // The status stays as it was, so a hold goes on across a read error.
      continue;
    }
    const ButtonState event = **item;
    log::info(kButtonManagerTarget, "New button event: Ok(" + to_string(event) + ")");
    ButtonStatus& current = status[event.button];
    const auto now = button_manager.now();
    if (event.kind == ButtonState::Kind::Pressed) {
      if (current.pressed) {
        log::warn(kButtonManagerTarget, "Button pressed without being released: " + std::string(to_string(event.button)));
      }
      // A second press overwrites the start time, so the hold is measured from the latest press.
      current = ButtonStatus{true, now};
      continue;
    }
    if (current.pressed) {
      co_await act_on_hold(button_manager.manager, now - current.since);
    } else {
      log::warn(kButtonManagerTarget, "Button released without being pressed: " + std::string(to_string(event.button)));
    }
    current = ButtonStatus{false, button_manager.now()};
  }
}

}  // namespace dalk::system
