#pragma once
// Turns a rendered landscape frame (32-bit xRGB pixels, as Qt's
// ARGB32_Premultiplied image holds them on an opaque scene) into the
// panel's buffer, rotated clockwise and converted to the buffer's format.

#include <cstddef>
#include <cstdint>

namespace dalk::openwrt::panel {

enum class PixelFormat {
  Rgb565,    // 16 bits: red in the top 5, green the middle 6, blue the low 5
  Xrgb8888,  // 32 bits: the frame's pixel, unused top byte
};

inline constexpr std::uint32_t bytes_per_pixel(PixelFormat format) {
  return format == PixelFormat::Rgb565 ? 2 : 4;
}

inline constexpr std::uint16_t to_rgb565(std::uint32_t xrgb) {
  return static_cast<std::uint16_t>(((xrgb >> 8) & 0xF800) | ((xrgb >> 5) & 0x07E0) | ((xrgb >> 3) & 0x001F));
}

struct SourceFrame {
  const std::uint32_t* pixels;
  int width;
  int height;
  int stride;  // pixels per line
};

struct TargetBuffer {
  std::byte* pixels;
  int width;
  int height;
  int pitch;  // bytes per line
  PixelFormat format;
};

struct FrameRect {
  int x, y, width, height;
};

// Rotation by quarter turns, clockwise: 0 none, 1 by 90, 2 by 180, 3 by 270
// degrees. With 1 and 3 the frame's width runs down the target. Writes only
// the target pixels that `damage` (frame coordinates) covers; the parts of
// the frame that fall outside the target are left out.
void rotate_into(const SourceFrame& frame, const FrameRect& damage, int rotation, const TargetBuffer& target);

}  // namespace dalk::openwrt::panel
