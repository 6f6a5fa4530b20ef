#include "dalk/widget_tasks/pool_task.hpp"

#include <fmt/format.h>

#include "dalk/display/display_controller.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/pool_client.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr std::string_view kPoolTaskTarget = "dalk::widget_tasks::orvane_pool";

struct Credentials {
  std::string api_key;
  std::string name;
};

boost::asio::awaitable<std::optional<Credentials>> read_account(const SharedConfig& config,
                                                                const std::string& id) {
  auto guard = co_await config->read();
  const config::Account* account = guard->config.accounts.find(id);
  if (account == nullptr) co_return std::nullopt;
  co_return Credentials{account->authentication.api_key, account->name};
}

std::string_view style_name(config::OrvanePoolStyle style) {
  return style == config::OrvanePoolStyle::Overview ? "Overview" : "BigChart";
}
std::string_view frame_name(config::ChartFrame frame) {
  switch (frame) {
    case config::ChartFrame::Hours4:
      return "Hours4";
    case config::ChartFrame::Hours12:
      return "Hours12";
    case config::ChartFrame::Hours24:
      return "Hours24";
    case config::ChartFrame::Days7:
      return "Days7";
  }
  return "Hours24";
}
}  // namespace

PoolSwitches pool_switches(config::OrvanePoolStyle style, config::WidgetSize size) {
  using S = config::WidgetSize;
  const bool medium = size == S::Medium, large = size == S::Large, full = size == S::Full;
  PoolSwitches out;
  if (style == config::OrvanePoolStyle::Overview) {
    out.download_rewards = medium || large || full;
    out.download_hashrate_history = large || full;
    out.download_workers_stats = medium || full;
    out.download_workers_history = full;
    out.download_payout_stats = large || full;
  } else {
    out.download_hashrate_history = true;
    out.download_workers_stats = medium || large || full;
    out.download_workers_history = medium || large || full;
    out.download_recent_payouts = full;
  }
  return out;
}

boost::asio::awaitable<void> pool_stats_task(std::shared_ptr<const PoolJob> job) {
  const TaskSpan span{"orvane_pool", job->ids.scene_id, job->ids.widget_id};
  const PoolSwitches on = pool_switches(job->widget.pool_style, job->size);
  const auto flag = [](bool b) { return std::string(b ? "true" : "false"); };
  log::emit(log::Level::Info, kPoolTaskTarget, "Params",
            {log::disp("span", span.name), log::str("scene_id", span.scene_id),
             log::str("widget_id", span.widget_id),
             log::disp("pool_style", style_name(job->widget.pool_style)),
             log::disp("chart_frame", frame_name(job->widget.chart_frame)),
             log::dbg("account_id", job->widget.account_id
                                        ? fmt::format("Some({:?})", *job->widget.account_id)
                                        : std::string("None")),
             log::dbg("download_rewards", flag(on.download_rewards)),
             log::dbg("download_hashrate_history", flag(on.download_hashrate_history)),
             log::dbg("download_workers_stats", flag(on.download_workers_stats)),
             log::dbg("download_workers_history", flag(on.download_workers_history)),
             log::dbg("download_payout_stats", flag(on.download_payout_stats)),
             log::dbg("download_recent_payouts", flag(on.download_recent_payouts))});
  if (!job->widget.account_id) {
    span.emit(log::Level::Warn, kPoolTaskTarget, "Widget is missing Account ID",
              log::str("widget_id", job->ids.widget_id));
    co_return;
  }
  const std::string account_id = *job->widget.account_id;
  const http::Client client(pool_client_limits());
  const auto frame = job->widget.chart_frame;
  auto timezone_rx = *job->timezone_rx;
  Ticker ticker(job->period, MissedTick::Burst);
  for (;;) {
    co_await ticker.tick();
    auto account = co_await read_account(job->config, account_id);
    if (!account) {
      span.emit(log::Level::Warn, kPoolTaskTarget, "Missing account with ID",
                log::str("account_id", account_id));
      co_return;
    }
    const LocalSettings local = co_await read_local_settings(job->config);
    const auto format = local.number_format;
    const PoolConnection pool{&client, job->base_url, account->api_key, &span};
    job->sink->settings(account->name);

    span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user current hashrate data");
    auto hashrate = co_await fetch_user_current_hashrate(pool);
    job->sink->hashrate(format, hashrate.value_or(display::CurrentUserHashrate{}));
    if (on.download_rewards) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user latest rewards data");
      auto rewards = co_await fetch_user_latest_rewards(pool);
      job->sink->rewards(format, rewards.value_or(display::LatestUserRewards{}));
    }
    if (on.download_hashrate_history) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user hashrate history data");
      auto history = co_await fetch_user_hashrate_history(pool, frame);
      time::Timezone zone = timezone_rx.borrow_and_update();
      const LocalSettings now_local = co_await read_local_settings(job->config);
      job->sink->hashrate_history(std::move(zone), now_local, std::move(history));
    }
    if (on.download_workers_stats) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching current workers data");
      auto workers = co_await fetch_current_workers(pool);
      job->sink->workers(workers.value_or(display::CurrentUserWorkerStats{}), format);
    }
    if (on.download_workers_history) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user worker history data");
      auto history = co_await fetch_user_worker_history(pool, frame);
      job->sink->worker_history(std::move(history), format);
    }
    if (on.download_payout_stats) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user financials data");
      auto financials = co_await fetch_user_financials(pool);
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user recent payouts data");
      auto recent = co_await fetch_user_recent_payouts(pool);
      job->sink->financials(financials.value_or(display::UserFinancials{}),
                            recent.value_or(display::RecentUserPayouts{}), format);
    }
    if (on.download_recent_payouts) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user recent payouts data");
      auto payouts = co_await fetch_user_payouts_in_frame(pool, frame);
      job->sink->payouts(std::move(payouts));
    }
  }
}

}  // namespace dalk::widget_tasks

namespace dalk::widget_tasks {

namespace {
class ControllerPoolSink final : public PoolSink {
 public:
  ControllerPoolSink(display::DisplayController controller, WidgetIds ids)
      : c_(std::move(controller)), ids_(std::move(ids)) {}
  void settings(std::string name) const override {
    c_.update_pool_widget_settings(ids_.scene_id, ids_.widget_id, std::move(name));
  }
  void hashrate(config::NumberFormat format, display::CurrentUserHashrate v) const override {
    c_.update_pool_hashrate(ids_.scene_id, ids_.widget_id, format, v);
  }
  void rewards(config::NumberFormat format, display::LatestUserRewards v) const override {
    c_.update_pool_rewards(ids_.scene_id, ids_.widget_id, format, v);
  }
  void hashrate_history(time::Timezone zone, const LocalSettings& local,
                        display::UserHashrateHistory h) const override {
    c_.update_pool_hashrate_history(ids_.scene_id, ids_.widget_id, std::move(zone),
                                    local.is_24_hour, local.date_format, std::move(h),
                                    local.number_format);
  }
  void workers(display::CurrentUserWorkerStats w, config::NumberFormat format) const override {
    c_.update_pool_workers(ids_.scene_id, ids_.widget_id, w, format);
  }
  void worker_history(display::UserWorkerHistory h, config::NumberFormat format) const override {
    c_.update_pool_worker_history(ids_.scene_id, ids_.widget_id, std::move(h), format);
  }
  void financials(display::UserFinancials f, display::RecentUserPayouts p,
                  config::NumberFormat format) const override {
    c_.update_pool_financials(ids_.scene_id, ids_.widget_id, std::move(f), std::move(p), format);
  }
  void payouts(display::RecentUserPayouts p) const override {
    c_.update_pool_payouts(ids_.scene_id, ids_.widget_id, std::move(p));
  }

 private:
  display::DisplayController c_;
  WidgetIds ids_;
};
}  // namespace

std::shared_ptr<const PoolSink> pool_sink(const display::DisplayController& controller,
                                          WidgetIds ids) {
  return std::make_shared<ControllerPoolSink>(controller, std::move(ids));
}

}  // namespace dalk::widget_tasks
