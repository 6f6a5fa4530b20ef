/*
 * Checks the pictures of the effects at chosen phases, then the helpers for brightness, phase and
 * frame period. The functions are called directly with a phase or a duration, so no clock or
 * device is involved. The expected colours are worked out by hand: a factor is squared, multiplied
 * with the colour and cut down to a whole number, so half strength of 255 is 63 and not 64.
 */
#include "dalk/led/effects.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace dalk::led {
namespace {

using namespace std::chrono_literals;

constexpr Rgb kBlue{107, 80, 255};
constexpr std::uint8_t kFull = kMaxBrightness;

Pixel px(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Pixel{kFull, Rgb{r, g, b}}; }
const Pixel kDark{};

TEST(LedEffects, KnightRiderAtTheStart) {
  const Frame f = render_effect(LedEffect{EffectKind::KnightRider, kBlue}, 0.0f, kFull);
  EXPECT_EQ(f[0], px(107, 80, 255));
  EXPECT_EQ(f[1], px(107, 80, 255));
  // Factor 0.75 squared is 0.5625: 107 gives 60, 80 gives 45 and 255 gives 143.
  EXPECT_EQ(f[2], px(60, 45, 143));
  // The LEDs far from the spot keep a faint glow, unlike in Chase, where they are dark.
  for (int i = 5; i < 10; ++i) EXPECT_EQ(f[i], px(1, 0, 2)) << i;
}

TEST(LedEffects, SweepGoesOutAndBack) {
  // Chase: the spot is at 9 at half a cycle, back at 8 a little later.
  const LedEffect chase{EffectKind::Chase, Rgb{200, 200, 200}};
  const Frame half = render_effect(chase, 0.5f, kFull);
  EXPECT_EQ(half[9], px(200, 200, 200));
  // 200 times 0.0625 is 12.5, cut to 12. One LED further the factor reaches 0.
  EXPECT_EQ(half[6], px(12, 12, 12));  // d = 3: factor 0.25, squared
  EXPECT_EQ(half[5], kDark);
  const Frame back = render_effect(chase, 0.55f, kFull);
  EXPECT_EQ(back[8], px(200, 200, 200));
}

TEST(LedEffects, ScanWindowEntersAndLeaves) {
  const LedEffect scan{EffectKind::Scan, Rgb{255, 255, 255}};
  // Step 12 (the last): only LED 9, full.
  const Frame last = render_effect(scan, 12.5f / 13.0f, kFull);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(last[i], kDark) << i;
  EXPECT_EQ(last[9], px(255, 255, 255));
  // Step 4 halfway: LED 4 fading in, 3 full, 2 fading out.
  const Frame mid = render_effect(scan, 4.5f / 13.0f, kFull);
  // Halfway through the step the factor is 0.5, squared 0.25: 255 gives 63.
  EXPECT_EQ(mid[4], px(63, 63, 63));
  EXPECT_EQ(mid[3], px(255, 255, 255));
  EXPECT_EQ(mid[2], px(63, 63, 63));
  EXPECT_EQ(mid[1], kDark);
  EXPECT_EQ(mid[5], kDark);
}

TEST(LedEffects, SnakeWrapsAround) {
  const LedEffect snake{EffectKind::Snake, Rgb{255, 0, 0}};
  // Ten LEDs times 0.95 is 9.5, hence head 9 and q 0.5; the two LEDs ahead wrap round to 0 and 1.
  const Frame f = render_effect(snake, 0.95f, kFull);  // head 9, q 0.5
  EXPECT_EQ(f[9], px(63, 0, 0));   // rear: 1 - q
  EXPECT_EQ(f[0], px(255, 0, 0));  // middle
  // q * q is 0.25, squared 0.0625: 255 gives 15.
  EXPECT_EQ(f[1], px(15, 0, 0));   // front: (q * q) squared
  for (int i = 2; i < 9; ++i) EXPECT_EQ(f[i], kDark) << i;
}

TEST(LedEffects, BreatheAndSolid) {
  const Frame still = render_effect(LedEffect{EffectKind::Breathe, Rgb{255, 255, 255}}, 0.0f, kFull);
  // A breath starts halfway up, not dark: 0.5 squared is a quarter of 255. The top comes a quarter
  // of a cycle later.
  EXPECT_EQ(still[3], px(63, 63, 63));
  const Frame top = render_effect(LedEffect{EffectKind::Breathe, Rgb{255, 0, 0}}, 0.25f, kFull);
  EXPECT_EQ(top[0], px(255, 0, 0));
  const Frame solid = render_effect(LedEffect{EffectKind::Solid, Rgb{0, 255, 0}}, 0.7f, 10);
  // Brightness travels beside the colour and doesn't scale it, and the phase has no effect on
  // Solid.
  for (const Pixel& p : solid) EXPECT_EQ(p, (Pixel{10, Rgb{0, 255, 0}}));
  EXPECT_EQ(render_effect(LedEffect{}, 0.3f, kFull), dark_frame());
}

TEST(LedEffects, BrightnessPhaseAndPeriod) {
  // 0.5 of 31 is 15.5, cut to 15. Values outside 0 to 1 are clamped, and NaN gives 0.
  EXPECT_EQ(brightness_level(0.5f), 15);
  EXPECT_EQ(brightness_level(1.0f), 31);
  EXPECT_EQ(brightness_level(2.0f), 31);
  EXPECT_EQ(brightness_level(-1.0f), 0);
  EXPECT_EQ(brightness_level(std::nanf("")), 0);
  // Two and a half cycles have passed, so only the half remains; a cycle of 0 gives phase 0, with
  // no division by zero.
  EXPECT_EQ(animation_phase(2'500'000us, 1'000'000), 0.5f);
  EXPECT_EQ(animation_phase(2'500'000us, 0), 0.0f);
  // A cycle is split into 2000 frames: 1 s gives 500 us and 4 s gives 2 ms. The period for a cycle
  // of 0 is 1 us, so it is never zero.
  EXPECT_EQ(frame_period(cycle_micros(1s)), 500us);
  EXPECT_EQ(frame_period(cycle_micros(4s)), 2ms);
  EXPECT_EQ(frame_period(cycle_micros(0s)), 1us);
}

}  // namespace
}  // namespace dalk::led
