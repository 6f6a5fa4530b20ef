/*
 * Posts the local time to a clock widget in an endless loop, sleeping after each pass until the
 * next whole second.
 */
#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/tasks.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr std::string_view kTarget = "dalk::widget_tasks::clock";
}

std::chrono::nanoseconds wait_to_next_second(time::SysTime start) {
  using namespace std::chrono;
  // At 12.3 s the whole part is 12 s, so the wait is 1 - 0.3 = 0.7 s; exactly on a second it is a
  // full second, never zero. floor rounds down before 1970 too, which keeps that range.
  const auto since_epoch = duration_cast<nanoseconds>(start.time_since_epoch());
  const auto whole = floor<seconds>(since_epoch);
  return nanoseconds(seconds(1)) - (since_epoch - whole);
}

boost::asio::awaitable<void> clock_task(std::shared_ptr<const display::Screen> display,
                                        watch::Receiver<time::Timezone> timezone_rx, SharedConfig config,
                                        WidgetIds ids, std::optional<time::Timezone> own_zone) {
  const TaskSpan span{"clock", ids.scene_id, ids.widget_id};
  span.emit(log::Level::Info, kTarget, "Params",
            log::dbg("timezone", own_zone ? "Some(" + own_zone->debug() + ")" : std::string("None")));
  for (;;) {
    const time::SysTime start = std::chrono::system_clock::now();
    // Zone and settings are read anew in each pass, so a change shows at the next tick without a
    // wake of its own.
    const time::Timezone zone = own_zone ? *own_zone : timezone_rx.borrow_and_update();
    const time::LocalDateTime now = zone.local_time_at(std::chrono::system_clock::now());
    const LocalSettings local = co_await read_local_settings(config);
    display->update_clock_widget(ids.scene_id, ids.widget_id, now, std::string(zone.name()), local.is_24_hour);
    const auto wait = wait_to_next_second(start);
    // Guards the range wait_to_next_second keeps: without a real pause the loop would spin.
    if (wait <= std::chrono::nanoseconds::zero()) throw std::logic_error("BUG: negative duration");
    co_await sleep_for(wait);
  }
}

}  // namespace dalk::widget_tasks
