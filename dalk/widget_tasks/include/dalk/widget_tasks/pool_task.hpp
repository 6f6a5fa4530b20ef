#pragma once
// The pool statistics feed: every minute, the account's statistics that the
// widget's style and size show, read from the pool service with the
// account's current API key.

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

// Where the pool feed posts; the daemon's forwards to the display controller.
class PoolSink {
 public:
  virtual ~PoolSink() = default;
  virtual void settings(std::string account_name) const = 0;
  virtual void hashrate(config::NumberFormat format, display::CurrentUserHashrate value) const = 0;
  virtual void rewards(config::NumberFormat format, display::LatestUserRewards value) const = 0;
  virtual void hashrate_history(time::Timezone zone, const LocalSettings& local,
                                display::UserHashrateHistory history) const = 0;
  virtual void workers(display::CurrentUserWorkerStats stats,
                       config::NumberFormat format) const = 0;
  virtual void worker_history(display::UserWorkerHistory history,
                              config::NumberFormat format) const = 0;
  virtual void financials(display::UserFinancials financials, display::RecentUserPayouts payouts,
                          config::NumberFormat format) const = 0;
  virtual void payouts(display::RecentUserPayouts payouts) const = 0;
};

struct PoolJob {
  std::shared_ptr<const PoolSink> sink;
  std::optional<watch::Receiver<time::Timezone>> timezone_rx;  // always set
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

namespace dalk::display {
class DisplayController;
}

namespace dalk::widget_tasks {
// Posts one widget's pool updates through `controller`.
std::shared_ptr<const PoolSink> pool_sink(const display::DisplayController& controller,
                                          WidgetIds ids);
}  // namespace dalk::widget_tasks
