/*
 * Turns a configured widget into a running coroutine. The widget's kind picks the task body, which
 * is given the context's handles and the widget's ids and is then handed to spawn(). The picture
 * and pool tasks take their inputs through a shared job object that is filled here and moved into
 * the task, while the others take them as arguments. An empty body means that the kind has no task
 * of its own, and the caller then gets none.
 */
#include <type_traits>

#include "dalk/shared/log.hpp"
#include "dalk/widget_tasks/pool_task.hpp"
#include "dalk/widget_tasks/registry.hpp"
#include "dalk/widget_tasks/remote_tasks.hpp"
#include "dalk/widget_tasks/tasks.hpp"

namespace dalk::widget_tasks {

namespace {
using Body = std::optional<boost::asio::awaitable<void>>;

Body remote_image_body(const WidgetTaskContext& context, WidgetIds ids, const config::RemoteImageWidget& kind,
                       config::WidgetSize size) {
  auto job = std::make_shared<RemoteImageJob>();
  // The captures copy the display handle and both ids, so the closure refers to neither `context`
  // nor `ids` and can be called after this function has returned.
  job->push = [display = context.display, scene = ids.scene_id, widget = ids.widget_id](
                  display::RemoteContentState state) {
    display->update_remote_image_widget(scene, widget, std::move(state));
  };
  // Moved only after `push` is built: its captures read the same ids, and after an earlier move
  // they would copy moved-from values.
  job->ids = std::move(ids);
  job->url = kind.url;
  job->refresh_period = std::chrono::seconds(kind.refresh_duration.seconds);
  job->size = size;
  return remote_image_task(std::move(job));
}

Body remote_widget_body(const WidgetTaskContext& context, WidgetIds ids, const config::RemoteWidget& kind,
                        config::WidgetSize size) {
  auto job = std::make_shared<RemoteWidgetJob>();
  job->push = [display = context.display, scene = ids.scene_id, widget = ids.widget_id](
                  display::RemoteContentState state) {
    display->update_remote_widget(scene, widget, std::move(state));
  };
  job->config = context.config;
  job->ids = std::move(ids);
  job->widget_url = kind.widget_url;
  job->size = size;
  return remote_widget_task(std::move(job));
}

Body pool_body(const WidgetTaskContext& context, WidgetIds ids, const config::OrvanePoolWidget& kind,
               config::WidgetSize size) {
  auto job = std::make_shared<PoolJob>();
  job->display = context.display;
  job->timezone_rx = context.timezone_rx;
  job->formats = context.formats;
  job->config = context.config;
  job->ids = std::move(ids);
  job->widget = kind;
  job->size = size;
  job->base_url = context.pool_base_url;
  return pool_stats_task(std::move(job));
}

// The body of each kind, made from copies of what it needs.
Body task_body(const WidgetTaskContext& context, WidgetIds ids, const config::Widget& widget) {
  // `if constexpr` discards the other kinds' branches in each instantiation, so a branch may name
  // fields that only its own kind has. Several branches move `ids`, but a visit runs just one of
  // them.
  return std::visit(
      [&](const auto& kind) -> Body {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, config::ClockWidget>) {
          return clock_task(context.display, context.timezone_rx, context.config, std::move(ids), kind.timezone);
        } else if constexpr (std::is_same_v<Kind, config::TickerBtcWidget>) {
          return ticker_task(context.display, context.stats, std::move(ids), kind.time_frame);
        } else if constexpr (std::is_same_v<Kind, config::BlockchainDataWidget>) {
          return blockchain_data_task(context.display, context.config, context.formats, context.stats, std::move(ids),
                                      widget.size);
        } else if constexpr (std::is_same_v<Kind, config::RemoteImageWidget>) {
          return remote_image_body(context, std::move(ids), kind, widget.size);
        } else if constexpr (std::is_same_v<Kind, config::RemoteWidget>) {
          return remote_widget_body(context, std::move(ids), kind, widget.size);
        } else if constexpr (std::is_same_v<Kind, config::OrvanePoolWidget>) {
          return pool_body(context, std::move(ids), kind, widget.size);
        } else {
          // Block height: the block height display task feeds every such
          // widget.
          return std::nullopt;
        }
      },
      widget.kind);
}
}  // namespace

std::optional<WidgetTask> spawn_widget_task(const Executor& executor, const WidgetTaskContext& context,
                                            const std::string& scene_id, const config::Widget& widget) {
  // The ids are copied for the body to take over, because both originals are read again below for
  // the log and the result.
  Body body = task_body(context, WidgetIds{scene_id, widget.id}, widget);
  // A block height widget ends here, with nothing spawned or logged.
  if (!body) return std::nullopt;
  auto handle = spawn(executor, "widget task " + std::string(config::kind_text(widget.kind)), std::move(*body));
  log::debug(kLogTarget, "Widget task spawned", {log::str("scene_id", scene_id), log::str("widget_id", widget.id)});
  return WidgetTask{scene_id, widget.id, std::move(handle)};
}

}  // namespace dalk::widget_tasks
