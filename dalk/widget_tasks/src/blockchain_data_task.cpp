/*
 * Feeds a blockchain data widget with price history, difficulty, hashrate and recent blocks, as
 * far as its size shows them. One endless loop waits on a wake: a refresh fetches each enabled
 * feed in turn and posts it before the next, while a change of the formats only posts the kept
 * one-day record again. Failed requests are logged and post empty data, so one failing feed
 * doesn't hold up the others.
 */
#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/feed_wake.hpp"
#include "dalk/widget_tasks/tasks.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr std::string_view kBlockchainDataTarget = "dalk::widget_tasks::blockchain_data";
constexpr std::uint32_t kRecentBlocks = 200;

// Logs a failed request: no reply at warn, an unreadable one at error.
void log_failure(const TaskSpan& span, const stats::Failure& failure, std::string_view fetch_text,
                 std::string_view parse_text) {
  const bool fetch = failure.kind == stats::FailureKind::Fetch;
  span.emit(fetch ? log::Level::Warn : log::Level::Error, kBlockchainDataTarget, fetch ? fetch_text : parse_text,
            log::disp("error", failure.error.display()));
}
}  // namespace

// Full gets all three feeds, Large only the difficulty and hashrate history ({false, true,
// false}), smaller sizes none. The values are positional, so they must follow the field order of
// BlockchainFeeds.
BlockchainFeeds blockchain_feeds(config::WidgetSize size) {
  const bool full = size == config::WidgetSize::Full;
  return BlockchainFeeds{full, full || size == config::WidgetSize::Large, full};
}

boost::asio::awaitable<display::DiffHashrateData> fetch_diff_hashrate_history(const stats::StatsClient& client,
                                                                              config::TimeFrame frame,
                                                                              const TaskSpan& span) {
  auto reply = co_await client.diff_hashrate_history(frame);
  if (reply) co_return std::move(*reply);
  const bool fetch = reply.error().kind == stats::FailureKind::Fetch;
  // Same levels as log_failure, with the time frame added because one refresh asks for two windows
  // and the line must tell which one failed.
  span.emit(fetch ? log::Level::Warn : log::Level::Error, kBlockchainDataTarget,
            fetch ? "Failed to fetch difficulty and hashrate history data from API"
                  : "Failed to parse difficulty and hashrate history JSON response",
            log::disp("error", reply.error().error.display()),
            log::disp("timeframe", stats::time_frame_query(frame)));
  co_return display::DiffHashrateData{};
}

boost::asio::awaitable<void> blockchain_data_task(std::shared_ptr<const display::Screen> display, SharedConfig config,
                                                  config::FormatsReceiver formats, stats::StatsSettings settings,
                                                  WidgetIds ids, config::WidgetSize size) {
  const TaskSpan span{"blockchain_data", ids.scene_id, ids.widget_id};
  static constexpr std::string_view kSizeTexts[] = {"small", "medium", "large", "full"};
  // The mask keeps the index within the four texts, whose order must match the values of
  // WidgetSize.
  span.emit(log::Level::Info, kBlockchainDataTarget, "Params", log::disp("size", kSizeTexts[static_cast<std::size_t>(size) & 3]));
  const BlockchainFeeds feeds = blockchain_feeds(size);
  auto client = stats::StatsClient::create(settings);
  if (!client) {
    span.emit(log::Level::Error, kBlockchainDataTarget, "Failed to create HTTP client, blockchain data task stops",
              log::dbg("err", client.error().chain()));
    co_return;
  }
  FeedWake wake(settings.refresh_period, std::move(formats));
  // The one figure shown in the number format: the hashrate's change.
  std::optional<display::DiffHashrateData> last_day;
  // The wait comes first in each pass, so both kinds of wake may use continue without skipping it.
  for (;;) {
    const Wake woke = co_await wake.next();
    if (woke == Wake::ShowAgain) {
      // Empty until the first refresh has fetched the histories, and for good at sizes without
      // that feed: there is nothing to show again.
      if (!last_day) continue;
      const LocalSettings local = co_await read_local_settings(config);
      display->update_blockchain_difficulty(ids.scene_id, ids.widget_id, *last_day, local.number_format);
      continue;
    }
    // On failure the default-made history is still posted, in place of what the widget was given
    // before.
    if (feeds.price_history) {
      span.emit(log::Level::Debug, kBlockchainDataTarget, "Fetching Bitcoin history data");
      auto reply = co_await client->price_history(config::TimeFrame::Day1);
      display::BtcHistoryData history;
      if (reply) history = std::move(*reply);
      else log_failure(span, reply.error(), "Failed to fetch Bitcoin history data from API",
                       "Failed to parse Bitcoin history JSON response");
      display->update_blockchain_price_history(ids.scene_id, ids.widget_id, std::move(history));
    }
    if (feeds.diff_hashrate_history) {
      span.emit(log::Level::Debug, kBlockchainDataTarget, "Fetching difficulty and hashrate history data");
      // The requests run one after the other: the one-day window feeds the difficulty update, the
      // one-year window the hashrate update.
      auto day = co_await fetch_diff_hashrate_history(*client, config::TimeFrame::Day1, span);
      auto year = co_await fetch_diff_hashrate_history(*client, config::TimeFrame::Year1, span);
      // After a failed request this holds an empty record rather than the previous figures, and a
      // later change of the formats posts that empty record.
      last_day = std::move(day);
      // Read after both requests, so a format saved while they ran is already used here.
      const LocalSettings local = co_await read_local_settings(config);
      display->update_blockchain_difficulty(ids.scene_id, ids.widget_id, *last_day, local.number_format);
      // The year can be moved out since this update takes no number format and is never repeated;
      // the one-day record above has to stay in last_day.
      display->update_blockchain_hashrate(ids.scene_id, ids.widget_id, std::move(year));
    }
    if (feeds.recent_blocks) {
      span.emit(log::Level::Debug, kBlockchainDataTarget, "Fetching block height history data");
      auto reply = co_await client->blocks(kRecentBlocks);
      std::vector<display::BlockheightData> blocks;
      if (reply) blocks = std::move(*reply);
      else log_failure(span, reply.error(), "Failed to fetch block height history data from API",
                       "Failed to parse block height history JSON response");
      display->update_blockchain_blocks(ids.scene_id, ids.widget_id, std::move(blocks));
    }
  }
}

}  // namespace dalk::widget_tasks
