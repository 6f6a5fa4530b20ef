#pragma once
// The pool statistics feed: every minute, the account's statistics that the
// widget's style and size show, read from the pool service with the
// account's current API key. After a change of the formats (or, for a
// widget with a history chart, of the device's zone) it shows the last
// figures again in them at once.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "dalk/config/scene.hpp"
#include "dalk/config/settings.hpp"
#include "dalk/display/pool_data.hpp"
#include "dalk/time/timezone.hpp"
#include "dalk/widget_tasks/localization.hpp"
#include "dalk/widget_tasks/tasks.hpp"

namespace dalk::widget_tasks {

// Which fetches a pool widget of this style and size needs.
struct PoolSwitches {
  bool download_rewards = false;
  bool download_hashrate_history = false;
  bool download_workers_stats = false;
  bool download_workers_history = false;
  bool download_payout_stats = false;
  bool download_recent_payouts = false;
  friend bool operator==(const PoolSwitches&, const PoolSwitches&) = default;
};
PoolSwitches pool_switches(config::OrvanePoolStyle style, config::WidgetSize size);

struct PoolJob {
  std::shared_ptr<const display::Screen> display;
  std::optional<watch::Receiver<time::Timezone>> timezone_rx;  // always set
  // Told after a saved change of the formats; always set.
  std::optional<config::FormatsReceiver> formats;
  SharedConfig config;
  WidgetIds ids;
  config::OrvanePoolWidget widget;
  config::WidgetSize size = config::WidgetSize::Small;
  // The pool service's address, ending in "/pool/v2".
  std::string base_url;
  std::chrono::milliseconds period{std::chrono::seconds(60)};
};

boost::asio::awaitable<void> pool_stats_task(std::shared_ptr<const PoolJob> job);

}  // namespace dalk::widget_tasks
