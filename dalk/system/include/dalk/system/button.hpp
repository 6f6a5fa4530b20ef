#pragma once
// The reset button: its events, the driver that yields them and the task
// that turns a hold into a reboot (under 5 s) or a factory soft reset
// (5 s up to 10 s); longer holds are ignored.

#include "dalk/shared/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace dalk::device {
class DeviceManager;
}

namespace dalk::system {

enum class ButtonKind : std::uint8_t { Reset };

struct ButtonState {
  enum class Kind : std::uint8_t { Pressed, Released };
  Kind kind;
  ButtonKind button;
  friend bool operator==(const ButtonState&, const ButtonState&) = default;
};

// "Pressed(Reset)".
std::string to_string(const ButtonState& state);
std::string_view to_string(ButtonKind kind);

// The button events of an open source, in order.
class ButtonEventStream {
 public:
  virtual ~ButtonEventStream() = default;
  // The next event or error; std::nullopt once the stream has ended.
  virtual boost::asio::awaitable<std::optional<Result<ButtonState>>> next() = 0;
};

class ButtonDriver {
 public:
  virtual ~ButtonDriver() = default;
  // Opens the stream; the system error when that fails.
  virtual Result<std::unique_ptr<ButtonEventStream>> open_uevent_socket() = 0;
};

// What the button task runs with. `now` is the steady clock.
struct ButtonManager {
  using Clock = std::chrono::steady_clock;
  std::shared_ptr<ButtonDriver> driver;
  std::shared_ptr<device::DeviceManager> manager;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// Runs until the stream ends. A stream that cannot be opened is an internal
// error: "BUG: Can't create button stream: <error>" is thrown (the task's
// failure report logs it); the rest of the daemon runs on.
boost::asio::awaitable<void> button_manager_task(ButtonManager button_manager);

}  // namespace dalk::system
