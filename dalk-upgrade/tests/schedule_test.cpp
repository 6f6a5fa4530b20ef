/*
 * Checks the cron patterns built for each frequency, the way back from a pattern to its frequency,
 * and the wrapping of odd times. Every case passes in its own clock value and offset, so the
 * results do not depend on the day or the zone of the machine. Patterns are compared as text, in
 * the order second, minute, hour, day, month, weekday.
 */
#include "dalk/upgrade/schedule.hpp"

#include <gtest/gtest.h>

namespace dalk::upgrade {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// 2024-07-02 was a Tuesday; 2024-07-01 a Monday; 2024-07-31 a Wednesday.
std::chrono::system_clock::time_point utc(int day, int hour, int minute) {
  const std::int64_t base = 1719792000;  // 2024-07-01T00:00:00Z
  return std::chrono::system_clock::time_point(
      seconds(base + (day - 1) * 86400 + hour * 3600 + minute * 60));
}

// A missing cron becomes "none", so a pattern that failed to parse shows up as a plain mismatch.
std::string pattern(UpgradeFrequency f, std::uint32_t time_of_day, hours offset,
                    std::chrono::system_clock::time_point now) {
  auto record = next_auto_upgrade_schedule(true, f, time_of_day, offset, now);
  EXPECT_TRUE(record.enabled);
  return record.cron ? record.cron->text() : "none";
}

TEST(AutoUpgradeSchedule, BuildsLocalPatterns) {
  const std::uint32_t t0330 = 3 * 3600 + 30 * 60;
  const auto wednesday = utc(3, 10, 0);
  // 03:30 UTC is 12600 seconds; two hours more make 19800, which is 05:30 local.
  EXPECT_EQ(pattern(UpgradeFrequency::Daily, t0330, hours(2), wednesday), "0 30 5 * * *");
  EXPECT_EQ(pattern(UpgradeFrequency::Weekly, t0330, hours(2), wednesday), "0 30 5 * * 3");
  EXPECT_EQ(pattern(UpgradeFrequency::BiWeekly, t0330, hours(2), wednesday), "0 30 5 1,15 * *");
  // The 31st shows that the day of the month is taken over as it is, without being cut to one that
  // all months have.
  EXPECT_EQ(pattern(UpgradeFrequency::Monthly, t0330, hours(2), utc(31, 10, 0)), "0 30 5 31 * *");
  // 00:30 local on Tuesday is 22:30 UTC Monday: today is Tuesday, 22:30:15 UTC
  // of Tuesday is 00:30:15 Wednesday local.
  EXPECT_EQ(pattern(UpgradeFrequency::Weekly, 22 * 3600 + 30 * 60 + 15, hours(2), utc(1, 22, 30)),
            "15 30 0 * * 3");
  // Noon UTC on Monday is 07:00 local, still Monday. 03:00 less five hours is 22:00 the day
  // before, a Sunday, written as 7 and not 0.
  EXPECT_EQ(pattern(UpgradeFrequency::Weekly, 3 * 3600, hours(-5), utc(1, 12, 0)), "0 0 22 * * 7");

  // Switching off still produces a cron, so the chosen time and frequency stay in the record.
  auto off =
      next_auto_upgrade_schedule(false, UpgradeFrequency::Daily, 4 * 3600, hours(0), wednesday);
  EXPECT_FALSE(off.enabled);
  ASSERT_TRUE(off.cron);
  EXPECT_EQ(off.cron->text(), "0 0 4 * * *");
}

TEST(AutoUpgradeSchedule, ReadsFrequencyBackAndWrapsTimes) {
  struct Case {
    const char* text;
    UpgradeFrequency expected;
  };
  // The odd rows pin the fallbacks: a day together with a weekday, a fixed month, five fields and
  // empty text all read as Weekly, while "1,15" is recognised even on its own.
  const Case cases[] = {{"0 0 3 * * *", UpgradeFrequency::Daily},
                        {"0 0 3 * * 5", UpgradeFrequency::Weekly},
                        {"0 0 3 1,15 * *", UpgradeFrequency::BiWeekly},
                        {"0 0 3 12 * *", UpgradeFrequency::Monthly},
                        {"0 0 3 12 * 5", UpgradeFrequency::Weekly},
                        {"0 0 3 * 6 *", UpgradeFrequency::Weekly},
                        {"0 3 * * *", UpgradeFrequency::Weekly},
                        {"", UpgradeFrequency::Weekly},
                        {"1,15", UpgradeFrequency::BiWeekly}};
  for (const auto& c : cases) EXPECT_EQ(classify_auto_upgrade_cron(c.text), c.expected) << c.text;

  EXPECT_EQ(autoupgrade_offset(std::nullopt, std::nullopt), 0u);
  EXPECT_EQ(autoupgrade_offset(25, std::nullopt), 3600u);
  EXPECT_EQ(autoupgrade_offset(std::nullopt, 90), 5400u);
  // 23 hours and 75 minutes make 87300 seconds, 900 past midnight.
  EXPECT_EQ(autoupgrade_offset(23, 75), 15u * 60);
  // The largest inputs would give another result if the products were computed in 32 bits.
  EXPECT_EQ(autoupgrade_offset(UINT32_MAX, UINT32_MAX),
            (std::uint64_t{UINT32_MAX} * 3600 % 86400 + std::uint64_t{UINT32_MAX} * 60) % 86400);

  EXPECT_EQ(frequency_or_weekly(std::nullopt), UpgradeFrequency::Weekly);
  // 0 and 7 lie outside the accepted range of 1 to 4, and 4 is its upper end.
  EXPECT_EQ(frequency_or_weekly(0), UpgradeFrequency::Weekly);
  EXPECT_EQ(frequency_or_weekly(7), UpgradeFrequency::Weekly);
  EXPECT_EQ(frequency_or_weekly(4), UpgradeFrequency::Monthly);
}

}  // namespace
}  // namespace dalk::upgrade
