/*
 * Keeps one pool widget up to date for as long as its account exists. The task settles once, from
 * style and size, which figures it needs, then loops on its wake source: a redraw wake replays the
 * replies it holds, and any other wake reads the account again and runs the fetches one after
 * another. Each reply is stored in the shared figures first and posted from there, so a change of
 * formats costs no request. The task ends by itself when the widget has no account id or the
 * account can no longer be found.
 */
#include "dalk/widget_tasks/pool_task.hpp"

#include <fmt/format.h>

#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/feed_wake.hpp"
#include "dalk/widget_tasks/pool_client.hpp"

namespace dalk::widget_tasks {

namespace {
constexpr std::string_view kPoolTaskTarget = "dalk::widget_tasks::orvane_pool";

struct Credentials {
  std::string api_key;
  std::string name;
};

// Copies the key and name out while the read guard is held, because the account pointer leads into
// the guarded config. The guard goes when this coroutine ends, so the config is not locked during
// the requests that follow. An unknown id gives nullopt.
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
  // Reached only by a value outside the four cases; without it control would run off the end of
  // the function.
  return "Hours24";
}

// The last reply of each fetch that the widget shows in the formats (none
// inside: it failed), kept to show it again when they change.
template <typename T>
struct Shown {
  // Kept apart from value because a failed fetch counts as posted too: true with an empty value is
  // shown again as it was, while false means there is nothing to repeat.
  bool posted = false;
  std::optional<T> value;
};

enum class PoolFigure : std::uint8_t { Hashrate, Rewards, HashrateHistory, Workers, WorkerHistory, Financials };

struct PoolFigures {
  Shown<display::CurrentUserHashrate> hashrate;
  Shown<display::LatestUserRewards> rewards;
  Shown<display::UserHashrateHistory> hashrate_history;
  Shown<display::CurrentUserWorkerStats> workers;
  Shown<display::UserWorkerHistory> worker_history;
  Shown<display::UserFinancials> financials;
  // Has no posted flag of its own: financials.posted stands for both, so this must be set before
  // the financials are posted.
  std::optional<display::RecentUserPayouts> recent_payouts;  // posted with the financials
};

// Posts the figures of one fetch to the widget, each time in the formats
// (and, for the history's times, the zone) of that moment.
class PoolPosts {
 public:
  // Holds the job by reference, so the job must outlive this object; the zone receiver is its own.
  PoolPosts(const PoolJob& job, watch::Receiver<time::Timezone> zone) : job_(job), zone_(std::move(zone)) {}

  PoolFigures figures;

  // Takes the value from figures, not from the caller, so a reply has to be stored before this is
  // called. An empty value is passed on to the screen as it is.
  boost::asio::awaitable<void> post(PoolFigure figure) {
    const LocalSettings local = co_await read_local_settings(job_.config);
    const display::Screen& screen = *job_.display;
    const std::string& scene = job_.ids.scene_id;
    const std::string& widget = job_.ids.widget_id;
    const auto format = local.number_format;
    switch (figure) {
      case PoolFigure::Hashrate:
        screen.update_pool_hashrate(scene, widget, format, figures.hashrate.value);
        break;
      case PoolFigure::Rewards:
        screen.update_pool_rewards(scene, widget, format, figures.rewards.value);
        break;
      case PoolFigure::HashrateHistory:
        screen.update_pool_hashrate_history(scene, widget, zone_.borrow_and_update(), local.is_24_hour,
                                            local.date_format, figures.hashrate_history.value, format);
        break;
      case PoolFigure::Workers:
        screen.update_pool_workers(scene, widget, figures.workers.value, format);
        break;
      case PoolFigure::WorkerHistory:
        screen.update_pool_worker_history(scene, widget, figures.worker_history.value, format);
        break;
      case PoolFigure::Financials:
        screen.update_pool_financials(scene, widget, figures.financials.value, figures.recent_payouts, format);
        break;
    }
  }

  // Every figure posted so far, again.
  boost::asio::awaitable<void> post_again() {
    // Lists the figures in the order the task fetches them. A new PoolFigure needs a row here, or
    // it keeps its old formats until the next fetch.
    const std::pair<bool, PoolFigure> posted[] = {
        {figures.hashrate.posted, PoolFigure::Hashrate},
        {figures.rewards.posted, PoolFigure::Rewards},
        {figures.hashrate_history.posted, PoolFigure::HashrateHistory},
        {figures.workers.posted, PoolFigure::Workers},
        {figures.worker_history.posted, PoolFigure::WorkerHistory},
        {figures.financials.posted, PoolFigure::Financials},
    };
    for (const auto& [was_posted, figure] : posted) {
      if (was_posted) co_await post(figure);
    }
  }

 private:
  const PoolJob& job_;
  watch::Receiver<time::Timezone> zone_;
};

// A failed reply replaces the last good one, so a later redraw repeats the failure and not
// outdated figures. Nothing sets posted back to false.
template <typename T>
void keep(Shown<T>& shown, std::optional<T> reply) {
  shown.posted = true;
  shown.value = std::move(reply);
}
}  // namespace

// Sets only what a style and size need; the rest keep the defaults of PoolSwitches. For example,
// Overview at Large turns on rewards, hashrate history and payout stats, while BigChart at Large
// turns on hashrate history, worker stats and worker history. The current hashrate has no switch,
// as it is fetched in each round.
PoolSwitches pool_switches(config::OrvanePoolStyle style, config::WidgetSize size) {
  using S = config::WidgetSize;
  const bool medium = size == S::Medium, large = size == S::Large, full = size == S::Full;
  PoolSwitches out;
  if (style == config::OrvanePoolStyle::Overview) {
    out.download_rewards = medium || large || full;
    out.download_hashrate_history = large || full;
    // Large is left out on purpose of the condition: Overview asks for worker stats at Medium and
    // Full but not in between.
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

// Takes the shared pointer by value so that the job lives in the coroutine's frame; the references
// below and the one inside posts depend on that.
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
  // Checked before the loop, as no round could do anything without an id.
  if (!job->widget.account_id) {
    span.emit(log::Level::Warn, kPoolTaskTarget, "Widget is missing Account ID",
              log::str("widget_id", job->ids.widget_id));
    co_return;
  }
  const std::string account_id = *job->widget.account_id;
  // One client serves all rounds; each round's connection only points to it.
  const http::Client client(pool_client_limits());
  const auto frame = job->widget.chart_frame;
  const display::Screen& screen = *job->display;
  const std::string& scene = job->ids.scene_id;
  const std::string& widget = job->ids.widget_id;
  PoolPosts posts(*job, *job->timezone_rx);
  PoolFigures& figures = posts.figures;
  // Only the history's time labels are shown in the device's zone.
  std::optional<watch::Receiver<time::Timezone>> zone_changes;
  if (on.download_hashrate_history) zone_changes = *job->timezone_rx;
  FeedWake wake(job->period, *job->formats, std::move(zone_changes));
  for (;;) {
    const Wake woke = co_await wake.next();
    // A redraw that comes before the first round finds no figure marked as posted and does
    // nothing.
    if (woke == Wake::ShowAgain) {
      co_await posts.post_again();
      continue;
    }
    // Read again in each round, so a changed key or name takes effect at the next fetch and a
    // removed account ends the task.
    auto account = co_await read_account(job->config, account_id);
    if (!account) {
      span.emit(log::Level::Warn, kPoolTaskTarget, "Missing account with ID",
                log::str("account_id", account_id));
      co_return;
    }
    // Points to the client and span in this frame, which outlive the round.
    const PoolConnection pool{&client, job->base_url, account->api_key, &span};
    // Sent ahead of the requests, so the name does not wait for a slow pool.
    screen.update_pool_widget_settings(scene, widget, account->name);

    span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user current hashrate data");
    auto hashrate = co_await fetch_user_current_hashrate(pool);
    // Stored first, since post reads the figure from there. The same order holds for each fetch
    // below, and each figure is shown before the next request starts.
    keep(figures.hashrate, std::move(hashrate));
    co_await posts.post(PoolFigure::Hashrate);
    if (on.download_rewards) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user latest rewards data");
      auto rewards = co_await fetch_user_latest_rewards(pool);
      keep(figures.rewards, std::move(rewards));
      co_await posts.post(PoolFigure::Rewards);
    }
    if (on.download_hashrate_history) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user hashrate history data");
      auto hashrate_history = co_await fetch_user_hashrate_history(pool, frame);
      keep(figures.hashrate_history, std::move(hashrate_history));
      co_await posts.post(PoolFigure::HashrateHistory);
    }
    if (on.download_workers_stats) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching current workers data");
      auto workers = co_await fetch_current_workers(pool);
      keep(figures.workers, std::move(workers));
      co_await posts.post(PoolFigure::Workers);
    }
    if (on.download_workers_history) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user worker history data");
      auto worker_history = co_await fetch_user_worker_history(pool, frame);
      keep(figures.worker_history, std::move(worker_history));
      co_await posts.post(PoolFigure::WorkerHistory);
    }
    if (on.download_payout_stats) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user financials data");
      auto financials = co_await fetch_user_financials(pool);
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user recent payouts data");
      auto recent = co_await fetch_user_recent_payouts(pool);
      // Both replies are in place before the single post, which sends them together. Payouts are
      // passed on even when the financials failed.
      figures.recent_payouts = std::move(recent);
      keep(figures.financials, std::move(financials));
      co_await posts.post(PoolFigure::Financials);
    }
    if (on.download_recent_payouts) {
      span.emit(log::Level::Debug, kPoolTaskTarget, "Fetching user recent payouts data");
      auto payouts = co_await fetch_user_payouts_in_frame(pool, frame);
      // Goes straight to the screen and is not kept in figures: the call takes no formats, so a
      // redraw has nothing to change here.
      screen.update_pool_payouts(scene, widget, std::move(payouts));
    }
  }
}

}  // namespace dalk::widget_tasks
