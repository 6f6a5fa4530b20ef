#pragma once
// The device's time zones: a fixed table of 445 IANA zones, each paired with
// the POSIX TZ rule the operating system needs. Local times and offsets come
// from the time-zone database compiled into the binary (never from the POSIX
// rule and never from the device's zoneinfo).

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <fmt/format.h>
#include <tl/expected.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::time {

enum class TimezoneError { InvalidTimezone, InvalidOffset };

// "Couldn't parse timezone" / "Couldn't parse offset".
std::string_view to_string(TimezoneError error);

using SysTime = std::chrono::system_clock::time_point;
// Where "now" comes from; tests pass a fixed instant.
using Clock = std::function<SysTime()>;

// A wall-clock date and time in one zone.
struct LocalDateTime {
  cctz::civil_second civil;
  std::chrono::nanoseconds subsecond{0};
  std::chrono::seconds utc_offset{0};
  bool is_dst = false;
  SysTime instant;
};

namespace detail {
struct ZoneRecord;
}

class Timezone {
 public:
  // "Etc/GMT" with "GMT0": the zone the device falls back to.
  Timezone();

  // The table entry with exactly this IANA name (case-sensitive, no
  // normalisation), or InvalidTimezone.
  static tl::expected<Timezone, TimezoneError> from_name(std::string_view name);

  std::string_view name() const;
  std::string_view posix() const;
  // The database zone, for local-time arithmetic.
  const cctz::time_zone& zone() const;

  LocalDateTime now() const;
  LocalDateTime now(const Clock& clock) const;
  LocalDateTime local_time_at(SysTime instant) const;

  // Local time minus UTC, daylight saving time included.
  std::chrono::seconds utc_offset() const;
  std::chrono::seconds utc_offset(const Clock& clock) const;
  std::chrono::seconds utc_offset_at(SysTime instant) const;

  // Timezone { zone: Europe/Prague, posix: "CET-1CEST,M3.5.0,M10.5.0/3" }
  std::string debug() const;

  friend bool operator==(const Timezone& a, const Timezone& b);

 private:
  explicit Timezone(const detail::ZoneRecord* record) : record_(record) {}
  friend const std::vector<Timezone>& timezone_table();

  const detail::ZoneRecord* record_;
};

// The 445 zones in table order; built once, on first use.
const std::vector<Timezone>& timezone_table();

// "+01:00", "-03:30", "+05:45": whole seconds rounded toward zero.
std::string format_utc_offset(std::chrono::nanoseconds offset);

}  // namespace dalk::time

// The text form of a zone is its IANA name.
template <>
struct fmt::formatter<dalk::time::Timezone> : fmt::formatter<std::string_view> {
  auto format(const dalk::time::Timezone& tz, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(tz.name(), ctx);
  }
};
