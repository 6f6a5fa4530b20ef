/*
 * Turns raw evdev events into pointer events. Axis and touch values are only stored until a
 * SYN_REPORT closes the group, so a press carries the position of its own report; an axis that a
 * report leaves out keeps its last value.
 */
#include "dalk/openwrt/panel/touch_decoder.hpp"

#include <linux/input-event-codes.h>

namespace dalk::openwrt::panel {

void TouchDecoder::feed(std::uint16_t type, std::uint16_t code, std::int32_t value, std::vector<PointerEvent>& out) {
  if (type == EV_ABS && code == ABS_X) {
    touch_x_ = static_cast<float>(value);
  } else if (type == EV_ABS && code == ABS_Y) {
    touch_y_ = static_cast<float>(value);
  } else if (type == EV_KEY && code == BTN_TOUCH) {
    touch_down_ = value == 1;
  } else if (type == EV_SYN && code == SYN_REPORT) {
    // Every report moves first, even when nothing moved.
    out.push_back({PointerEvent::Kind::Moved, touch_x_, touch_y_});
    if (touch_down_ && !pointer_pressed_) {
      out.push_back({PointerEvent::Kind::Pressed, touch_x_, touch_y_});
      pointer_pressed_ = true;
    } else if (!touch_down_ && pointer_pressed_) {
      out.push_back({PointerEvent::Kind::Released, touch_x_, touch_y_});
      pointer_pressed_ = false;
    }
  }
}

// Ends an open press at the last known position without waiting for a report; with nothing pressed
// it adds no event.
void TouchDecoder::lift(std::vector<PointerEvent>& out) {
  touch_down_ = false;
  if (!pointer_pressed_) return;
  out.push_back({PointerEvent::Kind::Released, touch_x_, touch_y_});
  pointer_pressed_ = false;
}

}  // namespace dalk::openwrt::panel
