#pragma once
// One long-lived data task per widget of every started scene, and the one
// registry that starts and stops them by scene id and widget id. Copies of
// the registry share its task list; the list's lock is granted in arrival
// order and held across the waits of a stop, so a change issued as "stop,
// then start" never runs the old and the new task of a widget together.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dalk/config/scene.hpp"
#include "dalk/display/screen.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/stats_client/stats_client.hpp"
#include "dalk/time/timezone.hpp"
#include "dalk/widget_tasks/localization.hpp"

namespace dalk::widget_tasks {

inline constexpr std::string_view kLogTarget = "dalk::widget_tasks";

// The pool service the pool widgets read their account's statistics from.
inline constexpr std::string_view kDefaultPoolBaseUrl = "https://pool.orvane.io/pool/v2";

// The shared handles every widget task receives copies of.
struct WidgetTaskContext {
  std::shared_ptr<const display::Screen> display;
  watch::Receiver<time::Timezone> timezone_rx;
  // Told after a saved change of the formats: the tasks that show figures
  // in them show their last ones again at once.
  config::FormatsReceiver formats;
  SharedConfig config;
  // Where the statistics feeds fetch from, and their pace.
  stats::StatsSettings stats;
  // Where the pool feeds fetch from (ends in "/pool/v2").
  std::string pool_base_url{kDefaultPoolBaseUrl};
};

// One running widget task. Dropping the handle leaves the task running.
struct WidgetTask {
  std::string scene_id;
  std::string widget_id;
  JoinHandle<void> handle;
};

using WidgetTaskList = std::vector<WidgetTask>;

// Starts the data task of the widget's kind on `executor`'s runtime and
// logs "Widget task spawned"; nothing for a block-height widget (the block
// height display task feeds all of them).
std::optional<WidgetTask> spawn_widget_task(const Executor& executor, const WidgetTaskContext& context,
                                            const std::string& scene_id, const config::Widget& widget);

class WidgetTaskRegistry {
 public:
  // The start-up's constructor: the screen, the shared configuration and
  // receivers of the device's time-zone watch and of the formats' changes;
  // the list starts empty.
  WidgetTaskRegistry(std::shared_ptr<const display::Screen> display, SharedConfig config,
                     watch::Receiver<time::Timezone> timezone_rx, config::FormatsReceiver formats);
  explicit WidgetTaskRegistry(WidgetTaskContext context);

  const WidgetTaskContext& context() const { return context_; }

  boost::asio::awaitable<void> start_widget_task(std::string scene_id, config::Widget widget) const;
  // In the widgets' order; returns at once, without the lock, when empty.
  boost::asio::awaitable<void> start_scene_tasks(std::string scene_id, std::vector<config::Widget> widgets) const;
  // Cancels every matching task, then waits for each in list order and
  // logs "Widget task aborted". Ids compare as exact texts.
  boost::asio::awaitable<void> abort_widget_task(std::string scene_id, std::string widget_id) const;
  boost::asio::awaitable<void> abort_scene_tasks(std::string scene_id) const;

  // For callers that file tasks themselves (start-up, scene preview):
  // lock, append what spawn_widget_task returned, release.
  boost::asio::awaitable<MutexGuard<WidgetTaskList>> lock() const;

 private:
  template <typename Matches>
  boost::asio::awaitable<void> abort_matching(Matches matches) const;

  WidgetTaskContext context_;
  std::shared_ptr<Mutex<WidgetTaskList>> tasks_;
};

}  // namespace dalk::widget_tasks
