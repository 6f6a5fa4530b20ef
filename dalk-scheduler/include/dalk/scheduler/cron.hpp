#pragma once
// Cron patterns: parsing, their text, and the next time they match in a zone.
//
// Settings used everywhere in the scheduler: the seconds field is optional
// (five fields = minutes first with seconds 0; six = seconds first; seven =
// a year last); day of week 0-7 with 0 and 7 both Sunday, or SUN-SAT; months
// 1-12 or JAN-DEC; names in any letter case; when both day fields are
// restricted a day matching either one matches. A parsed pattern keeps its
// text trimmed and upper-cased (nicknames such as @daily in five-field form).

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dalk/shared/error.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::scheduler {

using SysSeconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

class CronSchedule {
 public:
  static Result<CronSchedule> parse(std::string_view pattern);

  // The pattern as held: trimmed, letters in upper case, inner spacing kept.
  const std::string& text() const { return text_; }

  // The first matching instant strictly after `after`, reckoned in `zone`;
  // none when the pattern never matches again. A local time skipped by a
  // daylight-saving change fires at the change; a repeated one fires once.
  std::optional<SysSeconds> next_after(time::SysTime after, const cctz::time_zone& zone) const;
  std::optional<SysSeconds> next_after(time::SysTime after, const time::Timezone& zone) const {
    return next_after(after, zone.zone());
  }

  friend bool operator==(const CronSchedule& a, const CronSchedule& b) { return a.text_ == b.text_; }

 private:
  static constexpr int kFirstYear = 1970;
  static constexpr int kYearCount = 230;  // 1970-2199
  struct Fields {
    std::uint64_t seconds = 0;  // bit n: second n
    std::uint64_t minutes = 0;
    std::uint32_t hours = 0;
    std::uint32_t days = 0;     // bit n: day of month n (1-31)
    std::uint16_t months = 0;   // bit n: month n (1-12)
    std::uint8_t weekdays = 0;  // bit n: n days after Sunday
    bool last_day = false;      // "L": the month's last day
    bool days_restricted = false;
    bool weekdays_restricted = false;
    std::bitset<kYearCount> years;  // bit n: year kFirstYear + n
  };

  CronSchedule(std::string text, Fields fields) : text_(std::move(text)), fields_(fields) {}
  bool day_matches(const cctz::civil_day& day) const;

  std::string text_;
  Fields fields_;
};

// A five-field pattern gets the seconds field 0 in front; one whose text
// splits into six or more pieces at single spaces is returned unchanged.
// Errors read "Invalid cron expression: " and the parser's text.
Result<CronSchedule> ensure_seconds_field(CronSchedule schedule);

// The daily pattern "S M H * * *" for a time of day given in seconds since
// midnight; 86,400 or more is rejected by the parser (hours above 23).
Result<CronSchedule> daily_schedule(std::uint32_t seconds_since_midnight);

}  // namespace dalk::scheduler
