#pragma once
// Turns the reports of a single-touch evdev device into pointer events: each
// SYN_REPORT moves the pointer to the last ABS_X/ABS_Y position, then
// presses or releases the primary button when BTN_TOUCH changed. The axes
// are taken as they come: the controller reports window coordinates.

#include <cstdint>
#include <vector>

namespace dalk::openwrt::panel {

struct PointerEvent {
  enum class Kind { Moved, Pressed, Released };
  Kind kind;
  float x;
  float y;
  bool operator==(const PointerEvent&) const = default;
};

class TouchDecoder {
 public:
  // One input event; appends what a completed report dispatches to `out`.
  void feed(std::uint16_t type, std::uint16_t code, std::int32_t value, std::vector<PointerEvent>& out);
  // The device went away: a press still held is released at the last
  // position, as if the finger had lifted there.
  void lift(std::vector<PointerEvent>& out);

 private:
  float touch_x_ = 0.0F;
  float touch_y_ = 0.0F;
  bool touch_down_ = false;
  bool pointer_pressed_ = false;
};

}  // namespace dalk::openwrt::panel
