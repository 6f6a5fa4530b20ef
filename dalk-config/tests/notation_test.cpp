/*
 * Runs tables of cases through the parsers and formatters for durations, times of day and RFC 3339
 * timestamps. Durations are written and parsed back, and a second table feeds their parser alone;
 * the other two kinds go from text to value to normalised text. A null expectation marks a
 * rejected input, except in the first table, where it only skips the text comparison.
 */
#include <gtest/gtest.h>

#include "dalk/config/notation.hpp"

using namespace dalk::config;

TEST(DurationText, WritesLargestUnitsFirstAndReadsBack) {
  struct Case {
    Duration d;
    const char* text;
  };
  // A year counts 31'557'600 s (365.25 days) and a month 2'630'016 s (30.44 days), so the long
  // case leaves 86'400 + 3661 s, written as 1day 1h 1m 1s.
  const Case cases[] = {
      {{0, 0}, "0s"},
      {{30, 0}, "30s"},
      {{90, 0}, "1m 30s"},
      {{86'400, 0}, "1day"},
      {{2 * 86'400, 0}, "2days"},
      {{3600, 500'000'000}, "1h 500ms"},
      {{31'557'600 * 2 + 2'630'016 + 86'400 + 3661, 1'002'003}, "2years 1month 1day 1h 1m 1s 1ms 2us 3ns"},
      {{18'446'744'073'709'551'615ull, 999'999'999}, nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = format_duration(c.d);
    if (c.text != nullptr) EXPECT_EQ(text, c.text);
    auto back = parse_duration(text);
    ASSERT_TRUE(back) << text << ": " << back.error().display();
    EXPECT_EQ(*back, c.d) << text;
  }
}

TEST(DurationText, ReadsOtherUnitNamesAndRejectsJunk) {
  struct Case {
    const char* text;
    std::optional<Duration> d;
  };
  // Repeated units add up: 1usec 1millis 1msec gives 1'000 + 1'000'000 + 1'000'000 = 2'001'000 ns.
  // Case matters: M is months, m minutes. The last two inputs exceed 64-bit seconds, one in a
  // single number, one only in the sum.
  const Case cases[] = {
      {"5 nanos 5nsec", Duration{0, 10}},
      {"1usec 1millis 1msec", Duration{0, 2'001'000}},
      {"1sec 1second 2seconds", Duration{4, 0}},
      {"1min 1minute 2minutes", Duration{240, 0}},
      {"1hr 2hrs", Duration{3 * 3600, 0}},
      {"2months 1M", Duration{3 * 2'630'016, 0}},
      {"1500ms", Duration{1, 500'000'000}},
      {"1h30m", Duration{5400, 0}},
      {"", std::nullopt},
      {"30", std::nullopt},
      {"s", std::nullopt},
      {"-1s", std::nullopt},
      {"1.5s", std::nullopt},
      {"3 fortnights", std::nullopt},
      {"18446744073709551616s", std::nullopt},
      {"18446744073709551615s 1s", std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = parse_duration(c.text);
    if (c.d) {
      ASSERT_TRUE(d) << c.text << ": " << d.error().display();
      EXPECT_EQ(*d, *c.d) << c.text;
    } else {
      EXPECT_FALSE(d) << c.text;
    }
  }
}

TEST(TimeOfDayText, FormsAndFractions) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  };
  // The hour may have one digit, the minute needs two. Second 60 is kept as it stands, 61 refused.
  // Fractions print in groups of three digits, so .1234567 becomes .123456700.
  const Case cases[] = {
      {"06:30", "06:30:00"},         {"6:30", "06:30:00"},           {"23:59:59", "23:59:59"},
      {"23:59:60", "23:59:60"},      {"12:00:00.25", "12:00:00.250"}, {"12:00:00.000001", "12:00:00.000001"},
      {"12:00:00.1234567", "12:00:00.123456700"}, {"12:00.5", "12:00:00.500"},
      {"24:00", nullptr},            {"12:60", nullptr},             {"12:00:61", nullptr},
      {"12", nullptr},               {"12:0", nullptr},              {"12:00:00.", nullptr},
      {"12:00 ", nullptr},           {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parse_time_of_day(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_time_of_day(*t), c.out);
  }
}

TEST(DateTimeText, Rfc3339ToUtc) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  };
  // The offset is subtracted to reach UTC: 02:30 at +02:00 becomes 00:30Z, and 00:00:00.5 at
  // -01:30 becomes 01:30:00.500Z.
  const Case cases[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"2024-06-01T02:30:00+02:00", "2024-06-01T00:30:00Z"},
      {"2024-01-01t00:00:00.5-01:30", "2024-01-01T01:30:00.500Z"},
      {"1969-12-31T23:59:59.000000001Z", "1969-12-31T23:59:59.000000001Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2024-01-01T00:00:00", nullptr},
      {"2024-01-01", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(t) << c.in;
      continue;
    }
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(format_rfc3339(*t), c.out);
  }
}
