// Pool service requests; their reply records are in pool_records.hpp.
#include "dalk/widget_tasks/pool_client.hpp"

#include <fmt/format.h>

#include <ctime>
#include <set>

#include "dalk/config/notation.hpp"
#include "dalk/json/record.hpp"
#include "dalk/stats_client/stats_client.hpp"
#include "pool_records.hpp"

namespace dalk::widget_tasks {

namespace {

// Both branches of log_failure pass this target, so a failure is filed under the same name whether
// or not the pool carries a span.
constexpr std::string_view kTarget = "dalk::widget_tasks::orvane_pool";
namespace d = display;
using namespace pool_records;

// ------------------------------------------------------------ requests
struct Texts {
  // Logged as a warning when the GET itself gives an error and there is no reply to read.
  std::string_view fetch_failed;
  // Logged as an error when a reply came but its body does not decode as the expected record.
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
// Shared by fetch_user_recent_payouts and fetch_user_payouts_in_frame, which ask the same path, so
// the message alone does not tell which of the two failed.
constexpr Texts kPayoutsTexts{"Failed to fetch user recent payouts data from API",
                              "Failed to parse user recent payouts JSON response"};

// Uses the pool's span when there is one, so the failure is tied to that span, and the plain log
// otherwise. The span pointer may be null; the message, target and error field are the same both
// ways.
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
  // Joined as they stand: every path passed here begins with a slash, so a base_url ending in one
  // would give a double slash.
  std::string url = pool.base_url + std::string(path);
  url += stats::form_urlencode(query);  // "?k=v&..." or nothing
  http::Request req(std::move(url));
  req.headers.push_back("X-API-Key: " + pool.api_key);
  // The coroutine keeps `pool` as a reference and reads it again after this suspension to log a
  // failure, so the caller's connection has to outlive the await.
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

// With the page_limit of 1000 that read_pages sends, 64 pages come to at most 64,000 items from a
// server that keeps to the limit.
constexpr int kMaxPages = 64;

// Rounds towards the earlier second on both sides of 1970: half a second before the epoch gives
// -1, where a plain duration_cast would give 0.
std::int64_t seconds_of(d::UtcTime t) {
  return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
}

std::optional<std::string> next_cursor(const Pagination& p) {
  if (p.has_next && p.next_cursor) return p.next_cursor;
  return std::nullopt;
}

// Requests page after page of the frame's window, appending each page's
// list. The record keeps the window it asked for: the time axis and the
// payout markers are placed along it, and the pages never carry it. None
// when not even the first page came.
template <typename PageCodec, typename Record, typename List>
awaitable<std::optional<Record>> read_pages(const PoolConnection& pool, std::string_view path,
                                            config::ChartFrame frame, Texts texts,
                                            List PageCodec::type::*list, List Record::*out_list) {
  Record out;
  // Taken once, before the first request. Reading the clock again for each page would move the
  // window while a cursor from the earlier window is in use.
  const PoolWindow window = pool_window_times(frame, std::chrono::system_clock::now());
  out.from_timestamp = window.from;
  out.to_timestamp = window.to;
  // The window is already in whole seconds, so the text sent and the times kept in `out` name the
  // same instants.
  const std::string from = config::format_rfc3339(config::UtcDateTime{seconds_of(window.from), 0});
  const std::string to = config::format_rfc3339(config::UtcDateTime{seconds_of(window.to), 0});
  std::optional<std::string> cursor;
  // A server that hands out a cursor it has handed out before would be paged
  // forever, the pages piling up in `out`; a week of history fits in a few
  // pages, so the count is capped too.
  std::set<std::string> seen;
  for (int page_number = 0; page_number < kMaxPages; ++page_number) {
    // Built anew for each page, since the request takes the previous one by move. The window and
    // limit stay the same and only the cursor changes; the first page goes without one.
    stats::QueryPairs query;
    query.emplace_back("from_timestamp", from);
    query.emplace_back("to_timestamp", to);
    query.emplace_back("page_limit", "1000");
    if (cursor) query.emplace_back("page_cursor", *cursor);
    auto page = co_await request<PageCodec>(pool, path, std::move(query), texts);
    // The request has already logged the failure. If the third page fails, the first two are still
    // returned under the full window asked for, so a caller cannot tell a shortened history from a
    // complete one.
    if (!page) {
      if (page_number == 0) co_return std::nullopt;
      co_return out;
    }
    auto& items = (*page).*list;
    auto& kept = out.*out_list;
    // Moves the items out of the page but leaves its pagination untouched, which is read right
    // after.
    kept.insert(kept.end(), std::make_move_iterator(items.begin()),
                std::make_move_iterator(items.end()));
    auto next = next_cursor(page->pagination);
    // The insert tells whether the cursor is new. With cursors A, B, A the third page is kept, its
    // A is found in `seen`, and no fourth request is made. The insert copies the text, so `next`
    // can still be moved from below.
    if (!next || !seen.insert(*next).second) co_return out;
    cursor = std::move(next);
  }
  // Reached only when the page cap runs out: what was gathered is returned as a normal result,
  // with nothing logged.
  co_return out;
}

}  // namespace

http::Limits pool_client_limits() {
  http::Limits limits;
  limits.total_timeout = std::chrono::seconds(10);
  return limits;
}

// The frame's length back from `now`, with `now` cut down to a whole second. For Hours4 at
// 1,700,000,000.9 seconds the window runs from 1,699,985,600 to 1,700,000,000.
PoolWindow pool_window_times(config::ChartFrame frame, d::UtcTime now) {
  // A day also stands for a value that matches no case. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point here when a frame is added.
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
  // The start never goes below the epoch: with a clock at 3,600 seconds, Hours4 would give -10,800
  // and is held at 0, which makes the window shorter than the frame.
  const std::int64_t from = to - length < 0 ? 0 : to - length;
  return {d::UtcTime(std::chrono::seconds(from)), d::UtcTime(std::chrono::seconds(to))};
}

// The window as the two RFC 3339 texts, formatted the same way as read_pages sends them, with no
// fraction of a second.
std::pair<std::string, std::string> pool_window(config::ChartFrame frame, d::UtcTime now) {
  const PoolWindow window = pool_window_times(frame, now);
  return {config::format_rfc3339(config::UtcDateTime{seconds_of(window.from), 0}),
          config::format_rfc3339(config::UtcDateTime{seconds_of(window.to), 0})};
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

// Reads a single page and does not look at its pagination, so payouts beyond that page are left
// out. fetch_user_payouts_in_frame is the one that follows the cursors.
awaitable<std::optional<d::RecentUserPayouts>> fetch_user_recent_payouts(
    const PoolConnection& pool) {
  stats::QueryPairs query;
  query.emplace_back("page_limit", "1000");
  auto page = co_await request<json::Nested<kPayoutPage>>(pool, "/user/payouts/recent",
                                                          std::move(query), kPayoutsTexts);
  if (!page) co_return std::nullopt;
  d::RecentUserPayouts out;
  out.payouts = std::move(page->payouts);
  // No window was asked for here, so the one the server reports is passed on; either end may be
  // missing.
  out.from_timestamp = page->from_timestamp;
  out.to_timestamp = page->to_timestamp;
  co_return out;
}

// The two member pointers tell read_pages which list to take from each page and where to append
// it. The record's window is the one computed from the frame, not the timestamps in the pages.
awaitable<std::optional<d::UserHashrateHistory>> fetch_user_hashrate_history(
    const PoolConnection& pool, config::ChartFrame frame) {
  co_return co_await read_pages<json::Nested<kHashratePage>>(pool, "/user/hashrate/history", frame,
                                                             kHashrateTexts, &HashratePage::slots,
                                                             &d::UserHashrateHistory::slots);
}

awaitable<std::optional<d::UserWorkerHistory>> fetch_user_worker_history(const PoolConnection& pool,
                                                                         config::ChartFrame frame) {
  co_return co_await read_pages<json::Nested<kWorkerPage>>(pool, "/user/workers/history", frame,
                                                           kWorkerHistoryTexts, &WorkerPage::slots,
                                                           &d::UserWorkerHistory::slots);
}

// Same path and page record as fetch_user_recent_payouts, but bounded by the frame and read page
// after page, and the window in the result is the one requested.
awaitable<std::optional<d::RecentUserPayouts>> fetch_user_payouts_in_frame(
    const PoolConnection& pool, config::ChartFrame frame) {
  co_return co_await read_pages<json::Nested<kPayoutPage>>(pool, "/user/payouts/recent", frame,
                                                           kPayoutsTexts, &PayoutPage::payouts,
                                                           &d::RecentUserPayouts::payouts);
}

}  // namespace dalk::widget_tasks
