/*
 * Checks the zone table, name lookup, offsets and their text form against fixed values, and that
 * the zone data comes from the binary. Instants are built in UTC and passed in through a clock or
 * as an argument, so the expected offsets don't depend on when the tests run. Zone rules stay
 * loaded within a process, which matters to the two database tests at the end, as both are about
 * first use.
 */
#include "dalk/time/timezone.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace dalk::time {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

SysTime utc(int y, int mo, int d, int h, int mi, int s) {
  return std::chrono::system_clock::from_time_t(0) +
         seconds(cctz::convert(cctz::civil_second(y, mo, d, h, mi, s), cctz::utc_time_zone())
                     .time_since_epoch()
                     .count());
}

// A missing name is recorded as a failure, and the fallback zone lets the test run on instead of
// throwing from an empty result.
Timezone zone(std::string_view name) {
  auto tz = Timezone::from_name(name);
  EXPECT_TRUE(tz.has_value()) << name;
  return tz.value_or(Timezone());
}

TEST(TimezoneTable, HoldsTheFixedListInOrder) {
  const auto& table = timezone_table();
  ASSERT_EQ(table.size(), 445u);
  EXPECT_EQ(table.front().name(), "Africa/Abidjan");
  EXPECT_EQ(table.front().posix(), "GMT0");
  EXPECT_EQ(table.back().name(), "Pacific/Wallis");
  EXPECT_EQ(table.back().posix(), "<+12>-12");
  std::set<std::string_view> names;
  for (const auto& tz : table) names.insert(tz.name());
  // No name occurs twice. from_name returns the first match, so a second entry could never be
  // found by name.
  EXPECT_EQ(names.size(), 445u);
  // Ordered by display name (spaces for underscores), so "Port of Spain"
  // precedes "Port-au-Prince", and "Etc/GMT+1" is followed by "Etc/GMT+10".
  auto index = [&](std::string_view n) {
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].name() == n) return i;
    return table.size();
  };
  // On the raw names this pair would be the other way round: a space sorts before '-', but '_'
  // sorts after it.
  EXPECT_LT(index("America/Port_of_Spain"), index("America/Port-au-Prince"));
  EXPECT_LT(index("America/Port-au-Prince"), index("America/Porto_Velho"));
  EXPECT_EQ(index("Etc/GMT+1") + 1, index("Etc/GMT+10"));
}

TEST(TimezoneLookup, ExactNamesOnly) {
  EXPECT_EQ(zone("Europe/Prague").posix(), "CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(zone("America/New_York").posix(), "EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(zone("Etc/GMT").posix(), "GMT0");
  // POSIX counts hours west of Greenwich as positive, so Etc/GMT+5 lies five hours behind UTC; the
  // offset cases below expect -05:00 for it.
  EXPECT_EQ(zone("Etc/GMT+5").posix(), "<-05>5");
  EXPECT_EQ(zone("Europe/Dublin").posix(), "GMT0IST,M3.5.0/1,M10.5.0");
  EXPECT_EQ(zone("Africa/Casablanca").posix(), "XXX-2<+01>-1,0/0,J365/23");
  for (std::string_view missing :
       {"UTC", "Etc/UTC", "US/Eastern", "Asia/Calcutta", "America/New York", "europe/prague", ""}) {
    // Aliases, a space in place of the underscore, lower case and the empty name all fail, because
    // the lookup compares whole strings.
    auto tz = Timezone::from_name(missing);
    ASSERT_FALSE(tz.has_value()) << missing;
    EXPECT_EQ(to_string(tz.error()), "Couldn't parse timezone");
  }
  EXPECT_EQ(to_string(TimezoneError::InvalidOffset), "Couldn't parse offset");
}

TEST(TimezoneLookup, EqualityAndForms) {
  EXPECT_EQ(zone("Europe/Prague"), zone("Europe/Prague"));
  EXPECT_FALSE(zone("Africa/Abidjan") == zone("Etc/GMT"));  // same rule, other zone
  EXPECT_EQ(Timezone(), zone("Etc/GMT"));
  EXPECT_EQ(zone("Europe/Prague").debug(),
            "Timezone { zone: Europe/Prague, posix: \"CET-1CEST,M3.5.0,M10.5.0/3\" }");
  EXPECT_EQ(fmt::format("{}", zone("America/New_York")), "America/New_York");
}

TEST(TimezoneOffsets, FollowTheDatabaseAcrossDaylightSavingChanges) {
  struct Case {
    const char* zone;
    SysTime at;
    const char* offset;
  };
  // The Prague rows take the last second before each switch and the switch itself. Chatham and
  // Sydney lie in the south, so their larger offset falls in January.
  const Case cases[] = {
      // Prague switches to summer time at 01:00 UTC on 29 March 2026.
      {"Europe/Prague", utc(2026, 3, 29, 0, 59, 59), "+01:00"},
      {"Europe/Prague", utc(2026, 3, 29, 1, 0, 0), "+02:00"},
      {"Europe/Prague", utc(2026, 10, 25, 0, 59, 59), "+02:00"},
      {"Europe/Prague", utc(2026, 10, 25, 1, 0, 0), "+01:00"},
      {"America/St_Johns", utc(2026, 1, 15, 12, 0, 0), "-03:30"},
      {"America/St_Johns", utc(2026, 7, 15, 12, 0, 0), "-02:30"},
      {"Pacific/Chatham", utc(2026, 7, 15, 12, 0, 0), "+12:45"},
      {"Pacific/Chatham", utc(2026, 1, 15, 12, 0, 0), "+13:45"},
      {"Asia/Kathmandu", utc(2026, 1, 15, 12, 0, 0), "+05:45"},
      {"Etc/GMT+5", utc(2026, 1, 15, 12, 0, 0), "-05:00"},
      {"Europe/Dublin", utc(2026, 1, 15, 12, 0, 0), "+00:00"},
      {"Europe/Dublin", utc(2026, 7, 15, 12, 0, 0), "+01:00"},
      {"Australia/Sydney", utc(2026, 1, 15, 12, 0, 0), "+11:00"},
      {"Australia/Sydney", utc(2026, 7, 15, 12, 0, 0), "+10:00"},
  };
  for (const auto& c : cases) {
    const Timezone tz = zone(c.zone);
    EXPECT_EQ(format_utc_offset(tz.utc_offset([&] { return c.at; })), c.offset) << c.zone;
  }
}

TEST(TimezoneOffsets, NowReadsTheInjectedClock) {
  const Timezone prague = zone("Europe/Prague");
  const SysTime at = utc(2026, 7, 1, 10, 30, 15) + std::chrono::milliseconds(250);
  const LocalDateTime local = prague.now([&] { return at; });
  EXPECT_EQ(local.civil, cctz::civil_second(2026, 7, 1, 12, 30, 15));
  EXPECT_EQ(local.subsecond, std::chrono::milliseconds(250));
  EXPECT_EQ(local.utc_offset, hours(2));
  EXPECT_TRUE(local.is_dst);
}

TEST(TimezoneOffsets, FormatText) {
  struct Case {
    std::chrono::nanoseconds offset;
    const char* text;
  };
  // The -30 minute row guards the sign when the hour part is zero. In the last row -3599.5 s
  // truncates to -3599 s, which leaves hours 0 and minutes -59, hence -00:59.
  const Case cases[] = {
      {seconds(0), "+00:00"},
      {hours(5) + minutes(30), "+05:30"},
      {hours(5) + minutes(45), "+05:45"},
      {hours(12) + minutes(45), "+12:45"},
      {hours(14), "+14:00"},
      {-(hours(3) + minutes(30)), "-03:30"},
      {-(hours(9) + minutes(30)), "-09:30"},
      {-hours(10), "-10:00"},
      {-minutes(30), "-00:30"},
      // Toward zero: -1 h less half a second is still -01:00 after truncation.
      {-hours(1) + std::chrono::milliseconds(500), "-00:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_offset(c.offset), c.text);
}

TEST(TimezoneDatabase, IsEmbeddedNotReadFromTheSystem) {
  // Point cctz's file loader at nothing: every zone must still resolve.
  ::setenv("TZDIR", "/nonexistent-zoneinfo", 1);
  // No test above uses this zone, so its rules are first loaded here, after TZDIR has changed. A
  // zone loaded earlier would answer from its record and prove nothing.
  EXPECT_EQ(format_utc_offset(zone("America/Coyhaique").utc_offset_at(utc(2026, 1, 1, 0, 0, 0))),
            "-03:00");
  EXPECT_EQ(timezone_table().size(), 445u);
}

// Rules are read on a zone's first use: threads that meet a zone first at
// the same time all get the same answer, and every zone of the table loads.
TEST(TimezoneDatabase, EveryZoneLoadsOnFirstUseFromAnyThread) {
  const auto& table = timezone_table();
  const SysTime at = utc(2026, 7, 1, 12, 0, 0);
  // Sized before the threads start, because each thread keeps a reference to its own element. All
  // walk the table in the same order, so they tend to meet at the same unloaded record.
  std::vector<std::vector<long long>> offsets(4);
  std::vector<std::thread> threads;
  for (auto& out : offsets) {
    threads.emplace_back([&table, &out, at] {
      for (const Timezone& tz : table) out.push_back(tz.utc_offset_at(at).count());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : offsets) EXPECT_EQ(out, offsets.front());
  EXPECT_EQ(offsets.front()[0], 0);  // Africa/Abidjan
  EXPECT_EQ(zone("Europe/Prague").utc_offset_at(at), hours(2));
}

}  // namespace
}  // namespace dalk::time
