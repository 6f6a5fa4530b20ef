#pragma once
// The strip's animations as pure functions of the phase within one cycle:
// each frame is computed from the phase alone, so a late frame shows the
// right position.

#include "dalk/led/types.hpp"

#include <array>
#include <chrono>
#include <cstdint>

namespace dalk::led {

inline constexpr std::size_t kLedCount = 10;
inline constexpr std::uint8_t kMaxBrightness = 31;  // the strip's 5-bit field

// One LED of a frame: its 5-bit brightness and its colour. Dark LEDs are
// brightness 0 and black.
struct Pixel {
  std::uint8_t brightness = 0;
  Rgb color;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
using Frame = std::array<Pixel, kLedCount>;

Frame dark_frame();

// The frame of `effect` at `phase` (0 <= phase < 1), lit LEDs at `brightness`.
Frame render_effect(const LedEffect& effect, float phase, std::uint8_t brightness);

// A channel scaled by a factor, applied squared: f * (f * c), in 0..255.
std::uint8_t scale_channel(float factor, std::uint8_t channel);

// SetBrightness's value as the 5-bit field: clamped to 0..1, times 31,
// truncated; NaN gives 0.
std::uint8_t brightness_level(float value);

// Where in its cycle an animation is after `elapsed`; 0 without a cycle.
float animation_phase(std::chrono::microseconds elapsed, std::uint64_t cycle_us);

// A cycle in whole microseconds (0 when it does not fit).
std::uint64_t cycle_micros(std::chrono::nanoseconds cycle);
// The frame timer's period: 2000 frames per cycle, at least 1 us.
std::chrono::microseconds frame_period(std::uint64_t cycle_us);

}  // namespace dalk::led
