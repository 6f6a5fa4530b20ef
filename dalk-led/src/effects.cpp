/*
 * Computes what the LEDs show at one moment of an animation. render_effect picks the effect; the
 * moving ones turn the phase into a position and derive factors from the distance to it, which lit
 * applies to the colour through scale_channel. Factors dim the colour only, and the 5-bit
 * brightness passes through unchanged. No state is kept here: elapsed time becomes a phase in
 * animation_phase.
 */
#include "dalk/led/effects.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace dalk::led {

namespace {

constexpr int kLeds = static_cast<int>(kLedCount);

// A float to int16 as a saturating cast does it: NaN gives 0.
int saturating_i16(float v) {
  if (std::isnan(v)) return 0;
  // The limits are tested before the cast because converting an out-of-range float to an integer
  // is undefined in C++.
  if (v <= static_cast<float>(std::numeric_limits<std::int16_t>::min())) return std::numeric_limits<std::int16_t>::min();
  if (v >= static_cast<float>(std::numeric_limits<std::int16_t>::max())) return std::numeric_limits<std::int16_t>::max();
  return static_cast<int>(v);
}

unsigned saturating_u16(float v) {
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<unsigned>(v);
}

Pixel lit(Rgb color, float factor, std::uint8_t brightness) {
  return Pixel{brightness, Rgb{scale_channel(factor, color.r), scale_channel(factor, color.g),
                               scale_channel(factor, color.b)}};
}

// 0, 1, ... 9 over the first half of the cycle and back over the second.
int sweep_position(float phase) {
  // Phase 0.25 gives x = 4.5 and LED 4; phase 0.75 gives 13.5, mirrored to 4.5, so LED 4 again.
  float x = 18.0f * (phase - std::trunc(phase));
  if (x > 9.0f) x = 18.0f - x;
  return saturating_i16(std::floor(x));
}

Frame chase(Rgb color, float phase, std::uint8_t brightness) {
  Frame frame = dark_frame();
  const int position = sweep_position(phase);
  for (int i = 0; i < kLeds; ++i) {
    const int d = std::abs(i - position);
    // Factors run 1, 0.75, 0.5, 0.25 on both sides; squared, a channel of 200 becomes 200, 112,
    // 50, 12.
    if (d <= 3) frame[i] = lit(color, 1.0f - static_cast<float>(d) / 4.0f, brightness);
  }
  return frame;
}

Frame knight_rider(Rgb color, float phase, std::uint8_t brightness) {
  Frame frame{};
  const int position = sweep_position(phase);
  for (int i = 0; i < kLeds; ++i) {
    const int d = std::abs(i - position);
    float factor = 0.1f;
    if (d <= 1) {
      factor = 1.0f;
    } else if (d <= 5) {
      // Distance 5 would come out at 0; the floor keeps it level with the LEDs further out, where
      // a channel of 200 shows as 2.
      factor = std::max(1.0f - static_cast<float>(d - 1) / 4.0f, 0.1f);
    }
    frame[i] = lit(color, factor, brightness);
  }
  return frame;
}

Frame scan(Rgb color, float phase, std::uint8_t brightness) {
  Frame frame = dark_frame();
  const float s = 13.0f * phase;
  // LED k fades in by q while k - 2 fades out. Phase 0.5 gives s = 6.5: LEDs 4, 5 and 6 get 0.5, 1
  // and 0.5.
  const int k = static_cast<int>(saturating_u16(s) % 13);
  const float q = s - static_cast<float>(k);
  const int first = std::min(std::max(k - 2, 0), 9);
  const int last = std::min(k, 9);
  for (int i = first; i <= last; ++i) {
    float factor = 1.0f;
    if (i == k) {
      factor = q;
    } else if (k - i == 2) {
      factor = 1.0f - q;
    }
    frame[i] = lit(color, factor, brightness);
  }
  return frame;
}

Frame snake(Rgb color, float phase, std::uint8_t brightness) {
  Frame frame = dark_frame();
  const float s = 10.0f * phase;
  const int head = saturating_i16(std::floor(s));
  const float q = s - static_cast<float>(head);
  for (int i = 0; i < kLeds; ++i) {
    // Distance ahead of the head around the ring, kept in 0..9. At phase 0.95 the head is 9 and q
    // 0.5: LED 9 gets 0.5, LED 0 is full and LED 1 gets 0.25.
    const int m = (((i - head + 20) % kLeds) + kLeds) % kLeds;
    if (m == 0) {
      frame[i] = lit(color, 1.0f - q, brightness);
    } else if (m == 1) {
      frame[i] = lit(color, 1.0f, brightness);
    } else if (m == 2) {
      frame[i] = lit(color, q * q, brightness);
    }
  }
  return frame;
}

}  // namespace

Frame dark_frame() { return Frame{}; }

std::uint8_t scale_channel(float factor, std::uint8_t channel) {
  const float v = factor * (factor * static_cast<float>(channel));
  // Written as a negation so that NaN gives 0 too.
  if (!(v > 0.0f)) return 0;
  return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

Frame render_effect(const LedEffect& effect, float phase, std::uint8_t brightness) {
  switch (effect.kind) {
    case EffectKind::None: return dark_frame();
    case EffectKind::Solid: {
      Frame frame;
      frame.fill(Pixel{brightness, effect.color});
      return frame;
    }
    case EffectKind::Breathe: {
      const float factor = 0.5f + 0.5f * std::sin(2.0f * 3.1415927f * phase);
      Frame frame;
      frame.fill(lit(effect.color, factor, brightness));
      return frame;
    }
    case EffectKind::Chase: return chase(effect.color, phase, brightness);
    case EffectKind::KnightRider: return knight_rider(effect.color, phase, brightness);
    case EffectKind::Scan: return scan(effect.color, phase, brightness);
    case EffectKind::Snake: return snake(effect.color, phase, brightness);
  }
  return dark_frame();
}

std::uint8_t brightness_level(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * static_cast<float>(kMaxBrightness));
}

float animation_phase(std::chrono::microseconds elapsed, std::uint64_t cycle_us) {
  if (cycle_us == 0) return 0.0f;
  const auto us = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  // The remainder is taken in integers, so precision does not fade as elapsed grows: 5 s into a 4
  // s cycle gives 0.25.
  return static_cast<float>(static_cast<double>(us % cycle_us) / static_cast<double>(cycle_us));
}

std::uint64_t cycle_micros(std::chrono::nanoseconds cycle) {
  return cycle.count() <= 0 ? 0 : static_cast<std::uint64_t>(cycle.count()) / 1000;
}

std::chrono::microseconds frame_period(std::uint64_t cycle_us) {
  // A 4 s cycle gives 2000 us; a cycle of 0 gives 1, so the period is never zero.
  const std::uint64_t period = cycle_us / 2000;
  return std::chrono::microseconds(period == 0 ? 1 : static_cast<std::int64_t>(period));
}

}  // namespace dalk::led
