#pragma once
// The pool account's figures as the pool widget shows them: the replies of
// the pool's user API (as far as the display reads them) and the texts,
// payout progress, payout markers and chart labels made from them. Qt-free
// and pure; the current time is a parameter.

#include "dalk/display/format.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::time {
class Timezone;
}

namespace dalk::display {

using UtcTime = std::chrono::system_clock::time_point;

// "/user/hashrate/current": TH/s.
struct CurrentUserHashrate {
  float hashrate_th_per_sec = 0;
};

// "/user/rewards/latest".
struct LatestUserRewards {
  float todays_reward_estimate_btc = 0;
  float todays_reward_estimate_usd = 0;
};

struct HashrateSlot {
  UtcTime slot_start;
  double hashrate_th_per_sec = 0;
};

// "/user/hashrate/history" (paging data is not read).
struct UserHashrateHistory {
  std::vector<HashrateSlot> slots;
  std::optional<UtcTime> from_timestamp;
  std::optional<UtcTime> to_timestamp;
};

// "/user/workers/current".
struct CurrentUserWorkerStats {
  std::uint32_t active_workers = 0;
  std::uint32_t low_workers = 0;
  std::uint32_t offline_workers = 0;
};

struct WorkerSlot {
  UtcTime slot_start;
  std::uint32_t active_workers = 0;
};

// "/user/workers/history".
struct UserWorkerHistory {
  std::vector<WorkerSlot> slots;
  std::optional<UtcTime> from_timestamp;
  std::optional<UtcTime> to_timestamp;
};

struct FinancialAccount {
  std::optional<UtcTime> next_payout_at_estimate;
};

// "/user/financials".
struct UserFinancials {
  std::vector<FinancialAccount> financial_accounts;
};

enum class PayoutStatus : std::uint8_t { Pending = 0, Failed = 1, Completed = 2 };
enum class PayoutType : std::uint8_t { Onchain = 0, Lightning = 1 };

struct Payout {
  UtcTime occurred_at;
  float amount_btc = 0;
  PayoutStatus status = PayoutStatus::Pending;
  PayoutType type = PayoutType::Onchain;
};

// "/user/payouts/recent".
struct RecentUserPayouts {
  std::vector<Payout> payouts;
  std::optional<UtcTime> from_timestamp;
  std::optional<UtcTime> to_timestamp;
};

// --- texts ------------------------------------------------------------

// A figure whose record the pool service did not give (unreachable, an
// error status, a body that does not parse) reads as no data, as the other
// widgets' absent figures do, never as a zero.
inline constexpr std::string_view kPoolNoData = "--";

// Above 1000 TH/s the value is shown in PH/s; "--" in TH/s without a record.
struct HashrateText {
  std::string text;
  std::string unit;  // "TH/s" or "PH/s"
};
HashrateText pool_hashrate_text(const std::optional<CurrentUserHashrate>& hashrate, Separators sep);

// "0.000123 BTC" and "~ 12.346 USD"; "--" each without a record.
std::string format_reward_btc(const std::optional<LatestUserRewards>& rewards, Separators sep);
std::string format_reward_usd(const std::optional<LatestUserRewards>& rewards, Separators sep);

struct WorkerCounts {
  std::string active;
  std::string low;
  std::string offline;
  std::string total;
  friend bool operator==(const WorkerCounts&, const WorkerCounts&) = default;
};
// Every count "--" without a record.
WorkerCounts pool_worker_texts(const std::optional<CurrentUserWorkerStats>& stats, Separators sep);

// " 30 Minutes", " 1 Hour": the nearest estimate, ahead or behind.
std::string format_next_payout(std::span<const FinancialAccount> accounts, UtcTime now);
// The completed payout nearest to now: "0.001000 BTC"; empty without one.
std::string format_last_payout(std::span<const Payout> payouts, Separators sep, UtcTime now);

std::optional<UtcTime> nearest_payout_estimate(std::span<const FinancialAccount> accounts, UtcTime now);
std::optional<UtcTime> latest_completed_payout_time(std::span<const Payout> payouts, UtcTime now);

// Percent of the way from the last completed payout to the next estimate;
// none (keep the shown value) when either is missing or they lie less than
// a second apart.
std::optional<float> payout_progress(const UserFinancials& financials, const RecentUserPayouts& payouts,
                                     UtcTime now);

struct PayoutMarkerPosition {
  float position = 0;  // percent of the reply's span
  PayoutType type = PayoutType::Onchain;
  friend bool operator==(const PayoutMarkerPosition&, const PayoutMarkerPosition&) = default;
};
// Completed payouts placed along the reply's span; none without both ends,
// no markers for a span that is not positive.
std::optional<std::vector<PayoutMarkerPosition>> build_payout_markers(const RecentUserPayouts& payouts);

// --- chart labels -------------------------------------------------------

// Top, two thirds and one third of the hashrate scale (in PH/s above 1000).
std::array<std::string, 3> pool_hashrate_axis_labels(std::span<const HashrateSlot> slots, Separators sep);
// The unit of those labels: "PH/s" when the scale top is above 1000 TH/s,
// else "TH/s".
std::string pool_hashrate_history_unit(std::span<const HashrateSlot> slots);
// Top, two thirds, one third and bottom of the worker scale ("6.0k" style
// above 3000).
std::array<std::string, 4> pool_worker_axis_labels(std::span<const WorkerSlot> slots, Separators sep);
// Times (five, under two days) or days (one a day) along the history's
// span, in local time; none without both ends.
std::optional<std::vector<std::string>> pool_time_axis_labels(const UserHashrateHistory& history,
                                                              const dalk::time::Timezone& zone, bool is_24_hour,
                                                              std::uint8_t date_format);

}  // namespace dalk::display
