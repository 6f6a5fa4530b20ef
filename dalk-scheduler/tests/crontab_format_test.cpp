/*
 * Checks how crontab lines become entries and how an entry becomes text again, without touching
 * the disk. A table feeds lines to parse_crontab and compares the source, schedule text and
 * command of each entry, or the start of the error. The last test goes the other way, through
 * CronEntry's lines and render.
 */
#include <gtest/gtest.h>

#include "dalk/scheduler/crontab.hpp"

namespace dalk::scheduler {
namespace {

struct Expected {
  // Empty when no source line applies to the entry. Only the first space after the hashes
  // separates, so "###  x" gives " x", while "###A" is a plain comment.
  std::optional<std::string> source;
  // Compared with the schedule's normalised text: single spaces between fields and day names in
  // capitals, so "mon" is expected as "MON".
  std::string pattern;
  std::string command;
};

struct ParseCase {
  const char* name;
  std::vector<std::string> lines;
  // Not looked at when error is set.
  std::vector<Expected> entries;
  std::string error;  // empty: the parse succeeds; else the error's start
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseCrontab : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCrontab, GivesTheEntriesOrTheError) {
  const ParseCase& c = GetParam();
  auto parsed = parse_crontab(c.lines);
  if (!c.error.empty()) {
    ASSERT_FALSE(parsed);
    // Matching a prefix lets BadPattern leave out the reason that follows the colon; the full text
    // is printed if the match fails.
    EXPECT_TRUE(parsed.error().display().starts_with(c.error)) << parsed.error().display();
    return;
  }
  ASSERT_TRUE(parsed) << parsed.error().display();
  // Has to be an ASSERT, because the loop below indexes parsed by the expected size.
  ASSERT_EQ(parsed->size(), c.entries.size());
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    EXPECT_EQ((*parsed)[i].source, c.entries[i].source) << i;
    EXPECT_EQ((*parsed)[i].schedule.text(), c.entries[i].pattern) << i;
    EXPECT_EQ((*parsed)[i].command, c.entries[i].command) << i;
  }
}

const std::string kHeader(kCrontabHeader);

// The sixth word decides how long the schedule is. In "0 30 7 * * 1,2,3 /usr/bin/foo" it fits a
// day field, so there are six fields; in "30 7 * * * /usr/bin/foo" it does not, so the command
// starts there. A name range such as MON-FRI counts as a command too. "30 7 * * * 5" therefore has
// six fields and an empty command, while "30 7 * * *" has too few.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseCrontab,
    ::testing::Values(
        ParseCase{"HeaderAlone", {kHeader}, {}, ""},
        ParseCase{"OneSourcedEntry",
                  {"### NightMode", "0 0 22 * * * true"},
                  {{"NightMode", "0 0 22 * * *", "true"}},
                  ""},
        ParseCase{"SourceOnlyOnFirst",
                  {"### Alarm", "0 30 7 * * 1,5 true", "0 0 8 * * * true"},
                  {{"Alarm", "0 30 7 * * 1,5", "true"}, {std::nullopt, "0 0 8 * * *", "true"}},
                  ""},
        ParseCase{"LaterSourceLineWins",
                  {"### A", "### B", "0 0 8 * * * true"},
                  {{"B", "0 0 8 * * *", "true"}},
                  ""},
        ParseCase{"CommentsAndBlanksKeepTheSource",
                  {"### A", "# note", "", "0 0 8 * * * true"},
                  {{"A", "0 0 8 * * *", "true"}},
                  ""},
        ParseCase{"TrailingSourceLineDropped",
                  {"0 0 8 * * * true", "### A"},
                  {{std::nullopt, "0 0 8 * * *", "true"}},
                  ""},
        ParseCase{"NoSpaceNoSource", {"###A", "0 0 8 * * * true"}, {{std::nullopt, "0 0 8 * * *", "true"}}, ""},
        ParseCase{"SourceWithSpaces", {"### Night Mode", "0 0 8 * * * true"}, {{"Night Mode", "0 0 8 * * *", "true"}}, ""},
        ParseCase{"SourceAfterFirstSpace", {"###  x", "0 0 8 * * * true"}, {{" x", "0 0 8 * * *", "true"}}, ""},
        ParseCase{"ManyHashes", {"######## x", "0 0 8 * * * true"}, {{"x", "0 0 8 * * *", "true"}}, ""},
        ParseCase{"CommentsSkipped", {"## note", "#comment"}, {}, ""},
        ParseCase{"RunsOfWhiteSpace",
                  {" \t0\t0  8 *\t* *  echo \t hi \t"},
                  {{std::nullopt, "0 0 8 * * *", "echo hi"}},
                  ""},
        ParseCase{"UnicodeWhiteSpace",
                  {"\u3000### A\u00a0", "\u00a00\u20030 8 * * *\u3000echo\u00a0hi\u2028"},
                  {{"A", "0 0 8 * * *", "echo hi"}},
                  ""},
        ParseCase{"FiveFields", {"30 7 * * * /usr/bin/foo"}, {{std::nullopt, "30 7 * * *", "/usr/bin/foo"}}, ""},
        ParseCase{"SixFields", {"0 30 7 * * 1,2,3 /usr/bin/foo"}, {{std::nullopt, "0 30 7 * * 1,2,3", "/usr/bin/foo"}}, ""},
        ParseCase{"DayNameUpperCased", {"0 30 7 * * mon /usr/bin/foo"}, {{std::nullopt, "0 30 7 * * MON", "/usr/bin/foo"}}, ""},
        ParseCase{"NameRangeIsACommand", {"0 0 7 * * MON-FRI cmd"}, {{std::nullopt, "0 0 7 * *", "MON-FRI cmd"}}, ""},
        ParseCase{"EmptyCommand", {"30 7 * * * 5"}, {{std::nullopt, "30 7 * * * 5", ""}}, ""},
        ParseCase{"CrlfLeftoversTrimmed", {"### A\r", "0 0 8 * * * true\r"}, {{"A", "0 0 8 * * *", "true"}}, ""},
        ParseCase{"TooFewFields",
                  {"### A", "0 0 8 * * * true", "30 7 * * *"},
                  {},
                  "Invalid cron line: too few fields: 30 7 * * *"},
        ParseCase{"BadPattern", {"0 61 7 * * * cmd"}, {}, "Failed to parse cron expression '0 61 7 * * *': "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CronEntry, LinesAndRender) {
  CronEntry entry{CronSchedule::parse("0 30 7 * * 1,5").value(), "true", "Alarm"};
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(entry.lines(), (std::vector<std::string>{"### Alarm", "0 30 7 * * 1,5 true"}));
  // Lines are joined by LF with none at the end, so whoever writes the text to a file has to add
  // the last one.
  EXPECT_EQ(entry.render(), "### Alarm\n0 30 7 * * 1,5 true");
  entry.source.reset();
  EXPECT_EQ(entry.render(), "0 30 7 * * 1,5 true");
  // Pins the length in bytes, so an edit that changes the header's length fails here.
  EXPECT_EQ(kCrontabHeader.size(), 76u);
}

}  // namespace
}  // namespace dalk::scheduler
