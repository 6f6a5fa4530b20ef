/*
 * Pins how firmware version text is parsed, written back and compared, and how plain dates turn
 * into day counts. The parse table funnels both outcomes through one helper into a single string,
 * so accepted and refused texts share one expected column. The comparison test dereferences parse
 * results directly and so relies on texts the parser accepts.
 */
#include "dalk/tooling/firmware_version.hpp"

#include <gtest/gtest.h>

namespace dalk::tooling {
namespace {

// The "ok " prefix keeps a successful parse from being mistaken for an error text. Accepted input
// comes back through fmt(), so a row checks normalisation as well.
std::string kind_message(std::string_view text) {
  auto v = FirmwareVersion::parse(text);
  return v ? "ok " + v->fmt() : v.error().kind_message();
}

TEST(FirmwareVersion, ParsesAndWritesTheCanonicalText) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The shape is matched before the numbers are read: "24.a1" fails the pattern, while "24."
  // passes it and fails later as an empty integer. Five bare hyphens leave six empty parts, and
  // the first of them, the year, is named. On output the commit becomes lower case and the first
  // two version numbers are padded, so 1.2 gives 01.02. Day index 255 still fits and 256 doesn't.
  const Case cases[] = {
      {"2024-11-05-1-9f3a07c2-24.11.2-plus-rc", "ok 2024-11-05-1-9f3a07c2-24.11.2-plus-rc"},
      {"2024-11-05-1-9F3A07C2-24.1", "ok 2024-11-05-1-9f3a07c2-24.01"},
      {"2024-02-29-255-00000001-1.2-nightly", "ok 2024-02-29-255-00000001-01.02-nightly"},
      {"2024-11-05-1-9f3a07c2-24.11-plus", "ok 2024-11-05-1-9f3a07c2-24.11-plus"},
      {"2024-11-05-1-9f3a07c2-24.11-z", "ok 2024-11-05-1-9f3a07c2-24.11-z"},
      {"", "pattern doesn't match"},
      {"-----", "'year' is missing"},
      {"2024--05-1-9f3a07c2-24.11", "'month' is missing"},
      {"2024-11-05-1--24.11", "'commit' is missing"},
      {"2024-11-05-1-9f3a07c2-", "'version' is missing"},
      {"202-11-05-1-9f3a07c2-24.11", "pattern doesn't match"},
      {"2024-11-05-1-9f3a07c21-24.11", "pattern doesn't match"},
      {"2024-11-05-1-9f3a07c2-24.a1", "pattern doesn't match"},
      {"2024-13-01-0-9f3a07c2-24.11", "invalid date"},
      {"2024-00-01-0-9f3a07c2-24.11", "invalid date"},
      {"2024-01-00-0-9f3a07c2-24.11", "invalid date"},
      {"2023-02-29-0-9f3a07c2-24.11", "invalid date"},
      {"2024-11-05-256-9f3a07c2-24.11",
       "invalid day index: number too large to fit in target type"},
      {"2024-11-05-1-9f3a07c2-24", "invalid version name: cannot parse integer from empty string"},
      {"2024-11-05-1-9f3a07c2-24.", "invalid version name: cannot parse integer from empty string"},
      {"2024-11-05-1-9f3a07c2-.11", "invalid version name: cannot parse integer from empty string"},
      {"2024-11-05-1-9f3a07c2-24.11.0",
       "invalid version name: number would be zero for non-zero type"},
      {"2024-11-05-1-9f3a07c2-24.11.1.2", "invalid version name: invalid digit found in string"},
      {"2024-11-05-1-9f3a07c2-256.1",
       "invalid version name: number too large to fit in target type"},
      {"2024-11-05-1-9f3a07c2-24.11-rc1", "invalid build suffix"},
      {"2024-11-05-1-9f3a07c2-24.11-beta", "invalid build suffix"},
      {"2024-11-05-1-9f3a07c2-24.11-RC", "invalid build suffix"},
      {"2024-11-05-1-9f3a07c2-24.11-ab", "invalid build suffix"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_message(c.text), c.expected) << c.text;

  // A huge text from a hostile index is refused without running the matcher
  // over it (it recurses once per character).
  const std::string huge = "2024-11-05-" + std::string(2'000'000, '1') + "-9f3a07c2-24.11";
  EXPECT_EQ(kind_message(huge), "pattern doesn't match");

  auto bad = FirmwareVersion::parse("2024-13-01-0-9f3a07c2-24.11");
  ASSERT_FALSE(bad);
  // message() adds the full input in front of the kind_message() text, which goes in brackets.
  EXPECT_EQ(bad.error().message(), "invalid format: 2024-13-01-0-9f3a07c2-24.11 (invalid date)");
}

TEST(FirmwareVersion, EqualityUsesEveryFieldOrderingOnlyTheName) {
  auto a = *FirmwareVersion::parse("2024-11-05-1-9f3a07c2-24.11");
  // Date, day index, commit and suffix all differ from a, yet the version member is equal, so the
  // suffix isn't part of that member.
  auto b = *FirmwareVersion::parse("2024-12-05-3-00000000-24.11-plus");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.version, b.version);
  EXPECT_EQ(a, *FirmwareVersion::parse("2024-11-05-1-9F3A07C2-24.11"));
  EXPECT_NE(a, *FirmwareVersion::parse("2024-11-05-1-9f3a07c2-24.11-rc"));

  // The lambda returns the version by value, so it outlives the temporary parse result.
  auto name = [](const char* text) {
    return FirmwareVersion::parse(std::string("2024-11-05-1-9f3a07c2-") + text)->version;
  };
  // An absent third number sorts before 1.
  EXPECT_LT(name("24.11"), name("24.11.1"));
  EXPECT_LT(name("24.11.1"), name("24.12"));
  EXPECT_LT(name("24.12"), name("25.1"));
  EXPECT_EQ(name("24.1").fmt(), "24.01");
  EXPECT_EQ(name("24.11.3").fmt(), "24.11.3");
}

TEST(CalendarDates, ParseAndCountDays) {
  // 2024-03-01 is day 19783, and 19783 * 86400 gives 1709251200, which counts the leap day.
  EXPECT_EQ(days_since_epoch(*parse_iso_date("2024-03-01")) * 86400, 1709251200);
  EXPECT_EQ(days_since_epoch(*parse_iso_date("1969-12-31")), -1);
  for (const char* bad : {"2024-02-30", "2024-3-01", "2024-03-01x", "24-03-01", "2024/03/01"}) {
    EXPECT_FALSE(parse_iso_date(bad)) << bad;
  }
}

}  // namespace
}  // namespace dalk::tooling
