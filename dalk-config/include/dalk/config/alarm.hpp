#pragma once
// Alarm records as the configuration stores them.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dalk/config/notation.hpp"
#include "dalk/config/settings.hpp"

namespace dalk::config {

enum class SnoozeLimit : std::uint8_t { Forever, Three, Five };
enum class SnoozeDuration : std::uint8_t { FiveMinutes, TenMinutes, FifteenMinutes, ThirtyMinutes };
enum class Sound : std::uint8_t {
  GreenCandleMorning,
  KeepCalmAndDca,
  KeepCalmAndDcaV2,
  HashrateMelody,
  TickTockNextBlock,
  OgStyleWakingUp,
  SonarPriceAlert,
  SubtlePriceAlert,
  PriceUp,
  PriceDown,
  Confirmation,
  ErrorSound,
};

// Length of one snooze in seconds.
constexpr std::uint32_t snooze_seconds(SnoozeDuration d) {
  constexpr std::uint32_t kSeconds[] = {300, 600, 900, 1800};
  return kSeconds[static_cast<std::size_t>(d)];
}

struct SnoozeOptions {
  SnoozeLimit limit = SnoozeLimit::Forever;
  SnoozeDuration duration = SnoozeDuration::FiveMinutes;
  friend bool operator==(const SnoozeOptions&, const SnoozeOptions&) = default;
};

struct AlarmData {
  std::string id;
  bool enabled = true;
  std::string name;
  TimeOfDay time;
  // Repeat days; empty for a one-time alarm. Ordered Monday to Sunday.
  std::set<Weekday> repeat;
  std::optional<Sound> sound;                  // none: rings silently
  std::optional<SnoozeOptions> snooze_options;  // none: cannot be snoozed
  friend bool operator==(const AlarmData&, const AlarmData&) = default;
};

std::string_view text_of(SnoozeLimit v);
std::string_view text_of(SnoozeDuration v);
std::string_view text_of(Sound v);

}  // namespace dalk::config
