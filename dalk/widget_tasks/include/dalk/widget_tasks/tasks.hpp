#pragma once
// The data task of each widget kind. Each runs until the registry cancels
// it; the ticker and blockchain tasks also end when their HTTP client
// cannot be built.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dalk/config/scene.hpp"
#include "dalk/display/screen.hpp"
#include "dalk/stats_client/stats_client.hpp"
#include "dalk/time/timezone.hpp"
#include "dalk/widget_tasks/localization.hpp"
#include "dalk/widget_tasks/task_span.hpp"

namespace dalk::widget_tasks {

// The identity of one task: its ids and its log context.
struct WidgetIds {
  std::string scene_id;
  std::string widget_id;
};

// Posts the time of the widget's own zone, else the device's, once a
// second, each pass just after a whole second of the system clock.
boost::asio::awaitable<void> clock_task(std::shared_ptr<const display::Screen> display,
                                        watch::Receiver<time::Timezone> timezone_rx, SharedConfig config,
                                        WidgetIds ids, std::optional<time::Timezone> own_zone);

// From `start` to the next whole second of the system clock: more than
// zero, at most one second.
std::chrono::nanoseconds wait_to_next_second(time::SysTime start);

// The price history of the widget's time frame, once per refresh period.
boost::asio::awaitable<void> ticker_task(std::shared_ptr<const display::Screen> display, stats::StatsSettings settings,
                                         WidgetIds ids, config::TimeFrame time_frame);

// What a blockchain data widget of this size shows, hence fetches.
struct BlockchainFeeds {
  bool price_history = false;
  bool diff_hashrate_history = false;
  bool recent_blocks = false;
  friend bool operator==(const BlockchainFeeds&, const BlockchainFeeds&) = default;
};
BlockchainFeeds blockchain_feeds(config::WidgetSize size);

// Once per refresh period; the figures it shows in the number format again
// at once after a change of the formats.
boost::asio::awaitable<void> blockchain_data_task(std::shared_ptr<const display::Screen> display, SharedConfig config,
                                                  config::FormatsReceiver formats, stats::StatsSettings settings,
                                                  WidgetIds ids, config::WidgetSize size);

// The difficulty and hashrate history of one window; the empty record
// after a failure, which it logs with the window's query text.
boost::asio::awaitable<display::DiffHashrateData> fetch_diff_hashrate_history(const stats::StatsClient& client,
                                                                              config::TimeFrame frame,
                                                                              const TaskSpan& span);

}  // namespace dalk::widget_tasks
