/*
 * Checks the rotation against a small frame in which each pixel has its own colour, so a misplaced
 * pixel shows up as a wrong value. Both the frame and the targets have padded lines with marker
 * contents, which reveals reads or writes that confuse width with line length. The tests cover
 * full turns, the RGB565 conversion, partial damage and clipping.
 */
#include "dalk/openwrt/panel/pixel_rotation.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dalk::openwrt::panel {
namespace {

// A 4 x 3 frame with a distinct colour per pixel, lines padded to 6 pixels.
constexpr int kW = 4, kH = 3, kStride = 6;
// Column, line and their sum go into red, green and blue: pixel (3, 2) is 0xFFC0A005. The steps
// are large enough to stay distinct in RGB565, and the top byte is already set, so an XRGB8888
// copy compares equal.
std::uint32_t colour(int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>((x * 0x40) << 16 | (y * 0x50) << 8 | (x + y)); }

std::vector<std::uint32_t> pattern() {
  // The padding keeps a value that no pixel has, so reading past a line's end gives a mismatch.
  std::vector<std::uint32_t> p(kStride * kH, 0xDEADBEEF);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p[y * kStride + x] = colour(x, y);
  return p;
}

// A target with padded lines, filled with a sentinel byte.
struct Target {
  // The pitch has 8 bytes more than the pixels need. The bytes are sized from it, so pitch must
  // stay declared before bytes.
  Target(int w, int h, PixelFormat f)
      : width(w), height(h), format(f), pitch(w * static_cast<int>(bytes_per_pixel(f)) + 8),
        bytes(static_cast<std::size_t>(pitch * h), std::byte{0x5A}) {}
  TargetBuffer buffer() { return {bytes.data(), width, height, pitch, format}; }
  std::uint32_t at(int x, int y) const {
    const std::byte* p = bytes.data() + y * pitch + x * static_cast<int>(bytes_per_pixel(format));
    if (format == PixelFormat::Rgb565) {
      std::uint16_t v;
      // Copied out of the byte array, which avoids reading it through a pointer of another type.
      std::memcpy(&v, p, 2);
      return v;
    }
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  // Looks at the first two bytes of a pixel. With x equal to the width it looks at the line's
  // padding instead.
  bool untouched(int x, int y) const {
    const std::byte* p = bytes.data() + y * pitch + x * static_cast<int>(bytes_per_pixel(format));
    return p[0] == std::byte{0x5A} && p[1] == std::byte{0x5A};
  }
  int width, height;
  PixelFormat format;
  int pitch;
  std::vector<std::byte> bytes;
};

// The expected places are written out as formulas, apart from the code's own line walk. For a
// quarter turn, pixel (0, 0) of the 4 x 3 frame lands at (2, 0) in a 3 x 4 target.
TEST(PixelRotationTest, QuarterTurnsPlaceEveryPixel) {
  const auto frame = pattern();
  const SourceFrame source{frame.data(), kW, kH, kStride};
  // Where frame pixel (x, y) lands for each rotation (clockwise).
  struct Case {
    int rotation, tw, th;
    int (*bx)(int x, int y);
    int (*by)(int x, int y);
  };
  const Case cases[] = {
      {0, kW, kH, [](int x, int) { return x; }, [](int, int y) { return y; }},
      {1, kH, kW, [](int, int y) { return kH - 1 - y; }, [](int x, int) { return x; }},
      {2, kW, kH, [](int x, int) { return kW - 1 - x; }, [](int, int y) { return kH - 1 - y; }},
      {3, kH, kW, [](int, int y) { return y; }, [](int x, int) { return kW - 1 - x; }},
  };
  for (const auto& c : cases) {
    for (PixelFormat format : {PixelFormat::Xrgb8888, PixelFormat::Rgb565}) {
      Target t(c.tw, c.th, format);
      rotate_into(source, {0, 0, kW, kH}, c.rotation, t.buffer());
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          const std::uint32_t want = format == PixelFormat::Rgb565 ? to_rgb565(colour(x, y)) : colour(x, y);
          EXPECT_EQ(t.at(c.bx(x, y), c.by(x, y)), want) << "rotation " << c.rotation << " pixel " << x << "," << y;
        }
      }
      // The padding at the end of each target line is left alone.
      for (int by = 0; by < c.th; ++by) EXPECT_TRUE(t.untouched(c.tw, by));
    }
  }
}

TEST(PixelRotationTest, TwoSeventyDegreesPutsTheTopLeftAtTheBottomLeft) {
  const auto frame = pattern();
  Target t(kH, kW, PixelFormat::Xrgb8888);
  rotate_into({frame.data(), kW, kH, kStride}, {0, 0, kW, kH}, 3, t.buffer());
  EXPECT_EQ(t.at(0, kW - 1), colour(0, 0));
  EXPECT_EQ(t.at(0, 0), colour(kW - 1, 0));
  EXPECT_EQ(t.at(kH - 1, 0), colour(kW - 1, kH - 1));
}

// Red and blue keep five bits and green six: 0x808080 gives 0x8000 + 0x0400 + 0x0010 = 0x8410. In
// 0x070307 each channel lies below its lowest kept bit, so the result is 0. The last case shows
// that the top byte is ignored.
TEST(PixelRotationTest, Rgb565KeepsTheTopBitsOfEachChannel) {
  const std::pair<std::uint32_t, std::uint16_t> cases[] = {
      {0xFF000000, 0x0000}, {0xFFFFFFFF, 0xFFFF}, {0xFFFF0000, 0xF800}, {0xFF00FF00, 0x07E0},
      {0xFF0000FF, 0x001F}, {0xFF808080, 0x8410}, {0xFF070307, 0x0000}, {0x00FF0000, 0xF800},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_rgb565(in), out) << std::hex << in;
}

TEST(PixelRotationTest, OnlyTheDamagedRectangleIsWritten) {
  const auto frame = pattern();
  Target t(kH, kW, PixelFormat::Rgb565);
  // Frame column 1, lines 1 and 2: target line kW - 2, columns 1 and 2.
  rotate_into({frame.data(), kW, kH, kStride}, {1, 1, 1, 5}, 3, t.buffer());
  for (int by = 0; by < kW; ++by) {
    for (int bx = 0; bx < kH; ++bx) {
      if (by == kW - 2 && bx >= 1) {
        EXPECT_EQ(t.at(bx, by), to_rgb565(colour(1, bx)));
      } else {
        EXPECT_TRUE(t.untouched(bx, by)) << bx << "," << by;
      }
    }
  }
}

// The damage reaches beyond the frame on all sides and is first cut to 4 x 3; turned, it would
// fill 3 x 4, of which the target takes the top left 2 x 2.
TEST(PixelRotationTest, AFrameLargerThanTheTargetIsClipped) {
  const auto frame = pattern();
  Target t(2, 2, PixelFormat::Xrgb8888);
  rotate_into({frame.data(), kW, kH, kStride}, {-5, -5, 100, 100}, 3, t.buffer());
  EXPECT_EQ(t.at(0, 0), colour(kW - 1, 0));
  EXPECT_EQ(t.at(1, 1), colour(kW - 2, 1));
  // Column 2 is the padding of the first line, where an unclipped third pixel would have landed.
  EXPECT_TRUE(t.untouched(2, 0));
  // Nothing at all for an empty damage.
  Target empty(kH, kW, PixelFormat::Xrgb8888);
  rotate_into({frame.data(), kW, kH, kStride}, {2, 2, 0, 4}, 3, empty.buffer());
  EXPECT_TRUE(empty.untouched(0, 0));
}

}  // namespace
}  // namespace dalk::openwrt::panel
