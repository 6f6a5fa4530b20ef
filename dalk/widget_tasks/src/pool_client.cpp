// Pool service requests and their reply records.
#include "dalk/widget_tasks/pool_client.hpp"

#include <fmt/format.h>

#include <ctime>
#include <set>

#include "dalk/config/notation.hpp"
#include "dalk/json/record.hpp"
#include "dalk/stats_client/stats_client.hpp"

namespace dalk::widget_tasks {

namespace {

constexpr std::string_view kTarget = "dalk::widget_tasks::orvane_pool";
namespace d = display;

// ------------------------------------------------------------ codecs
struct UtcTimeCodec {
  using type = d::UtcTime;
  static void read(json::Reader& r, type& v) {
    auto parsed = config::parse_rfc3339(r.read_string("an RFC 3339 date and time"));
    if (!parsed) r.fail(parsed.error().message());
    v = type(std::chrono::seconds(parsed->unix_seconds)) +
        std::chrono::duration_cast<type::duration>(std::chrono::nanoseconds(parsed->nanos));
  }
  static void write(json::Writer& w, const type& v) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(v.time_since_epoch()).count();
    w.string(config::format_rfc3339(config::UtcDateTime{s, 0}));
  }
};
using OptTime = json::Optional<UtcTimeCodec>;
constexpr auto kOpt = json::Presence::Optional;

struct Pagination {
  std::optional<bool> has_next;
  std::optional<std::string> next_cursor;
};
constexpr auto kPagination = json::record<Pagination>(
    "PaginationMetadata",
    json::field<&Pagination::has_next, json::Optional<json::Bool>>("has_next", kOpt),
    json::field<&Pagination::next_cursor, json::Optional<json::String>>("next_cursor", kOpt));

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
constexpr auto kFinancialAccount = json::record<d::FinancialAccount>(
    "FinancialAccount", json::field<&d::FinancialAccount::next_payout_at_estimate, OptTime>(
                            "next_payout_at_estimate", kOpt));
constexpr auto kFinancials = json::record<d::UserFinancials>(
    "UserFinancials",
    json::field<&d::UserFinancials::financial_accounts,
                json::List<json::Nested<kFinancialAccount>>>("financial_accounts"));

constexpr auto kPayoutTypes = json::enum_texts("PayoutType", "ONCHAIN", "LIGHTNING");
constexpr auto kPayoutStatuses = json::enum_texts("PayoutStatus", "PENDING", "FAILED", "COMPLETED");
constexpr auto kPayout = json::record<d::Payout>(
    "Payout", json::field<&d::Payout::occurred_at, UtcTimeCodec>("occurred_at"),
    json::field<&d::Payout::amount_btc, json::F32>("amount_btc"),
    json::field<&d::Payout::type, json::Enum<d::PayoutType, kPayoutTypes>>("type"),
    json::field<&d::Payout::status, json::Enum<d::PayoutStatus, kPayoutStatuses>>("status"));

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
struct PayoutPage {
  std::optional<d::UtcTime> from_timestamp, to_timestamp;
  std::vector<d::Payout> payouts;
  Pagination pagination;
};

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

// ------------------------------------------------------------ requests
struct Texts {
  std::string_view fetch_failed;
  std::string_view parse_failed;
};
constexpr Texts kCurrentTexts{"Failed to fetch user current hashrate data from API",
                              "Failed to parse user current hashrate JSON response"};
constexpr Texts kRewardsTexts{"Failed to fetch user latest rewards data from API",
                              "Failed to parse user latest rewards JSON response"};
constexpr Texts kHashrateTexts{"Failed to fetch user hashrate history data from API",
                               "Failed to parse user hashrate history JSON response"};
constexpr Texts kWorkersTexts{"Failed to fetch current workers data from API",
                              "Failed to parse current workers JSON response"};
constexpr Texts kWorkerHistoryTexts{"Failed to fetch user worker history data from API",
                                    "Failed to parse user worker history JSON response"};
constexpr Texts kFinancialsTexts{"Failed to fetch user financials data from API",
                                 "Failed to parse user financials JSON response"};
constexpr Texts kPayoutsTexts{"Failed to fetch user recent payouts data from API",
                              "Failed to parse user recent payouts JSON response"};

void log_failure(const PoolConnection& pool, log::Level level, std::string_view message,
                 const Error& error) {
  if (pool.span != nullptr) {
    pool.span->emit(level, kTarget, message, log::disp("error", error.display()));
  } else {
    log::emit(level, kTarget, message, {log::disp("error", error.display())});
  }
}

// One GET: the decoded record, or nothing after a logged failure.
template <typename Codec>
awaitable<std::optional<typename Codec::type>> request(const PoolConnection& pool,
                                                       std::string_view path,
                                                       stats::QueryPairs query, Texts texts) {
  std::string url = pool.base_url + std::string(path);
  url += stats::form_urlencode(query);  // "?k=v&..." or nothing
  http::Request req(std::move(url));
  req.headers.push_back("X-API-Key: " + pool.api_key);
  auto reply = co_await pool.client->get(std::move(req));
  if (!reply) {
    log_failure(pool, log::Level::Warn, texts.fetch_failed, reply.error());
    co_return std::nullopt;
  }
  auto decoded = json::read_document<Codec>(reply->body);
  if (!decoded) {
    log_failure(pool, log::Level::Error, texts.parse_failed, decoded.error());
    co_return std::nullopt;
  }
  co_return std::move(*decoded);
}

constexpr int kMaxPages = 64;

std::optional<std::string> next_cursor(const Pagination& p) {
  if (p.has_next && p.next_cursor) return p.next_cursor;
  return std::nullopt;
}

// Requests page after page of one window, appending each page's list.
template <typename PageCodec, typename List>
awaitable<void> read_pages(const PoolConnection& pool, std::string_view path,
                           config::ChartFrame frame, Texts texts, List PageCodec::type::*list,
                           List& out) {
  const auto [from, to] = pool_window(
      frame, std::chrono::time_point_cast<d::UtcTime::duration>(std::chrono::system_clock::now()));
  std::optional<std::string> cursor;
  // A server that hands out a cursor it has handed out before would be paged
  // forever, the pages piling up in `out`; a week of history fits in a few
  // pages, so the count is capped too.
  std::set<std::string> seen;
  for (int page_number = 0; page_number < kMaxPages; ++page_number) {
    stats::QueryPairs query;
    query.emplace_back("from_timestamp", from);
    query.emplace_back("to_timestamp", to);
    query.emplace_back("page_limit", "1000");
    if (cursor) query.emplace_back("page_cursor", *cursor);
    auto page = co_await request<PageCodec>(pool, path, std::move(query), texts);
    if (!page) co_return;
    auto& items = (*page).*list;
    out.insert(out.end(), std::make_move_iterator(items.begin()),
               std::make_move_iterator(items.end()));
    auto next = next_cursor(page->pagination);
    if (!next || !seen.insert(*next).second) co_return;
    cursor = std::move(next);
  }
}

}  // namespace

http::Limits pool_client_limits() {
  http::Limits limits;
  limits.total_timeout = std::chrono::seconds(10);
  return limits;
}

std::pair<std::string, std::string> pool_window(config::ChartFrame frame, d::UtcTime now) {
  std::int64_t length = 86'400;
  switch (frame) {
    case config::ChartFrame::Hours4:
      length = 14'400;
      break;
    case config::ChartFrame::Hours12:
      length = 43'200;
      break;
    case config::ChartFrame::Hours24:
      length = 86'400;
      break;
    case config::ChartFrame::Days7:
      length = 604'800;
      break;
  }
  const std::int64_t to = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  const std::int64_t from = to - length < 0 ? 0 : to - length;
  return {config::format_rfc3339(config::UtcDateTime{from, 0}),
          config::format_rfc3339(config::UtcDateTime{to, 0})};
}

awaitable<std::optional<d::CurrentUserHashrate>> fetch_user_current_hashrate(
    const PoolConnection& pool) {
  co_return co_await request<json::Nested<kCurrent>>(pool, "/user/hashrate/current",
                                                     stats::QueryPairs(), kCurrentTexts);
}

awaitable<std::optional<d::LatestUserRewards>> fetch_user_latest_rewards(
    const PoolConnection& pool) {
  co_return co_await request<json::Nested<kRewards>>(pool, "/user/rewards/latest",
                                                     stats::QueryPairs(), kRewardsTexts);
}

awaitable<std::optional<d::CurrentUserWorkerStats>> fetch_current_workers(
    const PoolConnection& pool) {
  co_return co_await request<json::Nested<kWorkers>>(pool, "/user/workers/current",
                                                     stats::QueryPairs(), kWorkersTexts);
}

awaitable<std::optional<d::UserFinancials>> fetch_user_financials(const PoolConnection& pool) {
  co_return co_await request<json::Nested<kFinancials>>(pool, "/user/financials",
                                                        stats::QueryPairs(), kFinancialsTexts);
}

awaitable<std::optional<d::RecentUserPayouts>> fetch_user_recent_payouts(
    const PoolConnection& pool) {
  stats::QueryPairs query;
  query.emplace_back("page_limit", "1000");
  auto page = co_await request<json::Nested<kPayoutPage>>(pool, "/user/payouts/recent",
                                                          std::move(query), kPayoutsTexts);
  if (!page) co_return std::nullopt;
  d::RecentUserPayouts out;
  out.payouts = std::move(page->payouts);
  out.from_timestamp = page->from_timestamp;
  out.to_timestamp = page->to_timestamp;
  co_return out;
}

awaitable<d::UserHashrateHistory> fetch_user_hashrate_history(const PoolConnection& pool,
                                                              config::ChartFrame frame) {
  d::UserHashrateHistory out;
  co_await read_pages<json::Nested<kHashratePage>>(pool, "/user/hashrate/history", frame,
                                                   kHashrateTexts, &HashratePage::slots, out.slots);
  co_return out;
}

awaitable<d::UserWorkerHistory> fetch_user_worker_history(const PoolConnection& pool,
                                                          config::ChartFrame frame) {
  d::UserWorkerHistory out;
  co_await read_pages<json::Nested<kWorkerPage>>(
      pool, "/user/workers/history", frame, kWorkerHistoryTexts, &WorkerPage::slots, out.slots);
  co_return out;
}

awaitable<d::RecentUserPayouts> fetch_user_payouts_in_frame(const PoolConnection& pool,
                                                            config::ChartFrame frame) {
  d::RecentUserPayouts out;
  co_await read_pages<json::Nested<kPayoutPage>>(pool, "/user/payouts/recent", frame, kPayoutsTexts,
                                                 &PayoutPage::payouts, out.payouts);
  co_return out;
}

}  // namespace dalk::widget_tasks
