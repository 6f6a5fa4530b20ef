/*
 * Maps the pool service's JSON replies to C++ structs through compile-time tables, each tying a
 * JSON key to a member and to the codec that reads its value. Single replies decode straight into
 * the display types. Paged replies decode into the page structs here, which add the pagination
 * that pool_client.cpp follows before moving the lists into display records. Slots, payouts,
 * accounts and pagination are nested in larger records, so their tables have to be defined first.
 * Every date passes through UtcTimeCodec.
 */
#pragma once
// The pool service's reply records and their strict JSON codecs, read with
// json::read_document<json::Nested<kX>>.

#include <optional>
#include <string>
#include <vector>

#include "dalk/config/notation.hpp"
#include "dalk/display/pool_data.hpp"
#include "dalk/json/record.hpp"

namespace dalk::widget_tasks::pool_records {

namespace d = display;

// Reading keeps the fraction of a second, writing drops it: a time read as 12:00:00.75 is written
// as 12:00:00.
struct UtcTimeCodec {
  using type = d::UtcTime;
  static void read(json::Reader& r, type& v) {
    auto parsed = config::parse_rfc3339(r.read_string("an RFC 3339 date and time"));
    if (!parsed) r.fail(parsed.error().message());
    // The clock counts nanoseconds in 64 bits: about 1677 to 2262. A server's
    // date outside that would overflow the conversion.
    constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(type::duration::max()).count() - 1;
    // The limit is one second under the largest whole second, 9,223,372,036, to leave room for the
    // fraction added below. The clock ends at about 9,223,372,036.85, so that last second with a
    // fraction of .9 would already overflow.
    if (parsed->unix_seconds > kLimit || parsed->unix_seconds < -kLimit) {
      r.fail("date and time out of range");
    }
    // Has to stay after the range check, as turning the seconds into the clock's unit is the
    // multiplication that could overflow.
    v = type(std::chrono::seconds(parsed->unix_seconds)) +
        std::chrono::duration_cast<type::duration>(std::chrono::nanoseconds(parsed->nanos));
  }
  static void write(json::Writer& w, const type& v) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(v.time_since_epoch()).count();
    w.string(config::format_rfc3339(config::UtcDateTime{s, 0}));
  }
};
using OptTime = json::Optional<UtcTimeCodec>;
// Each field below that takes this also reads through json::Optional; keep the two together when
// adding one.
constexpr auto kOpt = json::Presence::Optional;

struct Pagination {
  std::optional<bool> has_next;
  // The server's own text, sent back unchanged as page_cursor and otherwise only compared with
  // earlier ones.
  std::optional<std::string> next_cursor;
};
constexpr auto kPagination = json::record<Pagination>(
    "PaginationMetadata",
    json::field<&Pagination::has_next, json::Optional<json::Bool>>("has_next", kOpt),
    json::field<&Pagination::next_cursor, json::Optional<json::String>>("next_cursor", kOpt));

// The current rate is read as F32, while the same key in a history slot is read as F64.
constexpr auto kCurrent = json::record<d::CurrentUserHashrate>(
    "CurrentUserHashrate",
    json::field<&d::CurrentUserHashrate::hashrate_th_per_sec, json::F32>("hashrate_th_per_sec"));
constexpr auto kRewards = json::record<d::LatestUserRewards>(
    "LatestUserRewards",
    json::field<&d::LatestUserRewards::todays_reward_estimate_btc, json::F32>(
        "todays_reward_estimate_btc"),
    json::field<&d::LatestUserRewards::todays_reward_estimate_usd, json::F32>(
        "todays_reward_estimate_usd"));
constexpr auto kWorkers = json::record<d::CurrentUserWorkerStats>(
    "CurrentUserWorkerStats",
    json::field<&d::CurrentUserWorkerStats::active_workers, json::U32>("active_workers"),
    json::field<&d::CurrentUserWorkerStats::low_workers, json::U32>("low_workers"),
    json::field<&d::CurrentUserWorkerStats::offline_workers, json::U32>("offline_workers"));
constexpr auto kHashrateSlot = json::record<d::HashrateSlot>(
    "HashrateSlot", json::field<&d::HashrateSlot::slot_start, UtcTimeCodec>("slot_start"),
    json::field<&d::HashrateSlot::hashrate_th_per_sec, json::F64>("hashrate_th_per_sec"));
constexpr auto kWorkerSlot = json::record<d::WorkerSlot>(
    "WorkerSlot", json::field<&d::WorkerSlot::slot_start, UtcTimeCodec>("slot_start"),
    json::field<&d::WorkerSlot::active_workers, json::U32>("active_workers"));
// The estimate is the only field taken from an account, and it is optional, so an account without
// one still counts as an entry of the list.
constexpr auto kFinancialAccount = json::record<d::FinancialAccount>(
    "FinancialAccount", json::field<&d::FinancialAccount::next_payout_at_estimate, OptTime>(
                            "next_payout_at_estimate", kOpt));
constexpr auto kFinancials = json::record<d::UserFinancials>(
    "UserFinancials",
    json::field<&d::UserFinancials::financial_accounts,
                json::List<json::Nested<kFinancialAccount>>>("financial_accounts"));

// No enumerator is named here, so the texts have to stand in the order of d::PayoutType's values;
// swapping them would swap the types without an error.
constexpr auto kPayoutTypes = json::enum_texts("PayoutType", "ONCHAIN", "LIGHTNING");
// Matched by position to d::PayoutStatus in the same way, so a new status needs its text at the
// matching place.
constexpr auto kPayoutStatuses = json::enum_texts("PayoutStatus", "PENDING", "FAILED", "COMPLETED");
// An F32 amount holds about seven significant digits: near 1 BTC neighbouring values lie some
// 0.00000012 apart, so sums over payouts are approximate.
constexpr auto kPayout = json::record<d::Payout>(
    "Payout", json::field<&d::Payout::occurred_at, UtcTimeCodec>("occurred_at"),
    json::field<&d::Payout::amount_btc, json::F32>("amount_btc"),
    json::field<&d::Payout::type, json::Enum<d::PayoutType, kPayoutTypes>>("type"),
    json::field<&d::Payout::status, json::Enum<d::PayoutStatus, kPayoutStatuses>>("status"));

// read_pages works on any page struct that has a member called `pagination` and a vector it can be
// pointed at. It does not use the two timestamps.
struct HashratePage {
  std::optional<d::UtcTime> from_timestamp, to_timestamp;
  std::vector<d::HashrateSlot> slots;
  Pagination pagination;
};
struct WorkerPage {
  std::optional<d::UtcTime> from_timestamp, to_timestamp;
  std::vector<d::WorkerSlot> slots;
  Pagination pagination;
};
// The one page struct whose timestamps are used: fetch_user_recent_payouts copies them into its
// result.
struct PayoutPage {
  std::optional<d::UtcTime> from_timestamp, to_timestamp;
  std::vector<d::Payout> payouts;
  Pagination pagination;
};

// The list and the pagination are not optional, unlike the timestamps: a reply lacking either
// fails to decode, even when it is the last page.
constexpr auto kHashratePage = json::record<HashratePage>(
    "UserHashrateHistory",
    json::field<&HashratePage::from_timestamp, OptTime>("from_timestamp", kOpt),
    json::field<&HashratePage::to_timestamp, OptTime>("to_timestamp", kOpt),
    json::field<&HashratePage::slots, json::List<json::Nested<kHashrateSlot>>>("slots"),
    json::field<&HashratePage::pagination, json::Nested<kPagination>>("pagination"));
constexpr auto kWorkerPage = json::record<WorkerPage>(
    "UserWorkerHistory", json::field<&WorkerPage::from_timestamp, OptTime>("from_timestamp", kOpt),
    json::field<&WorkerPage::to_timestamp, OptTime>("to_timestamp", kOpt),
    json::field<&WorkerPage::slots, json::List<json::Nested<kWorkerSlot>>>("slots"),
    json::field<&WorkerPage::pagination, json::Nested<kPagination>>("pagination"));
constexpr auto kPayoutPage = json::record<PayoutPage>(
    "RecentUserPayouts", json::field<&PayoutPage::from_timestamp, OptTime>("from_timestamp", kOpt),
    json::field<&PayoutPage::to_timestamp, OptTime>("to_timestamp", kOpt),
    json::field<&PayoutPage::payouts, json::List<json::Nested<kPayout>>>("payouts"),
    json::field<&PayoutPage::pagination, json::Nested<kPagination>>("pagination"));

}  // namespace dalk::widget_tasks::pool_records
