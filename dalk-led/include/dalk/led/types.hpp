#pragma once
// The messages of the LED strip: the events the daemon sends to the LED
// engine and the commands the engine sends to the strip driver.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalk::led {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class EffectKind : std::uint8_t { None, Chase, KnightRider, Scan, Snake, Breathe, Solid };

// What the strip shows; the colour is unused for None.
struct LedEffect {
  EffectKind kind = EffectKind::None;
  Rgb color;
  friend bool operator==(const LedEffect&, const LedEffect&) = default;
};

// Absent length: persistent, until another effect replaces it. Present:
// shown for that long after it reaches the strip, then the last persistent
// effect comes back.
struct LedEffectDuration {
  std::optional<std::chrono::nanoseconds> temporary;
  static LedEffectDuration persistent() { return {}; }
  static LedEffectDuration temporary_for(std::chrono::nanoseconds d) { return {d}; }
  friend bool operator==(const LedEffectDuration&, const LedEffectDuration&) = default;
};

struct LedCommand {
  enum class Kind : std::uint8_t { Disable, Enable, SetBrightness, SetEffect };
  Kind kind = Kind::Disable;
  float brightness = 0;  // SetBrightness: 0.0 to 1.0
  // SetEffect: the effect, how long it lasts and one animation cycle.
  LedEffect effect;
  LedEffectDuration duration;
  std::chrono::nanoseconds cycle{0};

  static LedCommand disable() { return of(Kind::Disable); }
  static LedCommand enable() { return of(Kind::Enable); }
  static LedCommand set_brightness(float v) {
    LedCommand c = of(Kind::SetBrightness);
    c.brightness = v;
    return c;
  }
  static LedCommand set_effect(LedEffect e, LedEffectDuration d, std::chrono::nanoseconds cycle) {
    LedCommand c = of(Kind::SetEffect);
    c.effect = e;
    c.duration = d;
    c.cycle = cycle;
    return c;
  }
  static LedCommand of(Kind kind) {
    LedCommand c;
    c.kind = kind;
    return c;
  }
  friend bool operator==(const LedCommand&, const LedCommand&) = default;
};

enum class LedEvent : std::uint8_t {
  DeviceInitializing,
  DeviceReady,
  WifiConnecting,
  WifiConnected,
  WifiNone,
  WifiError,
  WifiScan,
  WifiScanEnded,
  PriceUp,
  PriceUpEnded,
  PriceDown,
  PriceDownEnded,
  ClockAlarm,
  ClockAlarmEnded,
  DownloadOrUpgradeStarted,
  DownloadOrUpgradeSuccess,
  DownloadOrUpgradeError,
  Disable,
  Enable,
  PreviewScene,
  PreviewSceneEnded,
};
inline constexpr std::size_t kLedEventCount = 21;

// The user's LED setting.
enum class LedState : std::uint8_t { Enabled, Disabled };

// Log texts: "WifiConnected", "Rgb { r: 1, g: 2, b: 3 }", "Solid(Rgb { ... })",
// "Temporary(2s)", "SetEffect(Breathe(Rgb { ... }), Persistent, 4s)".
std::string_view to_string(LedEvent event);
std::string_view to_string(LedState state);
std::string to_string(const Rgb& rgb);
std::string to_string(const LedEffect& effect);
std::string to_string(const LedEffectDuration& duration);
std::string to_string(const LedCommand& command);
// Durations in their short form: "1s", "1.5s", "500ms", "0ns".
std::string duration_text(std::chrono::nanoseconds d);

}  // namespace dalk::led
