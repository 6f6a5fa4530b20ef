// The network statistics of the status areas: each task asks one endpoint
// once per refresh period and shows the reply, or the empty record after a
// failure, in the user's formats.
#include "dalk/device/device_manager.hpp"
#include "dalk/display_tasks/display_tasks.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/widget_tasks/feed_wake.hpp"

#include <optional>

namespace dalk::display_tasks {

namespace {
constexpr std::string_view kTarget = "dalk::display_tasks::stats";

// Log lines of one feed. The views point at string literals, so copies and references stay valid
// for the whole run.
struct FeedTexts {
  std::string_view fetching;
  std::string_view fetch_failed;
  std::string_view parse_failed;
};
constexpr FeedTexts kPriceTexts{"Fetching Bitcoin price data", "Failed to fetch Bitcoin price data from API",
                                "Failed to parse Bitcoin price JSON response"};
constexpr FeedTexts kBlockTexts{"Fetching block height data", "Failed to fetch block height data from API",
                                "Failed to parse block height JSON response"};
constexpr FeedTexts kHashrateTexts{"Fetching hashrate data", "Failed to fetch hashrate data from API",
                                   "Failed to parse hashrate JSON response"};
constexpr FeedTexts kDifficultyTexts{"Fetching difficulty data", "Failed to fetch difficulty data from API",
                                     "Failed to parse difficulty JSON response"};

// The reply, or the empty record with the failure logged.
template <typename T>
T value_or_empty(stats::Fetched<T> reply, const FeedTexts& texts) {
  // The record is moved out of the reply, so callers hand the reply over and don't use it again.
  if (reply) return std::move(*reply);
  // No answer from the endpoint is logged as a warning; any other kind of failure counts as an
  // unreadable answer and is logged as an error.
  if (reply.error().kind == stats::FailureKind::Fetch) {
    log::warn(kTarget, texts.fetch_failed, {log::disp("error", reply.error().error.display())});
  } else {
    log::error(kTarget, texts.parse_failed, {log::disp("error", reply.error().error.display())});
  }
  // A failure gives a default-made record, not the previous one. The callers store it, so old
  // figures leave the screen after a failed request instead of passing for current ones.
  return T{};
}

using widget_tasks::FeedWake;
using widget_tasks::Wake;

// A client for one cycle; the task ends when it cannot be made.
std::optional<stats::StatsClient> cycle_client(const stats::StatsSettings& settings) {
  // A failure here comes from making the client, before any request is sent. It is kept apart from
  // a failed request: the caller ends its task on nullopt, whereas a failed request only empties
  // the figures until the next fetch.
  auto client = stats::StatsClient::create(settings);
  if (!client) {
    log::error(kTarget, "Failed to create HTTP client, statistics task stops",
               {log::dbg("err", client.error().chain())});
    return std::nullopt;
  }
  return std::move(*client);
}
}  // namespace

boost::asio::awaitable<void> btc_price_task(std::shared_ptr<const Screen> display, SharedConfig config,
                                            stats::StatsSettings settings, config::FormatsReceiver formats) {
  // One object gives both reasons to wake: the refresh period and a change of the formats. The
  // loop below has no timer of its own.
  FeedWake wake(settings.refresh_period, std::move(formats));
  // Holds nothing until the first fetch is over. After that it is always set, with an empty record
  // if the fetch failed.
  std::optional<config::BitcoinData> last;
  for (;;) {
    // Only a Fetch wake asks the endpoint. On another wake the kept record is drawn again: if the
    // number format changes two minutes after a reply, that same reply is shown in the new format
    // without a request.
    if (co_await wake.next() == Wake::Fetch) {
      log::debug(kTarget, kPriceTexts.fetching);
      // The client lives for this one pass and is made anew at the next fetch.
      auto client = cycle_client(settings);
      if (!client) co_return;
      auto reply = co_await client->price_stats();
      last = value_or_empty(std::move(reply), kPriceTexts);
    } else if (!last) {
      // A format change before the first fetch has nothing to redraw.
      continue;
    }
    // Read at each drawing and after the request, so a format changed while the reply was under
    // way is already used.
    const widget_tasks::LocalSettings local = co_await widget_tasks::read_local_settings(config);
    // A copy goes to the screen; the record stays in place for later redraws.
    display->set_btc_price(*last, local.number_format);
  }
}

boost::asio::awaitable<void> block_height_task(std::shared_ptr<const Screen> display, DeviceHandle manager,
                                               SharedConfig config, stats::StatsSettings settings,
                                               config::FormatsReceiver formats) {
  // The block's time is shown in the device's zone.
  watch::Receiver<time::Timezone> zone_changes = manager->timezone_receiver();
  // The zone receiver is a third reason to wake, so a zone change can redraw the block's time
  // without asking for the block again.
  FeedWake wake(settings.refresh_period, std::move(formats), std::move(zone_changes));
  std::optional<config::BlockheightData> last;
  for (;;) {
    if (co_await wake.next() == Wake::Fetch) {
      log::debug(kTarget, kBlockTexts.fetching);
      auto client = cycle_client(settings);
      if (!client) co_return;
      // Asks for a single block, the only one shown.
      auto reply = co_await client->blocks(1);
      const std::vector<config::BlockheightData> blocks = value_or_empty(std::move(reply), kBlockTexts);
      // Two cases end in the empty record: a failed request, which arrives here as an empty list,
      // and a good reply that lists no blocks. The check must stay before front(), which is
      // undefined on an empty vector.
      last = blocks.empty() ? config::BlockheightData{} : blocks.front();
    } else if (!last) {
      continue;
    }
    // The zone is read from the manager at each drawing, not kept from the wake.
    const time::Timezone zone = manager->timezone();
    const widget_tasks::LocalSettings local = co_await widget_tasks::read_local_settings(config);
    display->set_block_height(*last, zone, local.is_24_hour, local.date_format, local.number_format);
  }
}

namespace {
// A network figure: one client for the task's life, asked once per period;
// the reply, or the empty record after a failure, goes to the screen in the
// user's number format.
template <typename Data, typename Show>
boost::asio::awaitable<void> network_figure_task(SharedConfig config, stats::StatsSettings settings,
                                                 config::FormatsReceiver formats, const FeedTexts& texts,
                                                 boost::asio::awaitable<stats::Fetched<Data>> (stats::StatsClient::*fetch)()
                                                     const,
                                                 Show show) {
  // The texts come by reference, and a coroutine keeps such a parameter as a reference across its
  // suspensions. Callers must therefore pass an object that outlives the task, as the namespace
  // constants do.
  FeedWake wake(settings.refresh_period, std::move(formats));
  // Made once, before the loop: if that fails the task ends before its first request, and show is
  // never called.
  auto client = stats::StatsClient::create(settings);
  if (!client) {
    log::error(kTarget, "HTTP Client init failed", {log::dbg("err", client.error().chain())});
    co_return;
  }
  std::optional<Data> last;
  for (;;) {
    if (co_await wake.next() == Wake::Fetch) {
      log::debug(kTarget, texts.fetching);
      // The member pointer picks the endpoint, so the hashrate and difficulty tasks share this
      // loop and differ in the pointer, the texts and the show callback.
      auto reply = co_await ((*client).*fetch)();
      last = value_or_empty(std::move(reply), texts);
    } else if (!last) {
      continue;
    }
    const widget_tasks::LocalSettings local = co_await widget_tasks::read_local_settings(config);
    // Runs after a fetch and after a format change alike, so the callback must accept the same
    // record more than once.
    show(*last, local.number_format);
  }
}
}  // namespace

boost::asio::awaitable<void> hashrate_task(std::shared_ptr<const Screen> display, SharedConfig config,
                                           stats::StatsSettings settings, config::FormatsReceiver formats) {
  // The lambda holds its own share of the display, which keeps the screen object alive as long as
  // the loop runs. It takes the record by value, so moving from it leaves the loop's copy whole.
  auto show = [display](config::HashrateData data, config::NumberFormat format) {
    display->set_hashrate_stats(std::move(data), format);
  };
  co_await network_figure_task(std::move(config), std::move(settings), std::move(formats), kHashrateTexts,
                               &stats::StatsClient::hashrate_stats, std::move(show));
}

boost::asio::awaitable<void> difficulty_task(std::shared_ptr<const Screen> display, SharedConfig config,
                                             stats::StatsSettings settings, config::FormatsReceiver formats) {
  // Same arrangement as for the hashrate: the display is captured by value and the record is the
  // callback's own.
  auto show = [display](config::DifficultyData data, config::NumberFormat format) {
    display->set_difficulty_stats(std::move(data), format);
  };
  co_await network_figure_task(std::move(config), std::move(settings), std::move(formats), kDifficultyTexts,
                               &stats::StatsClient::difficulty_stats, std::move(show));
}

}  // namespace dalk::display_tasks
