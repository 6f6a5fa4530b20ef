/*
 * Starts widget tasks from one shared context and stops them again by widget or by whole scene.
 * The running tasks sit in a single list behind a mutex, and a start or an abort holds that lock
 * until it is done. A start therefore waits until the tasks being aborted have ended.
 */
#include <boost/asio/this_coro.hpp>

#include "dalk/shared/log.hpp"
#include "dalk/widget_tasks/registry.hpp"

namespace dalk::widget_tasks {

WidgetTaskRegistry::WidgetTaskRegistry(std::shared_ptr<const display::Screen> display, SharedConfig config,
                                       watch::Receiver<time::Timezone> timezone_rx,
                                       config::FormatsReceiver formats)
    : WidgetTaskRegistry(WidgetTaskContext{std::move(display), std::move(timezone_rx), std::move(formats),
                                           std::move(config), {}, std::string(kDefaultPoolBaseUrl)}) {}

WidgetTaskRegistry::WidgetTaskRegistry(WidgetTaskContext context)
    : context_(std::move(context)), tasks_(std::make_shared<Mutex<WidgetTaskList>>()) {}

boost::asio::awaitable<MutexGuard<WidgetTaskList>> WidgetTaskRegistry::lock() const { return tasks_->lock(); }

// Does not look for a running task with the same ids, so a restart has to abort the old one first.
// When nothing is spawned, nothing is listed.
boost::asio::awaitable<void> WidgetTaskRegistry::start_widget_task(std::string scene_id,
                                                                   config::Widget widget) const {
  const Executor executor = co_await boost::asio::this_coro::executor;
  auto tasks = co_await tasks_->lock();
  if (auto task = spawn_widget_task(executor, context_, scene_id, widget)) tasks->push_back(std::move(*task));
}

boost::asio::awaitable<void> WidgetTaskRegistry::start_scene_tasks(std::string scene_id,
                                                                   std::vector<config::Widget> widgets) const {
  if (widgets.empty()) co_return;
  const Executor executor = co_await boost::asio::this_coro::executor;
  // One lock covers the whole scene, so an abort cannot come between two of its widgets.
  auto tasks = co_await tasks_->lock();
  for (const auto& widget : widgets) {
    if (auto task = spawn_widget_task(executor, context_, scene_id, widget)) tasks->push_back(std::move(*task));
  }
}

// Calls matches up to twice for a task, so it must give the same answer both times.
template <typename Matches>
boost::asio::awaitable<void> WidgetTaskRegistry::abort_matching(Matches matches) const {
  auto tasks = co_await tasks_->lock();
  bool any = false;
  for (const auto& task : *tasks) any = any || matches(task);
  if (!any) co_return;
  // Every matching task is asked to stop before the first wait.
  WidgetTaskList stopping;
  WidgetTaskList kept;
  for (auto& task : *tasks) {
    if (matches(task)) {
      // Comes before the move, which takes the handle away from this element.
      task.handle.abort();
      stopping.push_back(std::move(task));
    } else {
      kept.push_back(std::move(task));
    }
  }
  *tasks = std::move(kept);
  // Runs with the list already replaced but the lock still held.
  for (auto& task : stopping) {
    try {
      co_await task.handle.join();
    } catch (...) {
      // Cancelled, ended on its own or failed: all the same here.
    }
    log::debug(kLogTarget, "Widget task aborted",
               {log::str("scene_id", task.scene_id), log::str("widget_id", task.widget_id)});
  }
}

boost::asio::awaitable<void> WidgetTaskRegistry::abort_widget_task(std::string scene_id, std::string widget_id) const {
  // Captures the parameters by reference, which holds because this frame lives until
  // abort_matching has finished.
  auto matches = [&](const WidgetTask& task) { return task.scene_id == scene_id && task.widget_id == widget_id; };
  co_await abort_matching(matches);
}

boost::asio::awaitable<void> WidgetTaskRegistry::abort_scene_tasks(std::string scene_id) const {
  auto matches = [&](const WidgetTask& task) { return task.scene_id == scene_id; };
  co_await abort_matching(matches);
}

}  // namespace dalk::widget_tasks
