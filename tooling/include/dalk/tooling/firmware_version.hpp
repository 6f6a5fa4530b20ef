#pragma once
// The maker OS version text "2024-11-05-1-9f3a07c2-24.11.2-plus-rc": build
// date, day index, commit, version name, optional "-plus" and suffix.
// Values compare equal field by field; ordering uses the version name only.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace dalk::tooling {

struct CalendarDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  friend auto operator<=>(const CalendarDate&, const CalendarDate&) = default;
};
bool is_valid_date(std::int64_t year, std::int64_t month, std::int64_t day);
// Days from 1970-01-01 (negative before).
std::int64_t days_since_epoch(const CalendarDate& date);
// ISO calendar date "YYYY-MM-DD" (exactly); errors name the reason.
tl::expected<CalendarDate, std::string> parse_iso_date(std::string_view text);

struct VersionName {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::optional<std::uint8_t> patch;  // 1-255; absent orders below any patch

  // "24.01", "24.11.3".
  std::string fmt() const;
  friend bool operator==(const VersionName&, const VersionName&) = default;
  friend std::strong_ordering operator<=>(const VersionName& a, const VersionName& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    return a.patch <=> b.patch;  // nullopt orders first
  }
};

// Build suffixes are numbered rc 0, nightly 1, then the letters a-z (2-27).
std::string suffix_text(std::uint8_t suffix);

struct VersionParseError {
  enum class Kind : std::uint8_t {
    PatternMismatch,
    Missing,
    InvalidNumber,
    InvalidVersionName,
    InvalidDate,
    InvalidBuildSuffix
  };
  std::string input;
  Kind kind = Kind::PatternMismatch;
  std::string field;  // Missing, InvalidNumber
  std::string cause;  // InvalidNumber, InvalidVersionName

  // The kind's message: "'year' is missing", "invalid date", ...
  std::string kind_message() const;
  // "invalid format: <input> (<kind message>)".
  std::string message() const;
};

struct FirmwareVersion {
  CalendarDate date;
  std::uint8_t day_index = 0;
  std::uint32_t commit = 0;
  VersionName version;
  bool plus = false;
  std::optional<std::uint8_t> suffix;  // 0 rc, 1 nightly, 2 + letter index

  static tl::expected<FirmwareVersion, VersionParseError> parse(std::string_view text);
  // The canonical text: "2024-11-05-1-9f3a07c2-24.11.2-plus-rc".
  std::string fmt() const;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// Integer conversions with the causes used in version and index errors
// ("cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", ...). A leading "+" is accepted.
tl::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max,
                                                        int base = 10);

}  // namespace dalk::tooling
