/*
 * Makes the text forms of the LED types, as they appear in log lines. A command's text is put
 * together from the texts of its effect and duration, which in turn use those of the colour and of
 * a plain time span. Names come from tables indexed by the enum's value, so the order of the
 * tables has to match the order of the enumerators.
 */
#include "dalk/led/types.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace dalk::led {

namespace {

// Adding an event means adding its name at the same position. A list that is too short still
// compiles and leaves empty names at the end.
constexpr std::array<std::string_view, kLedEventCount> kEventNames{
    "DeviceInitializing", "DeviceReady",     "WifiConnecting",     "WifiConnected",
    "WifiNone",           "WifiError",       "WifiScan",           "WifiScanEnded",
    "PriceUp",            "PriceUpEnded",    "PriceDown",          "PriceDownEnded",
    "ClockAlarm",         "ClockAlarmEnded", "DownloadOrUpgradeStarted", "DownloadOrUpgradeSuccess",
    "DownloadOrUpgradeError", "Disable",     "Enable",             "PreviewScene",
    "PreviewSceneEnded",
};

constexpr std::array<std::string_view, 7> kEffectNames{"None",  "Chase",   "KnightRider", "Scan",
                                                       "Snake", "Breathe", "Solid"};

// Shortest form that reads back, always with a decimal point: 0.5, 1.0.
std::string float_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", v);
  // fmt writes 1.0f as "1", which becomes "1.0"; a text with an exponent, such as "1e-07", stays
  // as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// "1.5" from 1 and 500000000 of 1e9: the fraction without trailing zeros.
std::string with_fraction(std::uint64_t whole, std::uint64_t part, std::uint64_t unit, std::string_view suffix) {
  std::string text = std::to_string(whole);
  if (part != 0) {
    // Adding the unit puts a 1 in front that keeps the leading zeros: 5000000 of 1e9 gives
    // "1005000000", then "005000000", and finally "005".
    std::string digits = std::to_string(part + unit).substr(1);  // zero-padded
    // part isn't 0 here, so there is always a digit to stop at.
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + std::string(suffix);
}

}  // namespace

// at() throws for a value beyond the table, where plain indexing would read past its end.
std::string_view to_string(LedEvent event) { return kEventNames.at(static_cast<std::size_t>(event)); }

std::string_view to_string(LedState state) { return state == LedState::Enabled ? "Enabled" : "Disabled"; }

std::string to_string(const Rgb& rgb) { return fmt::format("Rgb {{ r: {}, g: {}, b: {} }}", rgb.r, rgb.g, rgb.b); }

std::string to_string(const LedEffect& effect) {
  const std::string_view name = kEffectNames.at(static_cast<std::size_t>(effect.kind));
  // None shows no colour, so none is printed.
  if (effect.kind == EffectKind::None) return std::string(name);
  return fmt::format("{}({})", name, to_string(effect.color));
}

std::string to_string(const LedEffectDuration& duration) {
  if (!duration.temporary) return "Persistent";
  return "Temporary(" + duration_text(*duration.temporary) + ")";
}

std::string to_string(const LedCommand& command) {
  switch (command.kind) {
    case LedCommand::Kind::Disable: return "Disable";
    case LedCommand::Kind::Enable: return "Enable";
    case LedCommand::Kind::SetBrightness: return "SetBrightness(" + float_text(command.brightness) + ")";
    case LedCommand::Kind::SetEffect: break;
  }
  return fmt::format("SetEffect({}, {}, {})", to_string(command.effect), to_string(command.duration),
                     duration_text(command.cycle));
}

std::string duration_text(std::chrono::nanoseconds d) {
  // A negative span is shown as "0ns"; cast directly it would become a huge unsigned number.
  const auto ns = static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count());
  // The largest unit that gives a whole part of at least 1 is used: 1500 ms prints as "1.5s",
  // 999999 ns as "999.999µs".
  if (ns >= 1'000'000'000) return with_fraction(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return with_fraction(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return with_fraction(ns / 1'000, ns % 1'000, 1'000, "µs");
  return std::to_string(ns) + "ns";
}

}  // namespace dalk::led
