/*
 * Runs the widget tasks and their registry on a real runtime, with a local stats server, a fake
 * screen and the captured process log standing around them. A typical test spawns a task, polls
 * until the screen calls, server requests or log lines show that it has got far enough, then
 * aborts it and compares what was recorded. The fixture's context carries the screen, the zone and
 * format receivers, a configuration and the stats settings into the tasks, while the fixture keeps
 * the senders so that a test can change zone or formats under a running task. The waiting rule and
 * the feed table are checked by direct calls.
 */
#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include "../../stats_client/tests/stats_server.hpp"
#include "dalk/test_support/fake_screen.hpp"
#include "dalk/widget_tasks/registry.hpp"
#include "dalk/widget_tasks/tasks.hpp"
#include "task_test_support.hpp"

namespace dalk::widget_tasks {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::StatsReply;
using testing::StatsServer;

config::Widget widget(std::string id, config::WidgetKind kind, config::WidgetSize size = config::WidgetSize::Small) {
  config::Widget w;
  w.id = std::move(id);
  w.kind = std::move(kind);
  w.size = size;
  return w;
}

time::Timezone zone(std::string_view name) { return time::Timezone::from_name(name).value(); }

class WidgetTasksTest : public ::testing::Test {
 protected:
  WidgetTasksTest() : from_(dalk::testing::task_log().mark()), context(make_context()) {}

  WidgetTaskContext make_context() {
    // The tasks get only the receiver. The sender is kept in the fixture, so that a test can move
    // the device zone while a clock is running.
    auto [tx, rx] = watch::channel<time::Timezone>(zone("Europe/Prague"));
    timezone_tx = tx;
    stats::StatsSettings settings;
    settings.base_url = server.base_url();
    // Short enough for several fetch cycles to fit into the five seconds that eventually() polls
    // by default.
    settings.refresh_period = 100ms;
    return WidgetTaskContext{display, rx, formats_tx.subscribe(), testing::memory_config(), settings};
  }

  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt.block_on(std::move(task), 20s);
  }
  // Counts from the mark taken when the fixture was built, so lines of earlier tests in the shared
  // process log are left out. The fragments must match together: among five spawned tasks, a scene
  // and widget pair used twice counts 2.
  std::size_t logged(std::initializer_list<std::string_view> fragments) const {
    return dalk::testing::task_log().count(from_, fragments);
  }
  // Lists the tasks as "scene/widget" in the registry's own order, holding its lock until the list
  // is copied. The registry comes by value, so the coroutine frame owns a copy, which still refers
  // to the same list.
  static boost::asio::awaitable<std::vector<std::string>> entries(WidgetTaskRegistry registry) {
    auto tasks = co_await registry.lock();
    std::vector<std::string> out;
    for (const auto& t : *tasks) out.push_back(t.scene_id + "/" + t.widget_id);
    co_return out;
  }
  // Calls the spawn function beneath the registry; the result is empty for a kind that has no
  // task.
  static boost::asio::awaitable<std::optional<WidgetTask>> spawn_one(WidgetTaskContext context, std::string scene,
                                                                     config::Widget w) {
    const Executor ex = co_await boost::asio::this_coro::executor;
    co_return spawn_widget_task(ex, context, scene, w);
  }
  // Runs one task body for a while, then stops it.
  // Waits for the task to end, so that nothing it still posts lands among
  // the next task's calls.
  void run_for(boost::asio::awaitable<void> body, std::function<bool()> until) {
    // A condition that is not met in time only records a failure, so the abort and the join below
    // still happen and the task does not outlive this call.
    auto handle = spawn(rt.executor(), "task under test", std::move(body));
    EXPECT_TRUE(eventually(until));
    handle.abort();
    run(ended(std::move(handle)));
  }
  // Joining an aborted task throws TaskAborted, which is the expected end here. Another exception
  // from the task passes on to the caller and fails the test.
  static boost::asio::awaitable<void> ended(JoinHandle<void> handle) {
    try {
      co_await handle.join();
    } catch (const TaskAborted&) {
    }
  }

  std::size_t from_;
  StatsServer server;
  Runtime rt{4};
  std::shared_ptr<testing::FakeScreen> display = std::make_shared<testing::FakeScreen>();
  std::optional<watch::Sender<time::Timezone>> timezone_tx;
  config::FormatsSender formats_tx = watch::channel<std::uint64_t>(0).first;
  // Must stay after the members above. They are initialised in order of declaration, and
  // make_context() reads server, display and formats_tx and fills timezone_tx; if timezone_tx came
  // later, its own initialisation would wipe the stored sender.
  WidgetTaskContext context;
};

TEST_F(WidgetTasksTest, AbortsMatchExactIdsAndKeepTheRestInOrder) {
  const WidgetTaskRegistry registry(context);
  run(registry.start_widget_task("s1", widget("w1", config::ClockWidget{})));  // A
  run(registry.start_widget_task("s2", widget("w1", config::ClockWidget{})));  // B
  run(registry.start_widget_task("s1", widget("w2", config::ClockWidget{})));  // C
  run(registry.start_widget_task("s1", widget("w1", config::ClockWidget{})));  // D
  run(registry.start_widget_task("S1", widget("w1", config::ClockWidget{})));  // another scene
  // A and D. The same widget id in s2 and the scene id that differs only in case must not count.
  EXPECT_EQ(logged({"DEBUG dalk::widget_tasks: Widget task spawned", "scene_id=\"s1\"", "widget_id=\"w1\""}), 2u);

  // An abort that matches nothing is silent and leaves the list alone.
  run(registry.abort_widget_task("s3", "w1"));
  EXPECT_EQ(logged({"Widget task aborted"}), 0u);

  run(registry.abort_widget_task("s1", "w1"));
  EXPECT_EQ(logged({"DEBUG dalk::widget_tasks: Widget task aborted", "scene_id=\"s1\"", "widget_id=\"w1\""}), 2u);
  // A and D are gone although B and C stood between them, and the rest keep their starting order.
  EXPECT_EQ(run(entries(registry)), (std::vector<std::string>{"s2/w1", "s1/w2", "S1/w1"}));

  // A copy shares the list.
  const WidgetTaskRegistry copy = registry;
  run(copy.abort_scene_tasks("s1"));
  EXPECT_EQ(run(entries(registry)), (std::vector<std::string>{"s2/w1", "S1/w1"}));
  run(registry.abort_scene_tasks("s2"));
  run(registry.abort_scene_tasks("S1"));
  EXPECT_TRUE(run(entries(registry)).empty());
  // Two from s1/w1, then one each for s1/w2, s2/w1 and S1/w1.
  EXPECT_EQ(logged({"Widget task aborted"}), 5u);

  // No clock posts once every task has been stopped and awaited.
  display->calls->clear();
  // Longer than the one second a clock waits at most, so a clock still alive would have posted by
  // now.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(display->calls->size(), 0u);
}

TEST_F(WidgetTasksTest, BlockHeightAndNotYetFedKindsStartNothing) {
  const WidgetTaskRegistry registry(context);
  std::vector<config::Widget> scene{widget("clock", config::ClockWidget{}),
                                    widget("height", config::BlockHeightWidget{})};
  // A kind without a task is passed over and does not stop the rest of the scene from starting.
  run(registry.start_scene_tasks("s", scene));
  EXPECT_EQ(run(entries(registry)), (std::vector<std::string>{"s/clock"}));
  EXPECT_FALSE(run(spawn_one(context, "s", widget("h", config::BlockHeightWidget{}))));
  EXPECT_EQ(logged({"Widget task spawned", "widget_id=\"height\""}), 0u);
  EXPECT_EQ(logged({"Widget task spawned", "widget_id=\"h\""}), 0u);
  run(registry.abort_scene_tasks("s"));
}

TEST_F(WidgetTasksTest, EmptySceneStartDoesNotWaitForTheLock) {
  const WidgetTaskRegistry registry(context);
  // Starts an empty scene while this same coroutine holds the registry lock. If the start took the
  // lock as well, it would wait for its own caller and never finish, and run() would reach its
  // limit of 20 seconds.
  auto while_locked = [](WidgetTaskRegistry r) -> boost::asio::awaitable<bool> {
    auto held = co_await r.lock();
    std::vector<config::Widget> none;
    co_await r.start_scene_tasks(std::string("s"), std::move(none));
    co_return true;
  };
  EXPECT_TRUE(run(while_locked(registry)));
}

// The registry does not look for duplicates: a second start adds a second entry under the same
// ids, and one abort removes both.
TEST_F(WidgetTasksTest, StartingAWidgetTwiceRunsTwoTasksAndOneStopEndsBoth) {
  const WidgetTaskRegistry registry(context);
  run(registry.start_widget_task("s", widget("w", config::ClockWidget{})));
  run(registry.start_widget_task("s", widget("w", config::ClockWidget{})));
  EXPECT_EQ(run(entries(registry)).size(), 2u);
  run(registry.abort_widget_task("s", "w"));
  EXPECT_EQ(logged({"Widget task aborted", "widget_id=\"w\""}), 2u);
  EXPECT_TRUE(run(entries(registry)).empty());
}

TEST(ClockWaitTest, WaitsToTheNextWholeSecond) {
  using namespace std::chrono;
  const time::SysTime whole{seconds(1'700'000'000)};
  // A time exactly on a second gives a full second, not zero, so the result lies between 1 ns and
  // 1 s. At 300 ms past, 700 ms remain.
  EXPECT_EQ(wait_to_next_second(whole), nanoseconds(seconds(1)));
  EXPECT_EQ(wait_to_next_second(whole + milliseconds(300)), nanoseconds(milliseconds(700)));
  EXPECT_EQ(wait_to_next_second(whole + nanoseconds(999'999'999)), nanoseconds(1));
}

TEST_F(WidgetTasksTest, ClockFollowsTheDeviceZoneUnlessItHasItsOwn) {
  config::Config hour12;
  hour12.set_time_system(config::TimeFormat::Hour12);
  auto cfg = testing::memory_config(hour12);
  // This clock has no zone of its own and reads a 12-hour configuration. The other has a zone and
  // the default configuration, so its calls end in 24h and the two can be told apart.
  auto device = spawn(rt.executor(), "device clock",
                      clock_task(display, context.timezone_rx, cfg, WidgetIds{"s", "device"}, std::nullopt));
  auto own = spawn(rt.executor(), "own clock",
                   clock_task(display, context.timezone_rx, context.config, WidgetIds{"s", "own"},
                              zone("Asia/Tokyo")));
  // Compares the whole recorded call, so ids, zone and hour format must agree together.
  auto seen = [&](const std::string& call) {
    auto calls = display->calls->entries();
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  };
  EXPECT_TRUE(eventually([&] { return seen("update_clock_widget s device Europe/Prague 12h"); }));
  EXPECT_TRUE(eventually([&] { return seen("update_clock_widget s own Asia/Tokyo 24h"); }));
  timezone_tx->send(zone("America/New_York"));
  EXPECT_TRUE(eventually([&] { return seen("update_clock_widget s device America/New_York 12h"); }));
  // Drops the calls made before the zone change, so that the check below looks only at later
  // posts.
  display->calls->clear();
  EXPECT_TRUE(eventually([&] { return display->calls->size() >= 2; }));
  EXPECT_FALSE(seen("update_clock_widget s own America/New_York 24h"));
  // The task's span comes before the target.
  EXPECT_EQ(logged({"INFO clock{scene_id=\"s\" widget_id=\"device\"}: dalk::widget_tasks::clock: Params timezone=None"}),
            1u);
  EXPECT_EQ(logged({"widget_id=\"own\"}: dalk::widget_tasks::clock: Params", "timezone=Some(Timezone { zone: Asia/Tokyo"}),
            1u);
  device.abort();
  own.abort();
}

TEST_F(WidgetTasksTest, TickerPostsEveryCycleAlsoAfterFailures) {
  // The body counts, not the status: a 500 with two valid points is still shown as 2. Text that is
  // not JSON, or no connection, is shown as none.
  server.reply("/v1/price-history?timeframe=3m", StatsReply{500, R"({"price":[{"x":"a","y":1},{"x":"b","y":2}]})"});
  server.reply("/v1/price-history?timeframe=all", StatsReply{200, "not json"});
  run_for(ticker_task(display, context.stats, WidgetIds{"s", "t3m"}, config::TimeFrame::Month3),
          [&] { return server.count("/v1/price-history?timeframe=3m") >= 2; });
  // A request the server has seen is not yet a cycle ended: wait for the
  // second request, which comes only once the first cycle has posted.
  run_for(ticker_task(display, context.stats, WidgetIds{"s", "tall"}, config::TimeFrame::All),
          [&] { return server.count("/v1/price-history?timeframe=all") >= 2; });
  // A copy, so the shared settings keep the local server. No request reaches that server here, so
  // the cycles are counted by their logged failures instead.
  stats::StatsSettings nowhere = context.stats;
  nowhere.base_url = "http://127.0.0.1:1";
  run_for(ticker_task(display, nowhere, WidgetIds{"s", "down"}, config::TimeFrame::Day1),
          [&] {
            return logged({"widget_id=\"down\"}: dalk::widget_tasks::ticker_btc: Failed to fetch Bitcoin history data from API"}) >= 2;
          });

  EXPECT_TRUE(eventually([&] { return display->calls->size() >= 4; }));
  const auto calls = display->calls->entries();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "update_ticker_widget s t3m 2"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "update_ticker_widget s tall none"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "update_ticker_widget s down none"), calls.end());
  // The parameters are logged once per task and not once per cycle, since this task has made at
  // least two requests.
  EXPECT_EQ(logged({"INFO ticker_btc{", "widget_id=\"t3m\"}: dalk::widget_tasks::ticker_btc: Params", "timeframe=Month3"}), 1u);
  EXPECT_GE(logged({"ERROR ticker_btc{", "widget_id=\"tall\"}: dalk::widget_tasks::ticker_btc: Failed to parse Bitcoin history JSON response",
                    "error="}),
            1u);
  EXPECT_GE(logged({"WARN ticker_btc{", "widget_id=\"down\"}: dalk::widget_tasks::ticker_btc: Failed to fetch Bitcoin history data from API",
                    "error="}),
            2u);
}

// A scheme the client cannot use ends the task by itself: the join returns without an abort, one
// error is logged and the screen gets no call.
TEST_F(WidgetTasksTest, TickerWithoutAUsableAddressEndsAtOnce) {
  stats::StatsSettings bad = context.stats;
  bad.base_url = "ftp://example.org";
  auto handle = spawn(rt.executor(), "ticker", ticker_task(display, bad, WidgetIds{"s", "t"}, config::TimeFrame::Day1));
  rt.block_on(handle.join(), 5s);
  EXPECT_EQ(logged({"ERROR ticker_btc{", "}: dalk::widget_tasks::ticker_btc: Failed to create HTTP client", "err="}), 1u);
  EXPECT_EQ(display->calls->size(), 0u);
}

TEST_F(WidgetTasksTest, BlockchainFetchesWhatItsSizeShows) {
  // Small and Medium fetch nothing, Large only the difficulty and hashrate histories, Full
  // everything.
  EXPECT_EQ(blockchain_feeds(config::WidgetSize::Small), (BlockchainFeeds{false, false, false}));
  EXPECT_EQ(blockchain_feeds(config::WidgetSize::Medium), (BlockchainFeeds{false, false, false}));
  EXPECT_EQ(blockchain_feeds(config::WidgetSize::Large), (BlockchainFeeds{false, true, false}));
  EXPECT_EQ(blockchain_feeds(config::WidgetSize::Full), (BlockchainFeeds{true, true, true}));

  // A reply registered without a query also answers requests that carry one: the request for
  // timeframe=1d gets this single point, recorded below as 1.
  server.reply("/v1/price-history", StatsReply{200, R"({"price":[{"x":"a","y":1}]})"});
  server.reply("/v1/hashrate-and-difficulty-history?timeframe=1d", StatsReply{200, R"({"difficulty":[]})"});
  // The two time frames of one endpoint are made to differ: 1d parses, though its list is empty,
  // while 1y is cut short. This shows that one can fail without the other.
  server.reply("/v1/hashrate-and-difficulty-history?timeframe=1y", StatsReply{200, "{"});
  server.reply("/v2/blocks", StatsReply{503, "oops"});
  config::Config comma;
  comma.set_number_format(config::NumberFormat::CommaGroupDotDecimal);
  auto cfg = testing::memory_config(comma);

  run_for(blockchain_data_task(display, cfg, context.formats, context.stats, WidgetIds{"s", "full"}, config::WidgetSize::Full),
          [&] { return display->calls->size() >= 4; });
  const std::vector<std::string> first_cycle{
      "/v1/price-history?timeframe=1d",
      "/v1/hashrate-and-difficulty-history?timeframe=1d",
      "/v1/hashrate-and-difficulty-history?timeframe=1y",
      "/v2/blocks?limit=200&currency=usd",
  };
  // Only the first four are compared, because with a 100 ms period a second cycle may have begun
  // before the abort. The assertion keeps begin() + 4 within the list.
  auto targets = server.targets();
  ASSERT_GE(targets.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(targets.begin(), targets.begin() + 4), first_cycle);
  auto calls = display->calls->entries();
  // One call per request, in the same order. A failed fetch still posts: the broken 1y reply gives
  // an empty hashrate and the unreadable blocks reply a list of 0, while the parsed 1d reply gives
  // data.
  const std::vector<std::string> first_calls{
      "update_blockchain_price_history s full 1", "update_blockchain_difficulty s full data fmt1", "update_blockchain_hashrate s full empty", "update_blockchain_blocks s full 0"};
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), first_calls);
  EXPECT_GE(logged({"ERROR blockchain_data{", "}: dalk::widget_tasks::blockchain_data: Failed to parse difficulty and hashrate history JSON "
                    "response",
                    "error=", "timeframe=1y"}),
            1u);
  EXPECT_EQ(logged({"Failed to parse difficulty and hashrate history JSON response", "timeframe=1d"}), 0u);
  EXPECT_GE(logged({"ERROR blockchain_data{", "}: dalk::widget_tasks::blockchain_data: Failed to parse block height history JSON response"}),
            1u);

  display->calls->clear();
  // The server keeps its earlier targets, so the requests of the next task are found from this
  // index on.
  const auto before = server.targets().size();
  run_for(blockchain_data_task(display, cfg, context.formats, context.stats, WidgetIds{"s", "large"}, config::WidgetSize::Large),
          [&] { return display->calls->size() >= 2; });
  targets = server.targets();
  EXPECT_EQ(targets[before], "/v1/hashrate-and-difficulty-history?timeframe=1d");
  EXPECT_EQ(targets[before + 1], "/v1/hashrate-and-difficulty-history?timeframe=1y");
  calls = display->calls->entries();
  EXPECT_EQ(calls[0], "update_blockchain_difficulty s large data fmt1");
  EXPECT_EQ(calls[1], "update_blockchain_hashrate s large empty");

  display->calls->clear();
  const auto before_small = server.targets().size();
  auto small = spawn(rt.executor(), "small",
                     blockchain_data_task(display, cfg, context.formats, context.stats, WidgetIds{"s", "small"},
                                          config::WidgetSize::Small));
  // Waits until the task has logged its parameters; otherwise the silence checked below could just
  // mean that it had not started. The 300 ms after that cover three refresh periods.
  EXPECT_TRUE(eventually([&] { return logged({"widget_id=\"small\"}: ", "Params", "size=small"}) == 1; }));
  std::this_thread::sleep_for(300ms);
  small.abort();
  EXPECT_EQ(display->calls->size(), 0u);
  EXPECT_EQ(server.targets().size(), before_small);
}

// A change of the formats shows the hashrate's change of the last fetch
// again in them at once, without a fetch.
TEST_F(WidgetTasksTest, BlockchainDataShowsItsLastFiguresAgainWhenTheFormatsChange) {
  server.reply("/v1/hashrate-and-difficulty-history?timeframe=1d", StatsReply{200, R"({"difficulty":[]})"});
  server.reply("/v1/hashrate-and-difficulty-history?timeframe=1y", StatsReply{200, "{"});
  auto cfg = testing::memory_config();
  stats::StatsSettings hourly = context.stats;
  // With an hour between fetches no second cycle falls within the test, so a later screen call can
  // only come from the change of formats.
  hourly.refresh_period = std::chrono::hours(1);
  auto task = spawn(rt.executor(), "large",
                    blockchain_data_task(display, cfg, context.formats, hourly, WidgetIds{"s", "large"},
                                         config::WidgetSize::Large));
  ASSERT_TRUE(eventually([&] { return display->calls->size() >= 2; }));
  const auto fetched = server.targets().size();
  display->calls->clear();

  // The write guard lives until the coroutine ends, so the new format is stored and the lock
  // released before run() returns.
  auto set_format = [](config::SharedConfig config) -> boost::asio::awaitable<void> {
    auto document = co_await config->write();
    document->config.set_number_format(config::NumberFormat::DotGroupCommaDecimal);
  };
  run(set_format(cfg));
  // Told only after the configuration has changed. In the other order the task could wake, read
  // the old format and show the figures in it again.
  config::tell_formats_changed(formats_tx);
  EXPECT_TRUE(eventually([&] { return display->calls->size() >= 1; }));
  // The whole list is compared, so just the difficulty is posted again and the hashrate is not.
  // The ending goes from fmt1, recorded for the comma grouping in the test above, to fmt2 for the
  // dot grouping, and the unchanged request count shows that the figures were kept from the last
  // fetch.
  EXPECT_EQ(display->calls->entries(), std::vector<std::string>{"update_blockchain_difficulty s large data fmt2"});
  EXPECT_EQ(server.targets().size(), fetched);
  task.abort();
  run(ended(std::move(task)));
}

}  // namespace
}  // namespace dalk::widget_tasks
