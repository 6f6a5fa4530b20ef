/*
 * Checks how network statistics become display texts: difficulty and its adjustments, hashrate
 * figures, the count of recent blocks and the change across a series. Records are filled field by
 * field, so each test shows what one value does while the others stay missing. Ages and countdowns
 * are measured from the fixed kNow, 12:00 UTC on 5 March 2025, and number formats from the
 * separators passed in, so neither the clock nor the locale affects a result.
 */
#include "dalk/display/stats_texts.hpp"

#include "stats_samples.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace dalk::display {
namespace {

using namespace std::chrono_literals;

using samples::kComma;
using samples::kNow;
using samples::kSpace;
using samples::utc;

DifficultyTexts difficulty(DifficultyData d, Separators sep = kComma) { return difficulty_texts(d, sep, kNow); }

TEST(StatsTexts, DifficultyFigures) {
  DifficultyData d;
  d.difficulty = 126'271'255'279'171.2;
  d.block_epoch = 1234;
  EXPECT_EQ(difficulty(d).difficulty_text, "126.3 T");
  EXPECT_EQ(difficulty(d, kSpace).difficulty_text, "126,3 T");
  EXPECT_EQ(difficulty(d).block_epoch_text, "1,234/2,016");
  EXPECT_EQ(difficulty(d, kSpace).block_epoch_text, "1 234/2 016");

  // Minutes and seconds are written without zero padding: 545 s is 9 min 5 s and reads 9:5.
  for (auto [seconds, text] : {std::pair{545u, "9:5"}, {600u, "10:0"}, {59u, "0:59"}}) {
    DifficultyData t;
    t.epoch_block_time = seconds;
    EXPECT_EQ(difficulty(t).epoch_block_time_text, text);
  }

  // Missing figures read "--", but two of the texts stay empty and both flags stay false. The
  // expected record is filled by position, so it depends on the field order of DifficultyTexts.
  const DifficultyTexts empty = difficulty({});
  EXPECT_EQ(empty, (DifficultyTexts{"--", "--", "--", "--", false, "", "--", false, ""}));
}

TEST(StatsTexts, AdjustmentTextsAndFlags) {
  struct Case {
    std::optional<float> fraction;
    const char* text;
    bool up;
  };
  // The flag follows the number and not the printed sign: -0.0 prints a minus yet counts as up,
  // because it equals zero. Both adjustments get the same fraction and must follow the same rule.
  for (const Case& c : {Case{0.0123f, "+1.2%", true}, Case{-0.0234f, "-2.3%", false}, Case{0.0f, "+0.0%", true},
                        Case{-0.0f, "-0.0%", true}, Case{std::nullopt, "--", false}}) {
    DifficultyData d;
    d.estimated_adjustment = c.fraction;
    d.previous_adjustment = c.fraction;
    const DifficultyTexts t = difficulty(d);
    EXPECT_EQ(t.adjustment_a_text, c.text);
    EXPECT_EQ(t.adjustment_a_up, c.up);
    EXPECT_EQ(t.adjustment_b_text, c.text);
    EXPECT_EQ(t.adjustment_b_up, c.up);
  }
  DifficultyData nan;
  nan.estimated_adjustment = std::nanf("");
  // NaN fails every ordered comparison, so it must not count as up.
  EXPECT_FALSE(difficulty(nan).adjustment_a_up);
}

TEST(StatsTexts, DaysSincePreviousAdjustment) {
  struct Case {
    std::optional<std::uint32_t> blocks;
    std::optional<std::uint32_t> block_time;
    const char* text;
  };
  // Days are blocks times seconds per block, divided by 86,400 and rounded down: 1000 x 600 =
  // 600,000 s is 6.9 days and reads 6. Both 0 and 1 take the singular. Without either factor the
  // text is empty.
  for (const Case& c : {Case{1000, 600, "6 days ago"}, Case{100, 600, "0 day ago"}, Case{250, 600, "1 day ago"},
                        Case{288, 600, "2 days ago"}, Case{std::nullopt, 600, ""}, Case{1000, std::nullopt, ""},
                        // 2016 blocks at 30 days a block: the product needs 64 bits.
                        Case{2016, 2'592'000, "60480 days ago"}}) {
    DifficultyData d;
    d.block_epoch = c.blocks;
    d.epoch_block_time = c.block_time;
    EXPECT_EQ(difficulty(d).adjustment_eta_text, c.text);
  }
}

TEST(StatsTexts, DaysToNextAdjustment) {
  struct Case {
    std::string date;
    const char* text;
  };
  // Whole days are counted from kNow and the sign is dropped, so 30 hours ago and 30 hours ahead
  // both read 1 day. The format is strict: a zone suffix, a space for the T, month 13, a bare
  // trailing dot or a letter in the fraction gives an empty text, while a fraction of 13 digits is
  // accepted.
  for (const Case& c : {Case{"2025-03-07T15:00:00", "in ~ 2 days"}, Case{"2025-03-06T18:00:00.123456", "in ~ 1 day"},
                        Case{"2025-03-04T06:00:00", "in ~ 1 day"}, Case{"2025-03-07T15:00:00Z", ""},
                        Case{"2025-03-07 15:00:00", ""}, Case{"2025-13-07T15:00:00", ""},
                        Case{"2025-03-07T15:00:00.", ""}, Case{"2025-03-07T15:00:00.1234567890123", "in ~ 2 days"},
                        Case{"2025-03-07T15:00:00.12x", ""}, Case{"2025-03-05T12:00:30", "in ~ 0 day"}}) {
    DifficultyData d;
    d.estimated_adjustment_date = c.date;
    EXPECT_EQ(difficulty(d).adjustment_date_text, c.text) << c.date;
  }
}

TEST(StatsTexts, NetworkHashrateTexts) {
  HashrateData h;
  h.avg_fees_per_block = 0.0234567f;
  h.current_hashrate = 845.67f;
  h.fees_percent = 1.234f;
  // The price is multiplied by 1000 before rounding: 0.0456 becomes 45.6 and reads 46.
  h.hash_price_currency = 0.0456f;
  h.rev_currency = 45'678'901.0f;
  EXPECT_EQ(hashrate_texts(h, kComma),
            (HashrateTexts{"0.023 BTC", "1.23 %", "845.7 EH/s", "46 USD/PH/Day", "45.68M USD"}));
  EXPECT_EQ(hashrate_texts({}, kComma), (HashrateTexts{"--", "--", "--", "--", "--"}));
}

TEST(StatsTexts, RecentBlocks) {
  auto block = [](std::optional<std::string> ts) { return BlockheightData{std::nullopt, std::move(ts)}; };
  // Age counts in whole hours, so 24.9 h is still 24 and passes. The entry without a time and the
  // one with a zone suffix cannot be dated and are not counted, which leaves three of six.
  std::vector<BlockheightData> blocks{block("2025-03-05T11:00:00"),  block("2025-03-04T11:06:00"),
                                      block("2025-03-04T11:00:00"),  block(std::nullopt),
                                      block("2025-03-05T11:30:00Z"), block("2025-03-05T13:00:00")};
  // 1 h and 24.9 h old count, 25 h does not, a future one does.
  EXPECT_EQ(blocks_24h_text(blocks, kNow), "3/144");
  EXPECT_EQ(blocks_24h_text({}, kNow), "0/144");
  std::vector<BlockheightData> many(150, block("2025-03-05T11:59:00"));
  // The count is not capped at the figure after the slash.
  EXPECT_EQ(blocks_24h_text(many, kNow), "150/144");
}

TEST(StatsTexts, HashrateChange) {
  auto change = [](double first, double last) {
    std::vector<HashratePoint> points{{"a", first}, {"b", last}};
    return series_change(points, kComma);
  };
  // The change is relative to the first point: 50 / 500 is +10.0%, but the way back is 50 / 550,
  // or -9.1%.
  EXPECT_EQ(change(500, 550).text, "+10.0%");
  EXPECT_TRUE(change(500, 550).up);
  EXPECT_EQ(change(550, 500).text, "-9.1%");
  EXPECT_FALSE(change(550, 500).up);
  EXPECT_EQ(change(500, 500).text, "+0.0%");
  // No change is not up here, unlike the adjustment flags above, where zero counts as up.
  EXPECT_FALSE(change(500, 500).up);
  // A first value of zero is not caught beforehand: the floating-point division gives infinity,
  // which is printed as it is.
  EXPECT_EQ(change(0, 10).text, "+inf%");
  EXPECT_EQ(series_change({}, kComma).text, "");
  EXPECT_FALSE(series_change({}, kComma).up);
}

}  // namespace
}  // namespace dalk::display
