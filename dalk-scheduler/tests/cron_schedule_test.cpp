/*
 * Checks how cron patterns are parsed and normalised, which run comes next in a given zone, how a
 * seconds field is added and how a time of day becomes a daily pattern. Most tests walk a table of
 * inputs and expected results. Instants are written in UTC, also where the pattern is read in
 * another zone, so those cases depend on the zone rules for Prague and New York.
 */
#include <gtest/gtest.h>

#include "dalk/scheduler/cron.hpp"

namespace dalk::scheduler {
namespace {

// Going through time_since_epoch widens the whole seconds from cctz to the finer tick of the
// system clock.
time::SysTime utc(int y, int mo, int d, int h, int mi, int s) {
  return std::chrono::system_clock::time_point(
      cctz::convert(cctz::civil_second(y, mo, d, h, mi, s), cctz::utc_time_zone()).time_since_epoch());
}

// value() throws on an unknown name, so a zone that cannot be loaded fails the test and does not
// fall back to another.
time::Timezone zone(std::string_view name) { return time::Timezone::from_name(name).value(); }

TEST(CronSchedule, ParsesAndKeepsNormalisedText) {
  struct Case {
    const char* input;
    const char* text;
  };
  // Outer white space is trimmed, letters are raised and nicknames are replaced by their fields.
  // Spaces inside a pattern are kept, as "30  7 * * *" shows.
  const Case cases[] = {
      {"30 7 * * *", "30 7 * * *"},
      {"  0 30 7 * * mon\t", "0 30 7 * * MON"},
      {"0 30 7 * * 1,5", "0 30 7 * * 1,5"},
      {"30  7 * * *", "30  7 * * *"},
      {"0 0 8 1 jan-mar * 2030", "0 0 8 1 JAN-MAR * 2030"},
      {"*/15 0-30/5 * ? * SUN-SAT", "*/15 0-30/5 * ? * SUN-SAT"},
      {"@daily", "0 0 * * *"},
      {"@Weekly", "0 0 * * 0"},
      {"0 0 0 L * *", "0 0 0 L * *"},
  };
  for (const auto& c : cases) {
    auto parsed = CronSchedule::parse(c.input);
    // ASSERT leaves the test here, as text() must not be read from a failed parse. The streamed
    // error is evaluated only on failure.
    ASSERT_TRUE(parsed) << c.input << ": " << parsed.error().display();
    EXPECT_EQ(parsed->text(), c.text);
  }
}

TEST(CronSchedule, RejectsBadPatterns) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "Invalid pattern: the pattern is empty"},
      {"* * * *", "Invalid pattern: expected 5 to 7 fields, found 4"},
      {"0 0 0 1 1 * 2030 x", "Invalid pattern: expected 5 to 7 fields, found 8"},
      {"0 61 7 * * *", "Value 61 is out of range 0-59 in the minutes field"},
      {"60 * * * * *", "Value 60 is out of range 0-59 in the seconds field"},
      {"0 0 24 * * *", "Value 24 is out of range 0-23 in the hours field"},
      {"0 0 0 0 * *", "Value 0 is out of range 1-31 in the day of month field"},
      {"0 0 0 * 13 *", "Value 13 is out of range 1-12 in the month field"},
      {"0 0 0 * * 8", "Value 8 is out of range 0-7 in the day of week field"},
      {"0 0 0 * * FOO", "Invalid value 'FOO' in the day of week field"},
      {"*/0 * * * *", "Invalid step '0' in the minutes field"},
      {"5-2 * * * *", "Invalid range '5-2' in the minutes field"},
      {"1,,2 * * * *", "Empty list item in the minutes field"},
      {"0 L * * *", "Invalid value 'L' in the hours field"},
      {"@reboot", "Unknown nickname '@REBOOT'"},
  };
  for (const auto& c : cases) {
    auto parsed = CronSchedule::parse(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_EQ(parsed.error().display(), c.error) << c.input;
  }
}

TEST(CronSchedule, NextOccurrenceInAZone) {
  struct Case {
    const char* pattern;
    const char* zone;
    time::SysTime after;
    std::optional<time::SysTime> next;
  };
  // New York is five hours behind UTC in January, so 07:00 there is 12:00 UTC. 2 January 2026 is a
  // Friday and so comes before the 13th; L in February 2028 is the 29th, a leap day. A year that
  // has passed and 30 February must both give no value, and the search for them must end.
  const Case cases[] = {
      // 07:30 in Prague summer time is 05:30 UTC; already past today.
      {"0 30 7 * * *", "Europe/Prague", utc(2026, 7, 1, 6, 0, 0), utc(2026, 7, 2, 5, 30, 0)},
      {"0 0 7 * * *", "America/New_York", utc(2026, 1, 10, 0, 0, 0), utc(2026, 1, 10, 12, 0, 0)},
      // Strictly after: a due time equal to `after` is not returned again.
      {"0 0 7 * * *", "Etc/GMT", utc(2026, 1, 10, 7, 0, 0), utc(2026, 1, 11, 7, 0, 0)},
      {"* * * * * *", "Etc/GMT", utc(2026, 1, 10, 7, 0, 0) + std::chrono::milliseconds(500),
       utc(2026, 1, 10, 7, 0, 1)},
      // 02:30 does not exist in Prague on 29 March 2026: fires at the change.
      {"0 30 2 * * *", "Europe/Prague", utc(2026, 3, 29, 0, 0, 0), utc(2026, 3, 29, 1, 0, 0)},
      // 02:30 happens twice on 25 October 2026: fires at the first only.
      {"0 30 2 * * *", "Europe/Prague", utc(2026, 10, 24, 23, 0, 0), utc(2026, 10, 25, 0, 30, 0)},
      {"0 30 2 * * *", "Europe/Prague", utc(2026, 10, 25, 0, 30, 0), utc(2026, 10, 26, 1, 30, 0)},
      // Sunday is both 0 and 7 (4 January 2026 is a Sunday).
      {"0 0 12 * * 7", "Etc/GMT", utc(2026, 1, 1, 0, 0, 0), utc(2026, 1, 4, 12, 0, 0)},
      {"0 0 12 * * 0", "Etc/GMT", utc(2026, 1, 1, 0, 0, 0), utc(2026, 1, 4, 12, 0, 0)},
      {"0 0 12 * * sun", "Etc/GMT", utc(2026, 1, 1, 0, 0, 0), utc(2026, 1, 4, 12, 0, 0)},
      // Monday to Friday from a Saturday.
      {"0 30 6 * * 1-5", "Etc/GMT", utc(2026, 1, 3, 12, 0, 0), utc(2026, 1, 5, 6, 30, 0)},
      // Both day fields restricted: the 13th or a Friday, whichever is first.
      {"0 0 0 13 * 5", "Etc/GMT", utc(2026, 1, 1, 0, 0, 0), utc(2026, 1, 2, 0, 0, 0)},
      {"0 0 0 L 2 *", "Etc/GMT", utc(2028, 1, 1, 0, 0, 0), utc(2028, 2, 29, 0, 0, 0)},
      {"0 0 0 1 1 * 2027", "Etc/GMT", utc(2026, 6, 1, 0, 0, 0), utc(2027, 1, 1, 0, 0, 0)},
      {"0 0 0 1 1 * 2027", "Etc/GMT", utc(2027, 6, 1, 0, 0, 0), std::nullopt},
      {"0 0 0 30 2 *", "Etc/GMT", utc(2026, 1, 1, 0, 0, 0), std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = CronSchedule::parse(c.pattern);
    ASSERT_TRUE(parsed) << c.pattern;
    const auto next = parsed->next_after(c.after, zone(c.zone));
    // Presence is compared first, so c.next is read below only when both sides hold a value.
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.pattern << " in " << c.zone;
    if (next) EXPECT_EQ(time::SysTime(*next), *c.next) << c.pattern << " in " << c.zone;
  }
}

TEST(CronTexts, EnsureSecondsField) {
  struct Case {
    const char* input;
    const char* text;
  };
  // Five pieces get a leading 0 for the seconds; six or seven stay as they are. "@daily" counts as
  // five, because parsing has already turned it into "0 0 * * *".
  const Case cases[] = {
      {"30 7 * * *", "0 30 7 * * *"},
      {"0 30 7 * * *", "0 30 7 * * *"},
      {"0 30 7 * * * 2030", "0 30 7 * * * 2030"},
      // Two spaces count an empty piece: six pieces, so it stays as it is.
      {"30  7 * * *", "30  7 * * *"},
      {"@daily", "0 0 0 * * *"},
  };
  for (const auto& c : cases) {
    auto result = ensure_seconds_field(CronSchedule::parse(c.input).value());
    ASSERT_TRUE(result) << c.input;
    EXPECT_EQ(result->text(), c.text);
  }
}

TEST(CronTexts, DailySchedule) {
  // The argument is seconds since midnight: 45296 is 12 * 3600 + 34 * 60 + 56, so the pattern
  // reads 56 34 12.
  EXPECT_EQ(daily_schedule(0)->text(), "0 0 0 * * *");
  EXPECT_EQ(daily_schedule(86'399)->text(), "59 59 23 * * *");
  EXPECT_EQ(daily_schedule(79'200)->text(), "0 0 22 * * *");
  EXPECT_EQ(daily_schedule(23'400)->text(), "0 30 6 * * *");
  EXPECT_EQ(daily_schedule(45'296)->text(), "56 34 12 * * *");
  // 86400 is 24 * 3600, one past the last second of the day. The hour becomes 24 and is refused
  // with the same error as a written pattern.
  auto too_late = daily_schedule(86'400);
  ASSERT_FALSE(too_late);
  EXPECT_EQ(too_late.error().display(), "Value 24 is out of range 0-23 in the hours field");
}

}  // namespace
}  // namespace dalk::scheduler
