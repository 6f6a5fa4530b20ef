/*
 * Updates one ticker widget with the price history of a fixed time frame, once per tick. The stats
 * client is made once, and if that fails the task logs it and ends without touching the widget.
 * After that a failed request does not stop the loop.
 */
#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/tasks.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr std::string_view kTickerTarget = "dalk::widget_tasks::ticker_btc";
}

// The arguments are taken by value so that they live in the coroutine's frame; the shared pointer
// keeps the screen alive while the task runs.
boost::asio::awaitable<void> ticker_task(std::shared_ptr<const display::Screen> display, stats::StatsSettings settings,
                                         WidgetIds ids, config::TimeFrame time_frame) {
  const TaskSpan span{"ticker_btc", ids.scene_id, ids.widget_id};
  span.emit(log::Level::Info, kTickerTarget, "Params", log::disp("timeframe", stats::time_frame_name(time_frame)));
  auto client = stats::StatsClient::create(settings);
  if (!client) {
    span.emit(log::Level::Error, kTickerTarget, "Failed to create HTTP client, ticker task stops",
              log::dbg("err", client.error().chain()));
    co_return;
  }
  Ticker ticker(settings.refresh_period, MissedTick::Burst);
  for (;;) {
    co_await ticker.tick();
    span.emit(log::Level::Debug, kTickerTarget, "Fetching Bitcoin history data");
    auto reply = co_await client->price_history(time_frame);
    // Stays default-constructed when the request fails, and the update below sends it to the
    // widget all the same.
    display::BtcHistoryData history;
    if (reply) {
      history = std::move(*reply);
    } else if (reply.error().kind == stats::FailureKind::Fetch) {
      span.emit(log::Level::Warn, kTickerTarget, "Failed to fetch Bitcoin history data from API",
                log::disp("error", reply.error().error.display()));
    } else {
      span.emit(log::Level::Error, kTickerTarget, "Failed to parse Bitcoin history JSON response",
                log::disp("error", reply.error().error.display()));
    }
    display->update_ticker_widget(ids.scene_id, ids.widget_id, std::move(history));
  }
}

}  // namespace dalk::widget_tasks
