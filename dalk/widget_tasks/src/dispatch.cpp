#include <type_traits>

#include "dalk/shared/log.hpp"
#include "dalk/widget_tasks/registry.hpp"
#include "dalk/widget_tasks/tasks.hpp"

namespace dalk::widget_tasks {

namespace {
using Body = std::optional<boost::asio::awaitable<void>>;

// The body of each kind, made from copies of what it needs.
Body task_body(const WidgetTaskContext& context, WidgetIds ids, const config::Widget& widget) {
  return std::visit(
      [&](const auto& kind) -> Body {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, config::ClockWidget>) {
          return clock_task(context.display, context.timezone_rx, context.config, std::move(ids), kind.timezone);
        } else if constexpr (std::is_same_v<Kind, config::TickerBtcWidget>) {
          return ticker_task(context.display, context.stats, std::move(ids), kind.time_frame);
        } else if constexpr (std::is_same_v<Kind, config::BlockchainDataWidget>) {
          return blockchain_data_task(context.display, context.config, context.stats, std::move(ids), widget.size);
        } else {
          // Block height: the block height display task feeds every such
          // widget. Pool, remote image and remote widget: their feeds plug
          // in here.
          return std::nullopt;
        }
      },
      widget.kind);
}
}  // namespace

std::optional<WidgetTask> spawn_widget_task(const Executor& executor, const WidgetTaskContext& context,
                                            const std::string& scene_id, const config::Widget& widget) {
  Body body = task_body(context, WidgetIds{scene_id, widget.id}, widget);
  if (!body) return std::nullopt;
  auto handle = spawn(executor, "widget task " + std::string(config::kind_text(widget.kind)), std::move(*body));
  log::debug(kLogTarget, "Widget task spawned", {log::str("scene_id", scene_id), log::str("widget_id", widget.id)});
  return WidgetTask{scene_id, widget.id, std::move(handle)};
}

}  // namespace dalk::widget_tasks
