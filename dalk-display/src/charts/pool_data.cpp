/*
 * Turns the pool account's replies into the texts, axis labels, units, progress and marker
 * positions that a pool row shows. Nothing here keeps state or reads the clock: the caller passes
 * now, so one reading can serve several calls. An absent reply gives the no-data text, while a
 * reply without a usable entry gives an empty text or no value, and callers rely on that
 * difference. Hashrate labels and their unit are computed separately from one scale top, so both
 * must be given the same slots.
 */
#include "dalk/display/pool_data.hpp"

#include "dalk/time/timezone.hpp"

#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace dalk::display {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Whole units of |a - b|, truncated toward zero.
template <typename Unit>
std::int64_t distance(UtcTime a, UtcTime b) {
  const auto d = duration_cast<Unit>(a - b).count();
  return d < 0 ? -d : d;
}

// The completed payout nearest to now; the earlier in the list on a tie.
const Payout* nearest_completed(std::span<const Payout> payouts, UtcTime now) {
  const Payout* best = nullptr;
  std::int64_t best_distance = 0;
  for (const Payout& p : payouts) {
    if (p.status != PayoutStatus::Completed) continue;
    // The distance has no sign, so a completed payout dated after now competes on equal terms with
    // earlier ones.
    const auto d = distance<seconds>(now, p.occurred_at);
    if (best == nullptr || d < best_distance) {
      best = &p;
      best_distance = d;
    }
  }
  return best;
}

// Indexed by the date_format number, so the order of the entries must not change. For 5 March,
// entry 0 gives 05.03 and entry 3 gives 3/5.
constexpr std::array<const char*, 8> kDayPatterns{"%d.%m", "%d/%m", "%-d/%-m", "%-m/%-d",
                                                  "%d-%m", "%-m/%-d", "%m.%d", "%m-%d"};

}  // namespace

// The switch is strictly above 1000: a value of 1000 stays in TH/s, and 1500 becomes 1.5 PH/s.
HashrateText pool_hashrate_text(const std::optional<CurrentUserHashrate>& hashrate, Separators sep) {
  if (!hashrate) return {std::string(kPoolNoData), "TH/s"};
  const float v = hashrate->hashrate_th_per_sec;
  if (v > 1000.0f) return {format_number(v / 1000.0f, sep, 1), "PH/s"};
  return {format_number(v, sep, 1), "TH/s"};
}

std::string format_reward_btc(const std::optional<LatestUserRewards>& rewards, Separators sep) {
  if (!rewards) return std::string(kPoolNoData);
  return format_number(rewards->todays_reward_estimate_btc, sep, 6) + " BTC";
}

std::string format_reward_usd(const std::optional<LatestUserRewards>& rewards, Separators sep) {
  if (!rewards) return std::string(kPoolNoData);
  return "~ " + format_number(rewards->todays_reward_estimate_usd, sep, 3) + " USD";
}

WorkerCounts pool_worker_texts(const std::optional<CurrentUserWorkerStats>& stats, Separators sep) {
  if (!stats) {
    const std::string none(kPoolNoData);
    return {none, none, none, none};
  }
  // The total wraps like the counts' own 32-bit type.
  const std::uint32_t total = stats->active_workers + stats->low_workers + stats->offline_workers;
  return {format_number(stats->active_workers, sep, 0), format_number(stats->low_workers, sep, 0),
          format_number(stats->offline_workers, sep, 0), format_number(total, sep, 0)};
}

// Takes the estimate nearest to now and drops the seconds, so 90 seconds read " 1 Minute". Sixty
// minutes still read " 60 Minutes", 61 to 119 read " 1 Hour" and 120 read " 2 Hours". The leading
// blank separates the value from its label; without any estimate the text is empty, blank
// included.
std::string format_next_payout(std::span<const FinancialAccount> accounts, UtcTime now) {
  std::optional<std::int64_t> minutes;
  for (const FinancialAccount& account : accounts) {
    if (!account.next_payout_at_estimate) continue;
    const auto m = distance<seconds>(now, *account.next_payout_at_estimate) / 60;
    if (!minutes || m < *minutes) minutes = m;
  }
  if (!minutes) return "";
  const std::int64_t m = *minutes;
  if (m > 60) return fmt::format(" {} {}", m / 60, m < 120 ? "Hour" : "Hours");
  return fmt::format(" {} {}", m, m == 1 ? "Minute" : "Minutes");
}

std::string format_last_payout(std::span<const Payout> payouts, Separators sep, UtcTime now) {
  const Payout* last = nearest_completed(payouts, now);
  if (last == nullptr) return "";
  return format_number(last->amount_btc, sep, 6) + " BTC";
}

// Compares in milliseconds, so two estimates within the same second are still told apart. On a tie
// the earlier account wins.
std::optional<UtcTime> nearest_payout_estimate(std::span<const FinancialAccount> accounts, UtcTime now) {
  std::optional<UtcTime> best;
  std::int64_t best_distance = 0;
  for (const FinancialAccount& account : accounts) {
    if (!account.next_payout_at_estimate) continue;
    const auto d = distance<milliseconds>(now, *account.next_payout_at_estimate);
    if (!best || d < best_distance) {
      best = account.next_payout_at_estimate;
      best_distance = d;
    }
  }
  return best;
}

// Uses the same choice as format_last_payout, so the amount shown and the start of the progress
// bar belong to one payout.
std::optional<UtcTime> latest_completed_payout_time(std::span<const Payout> payouts, UtcTime now) {
  const Payout* last = nearest_completed(payouts, now);
  if (last == nullptr) return std::nullopt;
  return last->occurred_at;
}

// Percent of the way from the last payout to the next estimate. With the last 6 hours ago and the
// next in 18 hours, 21600 * 100 / 86400 gives 25. Multiplying first matters, because the integer
// division would otherwise cut the share to 0.
std::optional<float> payout_progress(const UserFinancials& financials, const RecentUserPayouts& payouts,
                                     UtcTime now) {
  const auto next = nearest_payout_estimate(financials.financial_accounts, now);
  const auto last = latest_completed_payout_time(payouts.payouts, now);
  if (!next || !last) return std::nullopt;
  const std::int64_t total = distance<seconds>(*next, *last);
  // Less than a second between the two: no interval to measure against.
  if (total == 0) return std::nullopt;
  const std::int64_t elapsed = distance<seconds>(now, *last);
  return static_cast<float>(elapsed * 100 / total);
}

// Positions are percent of the reply's own time range: a payout 21600 seconds into a range of
// 86400 sits at 25. No value means that an end of the range is missing; an empty list means that
// there is nothing to place.
std::optional<std::vector<PayoutMarkerPosition>> build_payout_markers(const RecentUserPayouts& reply) {
  if (!reply.from_timestamp || !reply.to_timestamp) return std::nullopt;
  const auto span = duration_cast<seconds>(*reply.to_timestamp - *reply.from_timestamp).count();
  std::vector<PayoutMarkerPosition> markers;
  // A span that is not positive places nothing (and divides by nothing).
  if (span <= 0) return markers;
  for (const Payout& p : reply.payouts) {
    if (p.status != PayoutStatus::Completed) continue;
    // The cast cuts toward zero, so a payout less than a second before the start counts as 0 and
    // is still placed.
    const auto d = duration_cast<seconds>(p.occurred_at - *reply.from_timestamp).count();
    if (d < 0) continue;
    markers.push_back({static_cast<float>(d) * 100.0f / static_cast<float>(span), p.type});
  }
  return markers;
}

namespace {

// The top of the hashrate scale: the largest value (NaN ignored) rounded up
// to a multiple of three in its second digit; 3 without a positive value.
double pool_hashrate_scale_top(std::span<const HashrateSlot> slots) {
  std::optional<double> largest;
  for (const HashrateSlot& s : slots) {
    if (std::isnan(s.hashrate_th_per_sec)) continue;
    if (!largest || s.hashrate_th_per_sec > *largest) largest = s.hashrate_th_per_sec;
  }
  const double m = largest.value_or(3.0);
  // A largest value of 0 or below has no decade: the scale stays at 3.
  if (m <= 0) return 3;
  // One unit of the second digit. For 760 it is 10, so the top is the next multiple of 30, which
  // is 780; for 1000 it is 100 and the top is 1200.
  const double d = std::pow(10.0, std::floor(std::log10(m)) - 1);
  return 3 * d * std::ceil(m / (3 * d));
}

}  // namespace

// Runs from the top down in thirds: a top of 780 gives 780, 520 and 260, and a top of 1200 gives
// 1.2, 0.8 and 0.4.
std::array<std::string, 3> pool_hashrate_axis_labels(std::span<const HashrateSlot> slots, Separators sep) {
  const double top = pool_hashrate_scale_top(slots);
  const double t = top > 1000 ? top / 1000 : top;
  return {format_number(t, sep, 1), format_number(t * 2 / 3, sep, 1), format_number(t / 3, sep, 1)};
}

// The unit of the labels above: they are divided once the scale top, not
// the largest value, passes 1000.
std::string pool_hashrate_history_unit(std::span<const HashrateSlot> slots) {
  return pool_hashrate_scale_top(slots) > 1000 ? "PH/s" : "TH/s";
}

std::array<std::string, 4> pool_worker_axis_labels(std::span<const WorkerSlot> slots, Separators sep) {
  // Starting at 3 keeps the logarithm below away from 0 and makes 6, 4, 2, 0 the smallest scale.
  std::uint32_t largest = 3;
  for (const WorkerSlot& s : slots) largest = std::max(largest, s.active_workers);
  const double i = largest;
  const double j = std::pow(10.0, std::floor(std::log10(i)));
  // Rounds up to a multiple of three in the leading digit, and the labels start at twice that: 40
  // workers give 60, labelled 120, 80, 40 and 0.
  const double top_f = 3 * j * std::ceil(i / (3 * j));
  // 64 bits: the top of a count near 2^32 does not fit 32.
  const auto top = static_cast<std::uint64_t>(top_f);
  auto u32 = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
  };
  // The divisions leave no remainder. Up to 999 workers the top is a multiple of 3 and at most
  // 1200; from 1000 workers on it is a multiple of 3000.
  if (2 * top <= 3000) {
    return {format_number(u32(2 * top), sep, 0), format_number(u32(4 * top / 3), sep, 0),
            format_number(u32(2 * top / 3), sep, 0), format_number(std::uint32_t{0}, sep, 0)};
  }
  auto k = [&](std::uint64_t v) { return format_number(u32(v), sep, 1) + "k"; };
  return {k(2 * top / 1000), k(4 * top / 3000), k(2 * top / 3000), k(0)};
}

// Spaces the labels evenly from start to end. Under two days there are five, so 24 hours are
// marked every 6 hours. From two days on there is one more than the whole days: 7 days give 8
// labels a day apart.
std::optional<std::vector<std::string>> pool_time_axis_labels(const UserHashrateHistory& history,
                                                              const dalk::time::Timezone& zone, bool is_24_hour,
                                                              std::uint8_t date_format) {
  if (!history.from_timestamp || !history.to_timestamp) return std::nullopt;
  const UtcTime start = *history.from_timestamp;
  const auto span = *history.to_timestamp - start;
  const auto s = duration_cast<seconds>(span).count();
  std::int64_t n = 5;
  std::string pattern = is_24_hour ? "%H:%M" : "%I:%M %p";
  if (s >= 172'800) {
    n = s / 86'400 + 1;
    // An unknown date_format falls back to the first pattern and does not read past the array.
    pattern = kDayPatterns[date_format < kDayPatterns.size() ? date_format : 0];
  }
  // n is 5 or at least 3 here, so the divisor is never 0.
  const auto step = span / (n - 1);
  std::vector<std::string> labels;
  labels.reserve(static_cast<std::size_t>(n));
  for (std::int64_t j = 0; j < n; ++j) labels.push_back(cctz::format(pattern, start + step * j, zone.zone()));
  return labels;
}

}  // namespace dalk::display
