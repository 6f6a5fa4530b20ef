#pragma once
// Value notations of the configuration document that JSON has no type for:
// durations as compact text ("1h 30m"), times of day as HH:MM:SS and UTC
// date-times as RFC 3339 text.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "dalk/shared/error.hpp"

namespace dalk::config {

// Whole seconds plus nanoseconds below one second.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  static constexpr Duration from_seconds(std::uint64_t s) { return Duration{s, 0}; }
  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};

// "1year 2months 3days 4h 5m 6s 7ms 8us 9ns", zero parts left out; "0s".
std::string format_duration(Duration d);
// Items of a count directly followed by a unit, separated by blanks; the
// items add up. Accepts every unit the writer produces and the usual long
// and short names ("sec", "minutes", "hrs", "M" for months, ...).
Result<Duration> parse_duration(std::string_view text);

// A time of day; second 60 is a leap second.
struct TimeOfDay {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanos = 0;

  static constexpr TimeOfDay hms(std::uint8_t h, std::uint8_t m, std::uint8_t s = 0) {
    return TimeOfDay{h, m, s, 0};
  }
  std::uint32_t seconds_since_midnight() const { return hour * 3600u + minute * 60u + second; }
  friend constexpr auto operator<=>(const TimeOfDay&, const TimeOfDay&) = default;
};

// "HH:MM:SS", with ".fff", ".ffffff" or ".fffffffff" when the fraction is
// not zero.
std::string format_time_of_day(TimeOfDay t);
// "HH:MM" or "HH:MM:SS", each with an optional fraction of 1 to 9 digits.
Result<TimeOfDay> parse_time_of_day(std::string_view text);

// An instant in UTC with nanosecond precision.
struct UtcDateTime {
  std::int64_t unix_seconds = 0;
  std::uint32_t nanos = 0;

  static UtcDateTime now();
  friend constexpr auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;
};

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z".
std::string format_rfc3339(UtcDateTime t);
// RFC 3339 with any UTC offset ("Z" or "+HH:MM"), converted to UTC.
Result<UtcDateTime> parse_rfc3339(std::string_view text);

}  // namespace dalk::config
