/*
 * Copies a damaged rectangle of a frame into a target buffer, turned clockwise by quarter turns
 * and converted to the target's pixel format. rotate_into() clips the rectangle to the frame, maps
 * it to target coordinates and clips again to the target; write_lines() then fills the target line
 * by line.
 */
#include "dalk/openwrt/panel/pixel_rotation.hpp"

#include <algorithm>
#include <cstddef>

namespace dalk::openwrt::panel {

namespace {

// Each target line is one walk through the frame: a start pixel and a step.
template <typename Out, typename Convert>
void write_lines(const SourceFrame& frame, int rotation, const TargetBuffer& target, int bx0, int bx1, int by0,
                 int by1, Convert convert) {
  const std::ptrdiff_t stride = frame.stride;
  const int w = frame.width;
  const int h = frame.height;
  for (int by = by0; by < by1; ++by) {
    const std::uint32_t* start = nullptr;
    std::ptrdiff_t step = 0;
    switch (rotation) {
      case 0: start = frame.pixels + by * stride; step = 1; break;
      case 1: start = frame.pixels + (h - 1) * stride + by; step = -stride; break;
      case 2: start = frame.pixels + (h - 1 - by) * stride + (w - 1); step = -1; break;
      default: start = frame.pixels + (w - 1 - by); step = stride; break;
    }
    const std::uint32_t* in = start + bx0 * step;
    // The pitch is in bytes, so the line is found on the byte pointer before the cast; bx0 then
    // counts output pixels.
    Out* out = reinterpret_cast<Out*>(target.pixels + static_cast<std::ptrdiff_t>(by) * target.pitch) + bx0;
    for (int bx = bx0; bx < bx1; ++bx, in += step) *out++ = convert(*in);
  }
}

}  // namespace

void rotate_into(const SourceFrame& frame, const FrameRect& damage, int rotation, const TargetBuffer& target) {
  rotation &= 3;
  const int w = frame.width;
  const int h = frame.height;
  const int x0 = std::max(0, damage.x);
  const int y0 = std::max(0, damage.y);
  const int x1 = std::min(w, damage.x + damage.width);
  const int y1 = std::min(h, damage.y + damage.height);
  if (x0 >= x1 || y0 >= y1) return;

  // The damaged rectangle in target coordinates.
  int bx0 = x0, bx1 = x1, by0 = y0, by1 = y1;
  switch (rotation) {
    case 1: bx0 = h - y1; bx1 = h - y0; by0 = x0; by1 = x1; break;
    case 2: bx0 = w - x1; bx1 = w - x0; by0 = h - y1; by1 = h - y0; break;
    case 3: bx0 = y0; bx1 = y1; by0 = w - x1; by1 = w - x0; break;
    default: break;
  }
  // Only the upper ends need clipping, as the mapped lower ends cannot be negative.
  bx1 = std::min(bx1, target.width);
  by1 = std::min(by1, target.height);
  if (bx0 >= bx1 || by0 >= by1) return;

  if (target.format == PixelFormat::Rgb565) {
    write_lines<std::uint16_t>(frame, rotation, target, bx0, bx1, by0, by1, to_rgb565);
  } else {
    write_lines<std::uint32_t>(frame, rotation, target, bx0, bx1, by0, by1,
                               [](std::uint32_t p) { return p | 0xFF000000u; });
  }
}

}  // namespace dalk::openwrt::panel
