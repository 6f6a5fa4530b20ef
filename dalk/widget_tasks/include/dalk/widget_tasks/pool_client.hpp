#pragma once
// The pool service: one account's statistics, read with its API key. Every
// operation logs its own failures and gives nothing (or the pages read so
// far) instead of an error, so the widget shows no data rather than zeros; reply status codes are not examined, so an
// error page shows up as a parse failure.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>

#include "dalk/config/scene.hpp"
#include "dalk/display/pool_data.hpp"
#include "dalk/http/client.hpp"
#include "dalk/widget_tasks/task_span.hpp"

namespace dalk::widget_tasks {

// Limits of a pool task's own client: ten seconds for a whole request.
http::Limits pool_client_limits();

// What every request of one cycle shares. `base_url` ends in "/pool/v2";
// the key goes out as the X-API-Key header, to that host only.
struct PoolConnection {
  const http::Client* client = nullptr;
  std::string base_url;
  std::string api_key;
  const TaskSpan* span = nullptr;
};

// A chart frame's window that ends at `now` (whole seconds), reaching back
// by the frame's length, never before 1970.
struct PoolWindow {
  display::UtcTime from;
  display::UtcTime to;
};
PoolWindow pool_window_times(config::ChartFrame frame, display::UtcTime now);

// The query texts of a chart frame's window that ends at `now`:
// from_timestamp, to_timestamp, RFC 3339 in whole seconds with "Z".
std::pair<std::string, std::string> pool_window(config::ChartFrame frame, display::UtcTime now);

using boost::asio::awaitable;

awaitable<std::optional<display::CurrentUserHashrate>> fetch_user_current_hashrate(
    const PoolConnection& pool);
awaitable<std::optional<display::LatestUserRewards>> fetch_user_latest_rewards(
    const PoolConnection& pool);
awaitable<std::optional<display::CurrentUserWorkerStats>> fetch_current_workers(
    const PoolConnection& pool);
awaitable<std::optional<display::UserFinancials>> fetch_user_financials(const PoolConnection& pool);
// The first page of recent payouts, without a window.
awaitable<std::optional<display::RecentUserPayouts>> fetch_user_recent_payouts(
    const PoolConnection& pool);

// Paged over the frame's window: every page read before paging stopped;
// nothing when the first page failed.
awaitable<std::optional<display::UserHashrateHistory>> fetch_user_hashrate_history(const PoolConnection& pool,
                                                                                   config::ChartFrame frame);
awaitable<std::optional<display::UserWorkerHistory>> fetch_user_worker_history(const PoolConnection& pool,
                                                                               config::ChartFrame frame);
awaitable<std::optional<display::RecentUserPayouts>> fetch_user_payouts_in_frame(const PoolConnection& pool,
                                                                                 config::ChartFrame frame);

}  // namespace dalk::widget_tasks
