/*
 * Checks how pool records become display texts, payout positions and chart axis labels. Each test
 * builds small records by hand, passes them to the display functions and compares the results with
 * fixed strings or numbers. Functions that depend on the current time take it as an argument, so
 * kNow or another fixed UTC instant replaces the clock and results do not change with the day of
 * the run. Missing input is checked beside normal input: depending on the function it gives "--",
 * an empty text or no value.
 */
#include "dalk/display/pool_data.hpp"

#include "dalk/time/timezone.hpp"

#include "stats_samples.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace dalk::display {
namespace {

using namespace std::chrono_literals;

using samples::kComma;
using samples::kNow;
using samples::utc;

// The record is filled by position as time, amount, status, type. The parameters put status before
// amount so that a test can leave out the amount and type it does not check.
Payout payout(UtcTime at, PayoutStatus status, float amount = 0.001f, PayoutType type = PayoutType::Onchain) {
  return {at, amount, status, type};
}

TEST(PoolTexts, HashrateRewardsAndWorkers) {
  struct Case {
    float th;
    const char* text;
    const char* unit;
  };
  // The unit changes above 1000, not at it: 1000.5 / 1000 = 1.0005 reads 1.0 PH/s. NaN compares
  // greater than nothing, so it stays in TH/s.
  for (const Case& c : {Case{1000.0f, "1,000.0", "TH/s"}, Case{1000.5f, "1.0", "PH/s"}, Case{0, "0.0", "TH/s"},
                        Case{std::nanf(""), "NaN", "TH/s"}}) {
    const HashrateText t = pool_hashrate_text(CurrentUserHashrate{c.th}, kComma);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.unit, c.unit);
  }
  const LatestUserRewards rewards{0.00012345f, 12.3456f};
  EXPECT_EQ(format_reward_btc(rewards, kComma), "0.000123 BTC");
  EXPECT_EQ(format_reward_usd(rewards, kComma), "~ 12.346 USD");

  EXPECT_EQ(pool_worker_texts(CurrentUserWorkerStats{3, 1, 0}, kComma), (WorkerCounts{"3", "1", "0", "4"}));
  // The sum is taken modulo 2^32: 4,294,967,295 + 2 leaves 1, and 1,000 more gives 1,001.
  EXPECT_EQ(pool_worker_texts(CurrentUserWorkerStats{4'294'967'295u, 2, 1'000}, kComma).total,
            "1,001");  // wraps like u32

  // A record the service did not give reads "--", never a zero.
  const HashrateText none = pool_hashrate_text(std::nullopt, kComma);
  EXPECT_EQ(none.text, "--");
  EXPECT_EQ(none.unit, "TH/s");
  EXPECT_EQ(format_reward_btc(std::nullopt, kComma), "--");
  EXPECT_EQ(format_reward_usd(std::nullopt, kComma), "--");
  EXPECT_EQ(pool_worker_texts(std::nullopt, kComma), (WorkerCounts{"--", "--", "--", "--"}));
}

TEST(PoolTexts, NextPayout) {
  struct Case {
    std::vector<std::chrono::minutes> away;
    const char* text;
  };
  // Up to and including 60 minutes the text counts minutes, then whole hours rounded down, so 119
  // minutes is still 1 Hour. The sign is dropped: an estimate 10 minutes in the past reads like
  // one 10 minutes ahead. The leading space is part of the text.
  for (const Case& c : {Case{{30min, 90min}, " 30 Minutes"}, Case{{1min}, " 1 Minute"}, Case{{60min}, " 60 Minutes"},
                        Case{{61min}, " 1 Hour"}, Case{{119min}, " 1 Hour"}, Case{{120min}, " 2 Hours"},
                        Case{{-10min}, " 10 Minutes"}, Case{{}, ""}}) {
    // It comes first in the list, so a lookup that gave up at the first account would return an
    // empty text for every case.
    std::vector<FinancialAccount> accounts{FinancialAccount{}};  // one without an estimate
    for (auto m : c.away) accounts.push_back({kNow + m});
    EXPECT_EQ(format_next_payout(accounts, kNow), c.text);
  }
}

TEST(PoolTexts, LastPayoutAndProgress) {
  // The pending payout is both newer and first in the list, so the expected amount proves that
  // status decides and not position or time.
  const std::vector<Payout> payouts{payout(kNow - 1h, PayoutStatus::Pending, 0.5f),
                                    payout(kNow - 24h, PayoutStatus::Completed, 0.00123f)};
  EXPECT_EQ(format_last_payout(payouts, kComma, kNow), "0.001230 BTC");
  EXPECT_EQ(format_last_payout({}, kComma, kNow), "");

  // Last completed 10:00, estimate 14:00.
  const RecentUserPayouts recent{{payout(utc(2025, 3, 5, 10, 0, 0), PayoutStatus::Completed)}, {}, {}};
  const UserFinancials financials{{{utc(2025, 3, 5, 14, 0, 0)}}};
  // Progress is elapsed time over the interval from last payout to estimate: 2 h of 4 h is 50. It
  // is not capped, so an overdue payout at 5 h of 4 h gives 125.
  EXPECT_EQ(payout_progress(financials, recent, utc(2025, 3, 5, 12, 0, 0)), 50.0f);
  EXPECT_EQ(payout_progress(financials, recent, utc(2025, 3, 5, 15, 0, 0)), 125.0f);
  EXPECT_FALSE(payout_progress({}, recent, kNow));
  EXPECT_FALSE(payout_progress(financials, {}, kNow));
  // Estimate and last payout under a second apart: no interval, no value.
  const UserFinancials same{{{utc(2025, 3, 5, 10, 0, 0) + 400ms}}};
  EXPECT_FALSE(payout_progress(same, recent, kNow));
}

TEST(PoolTexts, PayoutMarkers) {
  const UtcTime start = utc(2025, 3, 5, 0, 0, 0);
  RecentUserPayouts reply;
  reply.from_timestamp = start;
  reply.to_timestamp = start + 24h;
  // Positions are percentages of the window: 6 h of 24 h is 25, and 30 h gives 125 because nothing
  // is cut off at the end. The failed payout is left out. Offsets count in whole seconds, so 500
  // ms before the start becomes 0 and is kept, while 2 s before it is negative and dropped.
  reply.payouts = {payout(start + 6h, PayoutStatus::Completed, 1, PayoutType::Lightning),
                   payout(start + 7h, PayoutStatus::Failed), payout(start - 500ms, PayoutStatus::Completed),
                   payout(start - 2s, PayoutStatus::Completed), payout(start + 30h, PayoutStatus::Completed)};
  auto markers = build_payout_markers(reply);
  ASSERT_TRUE(markers);
  EXPECT_EQ(*markers, (std::vector<PayoutMarkerPosition>{
                          {25.0f, PayoutType::Lightning}, {0.0f, PayoutType::Onchain}, {125.0f, PayoutType::Onchain}}));

  RecentUserPayouts open = reply;
  open.to_timestamp.reset();
  // A window without an end gives no value at all, whereas the zero and negative spans below give
  // a value holding an empty list. Callers can tell the two apart.
  EXPECT_FALSE(build_payout_markers(open));
  for (auto span : {0h, -1h}) {
    RecentUserPayouts flat = reply;
    flat.to_timestamp = start + span;
    ASSERT_TRUE(build_payout_markers(flat));
    EXPECT_TRUE(build_payout_markers(flat)->empty());
  }
}

TEST(PoolLabels, AxisLabels) {
  auto hashrate = [](std::vector<double> values) {
    std::vector<HashrateSlot> slots;
    for (double v : values) slots.push_back({kNow, v});
    // Copied into a vector so that one comparison covers the number of labels as well as their
    // texts.
    auto l = pool_hashrate_axis_labels(slots, kComma);
    return std::vector<std::string>(l.begin(), l.end());
  };
  using Labels = std::vector<std::string>;
  // Three labels split the scale into thirds, top first and without a zero. NaN is skipped when
  // the peak is sought. For 1234 a third is 411.3, which goes up to 500, so the top is 1,500 and
  // all labels count in PH/s.
  EXPECT_EQ(hashrate({20, 150, std::nan("")}), (Labels{"150.0", "100.0", "50.0"}));
  EXPECT_EQ(hashrate({1234}), (Labels{"1.5", "1.0", "0.5"}));
  // With no usable peak (no slots, only NaN, or only zeros) the scale falls back to a top of 3, so
  // its labels never collapse to the same number.
  EXPECT_EQ(hashrate({}), (Labels{"3.0", "2.0", "1.0"}));
  EXPECT_EQ(hashrate({std::nan("")}), (Labels{"3.0", "2.0", "1.0"}));
  EXPECT_EQ(hashrate({0, 0}), (Labels{"3.0", "2.0", "1.0"}));

  auto workers = [](std::vector<std::uint32_t> counts) {
    std::vector<WorkerSlot> slots;
    for (auto c : counts) slots.push_back({kNow, c});
    auto l = pool_worker_axis_labels(slots, kComma);
    return std::vector<std::string>(l.begin(), l.end());
  };
  // Worker scales have a fourth label for zero. When the scale is in thousands the whole row
  // changes together, zero included.
  EXPECT_EQ(workers({5, 2}), (Labels{"12", "8", "4", "0"}));
  EXPECT_EQ(workers({1500}), (Labels{"6.0k", "4.0k", "2.0k", "0.0k"}));
  EXPECT_EQ(workers({}), (Labels{"6", "4", "2", "0"}));
  // The top label stands for 12,000,000,000, more than 32 bits can hold, so the scale must be
  // computed in a wider type than the counts.
  EXPECT_EQ(workers({4'294'967'295u}).front(), "12,000,000.0k");
}

// The unit always names what the labels beside it count in.
TEST(PoolLabels, HistoryUnitFollowsTheScaleTop) {
  struct Case {
    std::vector<double> values;
    std::string top_label;
    std::string unit;
  };
  // For 995 a third is 331.7, rounded up to 340, and 3 x 340 = 1020 moves the scale to PH/s
  // although no sample exceeds 1000. For 990 a third is exactly 330, so the top stays at 990 TH/s.
  const std::vector<Case> cases = {
      {{}, "3.0", "TH/s"},
      {{999, std::nan(""), 1000.5}, "1.2", "PH/s"},
      {{995}, "1.0", "PH/s"},  // the scale top 1020 passes 1000
      {{990}, "990.0", "TH/s"},
      {{150}, "150.0", "TH/s"},
  };
  for (const Case& c : cases) {
    std::vector<HashrateSlot> slots;
    for (double v : c.values) slots.push_back({kNow, v});
    EXPECT_EQ(pool_hashrate_axis_labels(slots, kComma)[0], c.top_label) << c.top_label;
    EXPECT_EQ(pool_hashrate_history_unit(slots), c.unit) << c.top_label;
  }
}

TEST(PoolLabels, TimeAxis) {
  const auto prague = *time::Timezone::from_name("Europe/Prague");
  // Local midnight in Prague (UTC+1 in March).
  const UtcTime midnight = utc(2025, 3, 4, 23, 0, 0);
  auto labels = [&](std::chrono::seconds span, bool h24, std::uint8_t date_format = 0) {
    UserHashrateHistory h;
    h.from_timestamp = midnight;
    h.to_timestamp = midnight + span;
    return pool_time_axis_labels(h, prague, h24, date_format);
  };
  using Labels = std::vector<std::string>;
  EXPECT_EQ(*labels(24h, true), (Labels{"00:00", "06:00", "12:00", "18:00", "00:00"}));
  EXPECT_EQ(*labels(24h, false), (Labels{"12:00 AM", "06:00 AM", "12:00 PM", "06:00 PM", "12:00 AM"}));
  // At 48 hours the axis changes from five clock times to one date per day. One second less keeps
  // the clock times.
  EXPECT_EQ(*labels(172'800s, true), (Labels{"05.03", "06.03", "07.03"}));
  EXPECT_EQ(labels(172'799s, true)->size(), 5u);
  // Both ends are labelled, so seven days need eight dates.
  EXPECT_EQ(*labels(7 * 24h, true, 3),
            (Labels{"3/5", "3/6", "3/7", "3/8", "3/9", "3/10", "3/11", "3/12"}));
  UserHashrateHistory open;
  open.from_timestamp = midnight;
  EXPECT_FALSE(pool_time_axis_labels(open, prague, true, 0));
}

}  // namespace
}  // namespace dalk::display
