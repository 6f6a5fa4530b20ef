/*
 * Runs the pool widget's task against a local HTTP peer and a fake screen, and checks which calls
 * reach the screen, in what order and with what arguments. job() assembles what the task needs: an
 * account in an in-memory config, receivers for zone and format changes, and a fetch period. With
 * a valid account the task repeats until stopped, so those tests spawn it, wait for enough
 * recorded calls and abort it. The choice of data by style and size is checked separately, as a
 * table.
 */
#include "dalk/widget_tasks/pool_task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "../../../dalk-shared/http/tests/http_peer.hpp"
#include "dalk/test_support/fake_screen.hpp"
#include "task_test_support.hpp"

namespace dalk::widget_tasks {
namespace {

using namespace std::chrono_literals;
using S = config::WidgetSize;
using Style = config::OrvanePoolStyle;

TEST(PoolSwitches, FollowStyleAndSize) {
  struct Case {
    Style style;
    S size;
    PoolSwitches expected;  // rewards, hashrate history, workers, worker history, payout stats,
                            // recent payouts
  };
  // A larger size does not simply add to a smaller one: Overview has workers at Medium, drops them
  // at Large for the hashrate history and payout stats, and has all three at Full.
  const std::vector<Case> cases = {
      {Style::Overview, S::Small, {false, false, false, false, false, false}},
      {Style::Overview, S::Medium, {true, false, true, false, false, false}},
      {Style::Overview, S::Large, {true, true, false, false, true, false}},
      {Style::Overview, S::Full, {true, true, true, true, true, false}},
      {Style::BigChart, S::Small, {false, true, false, false, false, false}},
      {Style::BigChart, S::Large, {false, true, true, true, false, false}},
      {Style::BigChart, S::Full, {false, true, true, true, false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pool_switches(c.style, c.size), c.expected)
        << static_cast<int>(c.style) << static_cast<int>(c.size);
  }
}

class PoolTask : public ::testing::Test {
 protected:
  void SetUp() override {
    dalk::testing::task_log();
    root_ =
        std::filesystem::temp_directory_path() / ("dalk-pool-task-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "pool/v2/user/hashrate");
    std::ofstream(root_ / "pool/v2/user/hashrate/current") << R"({"hashrate_th_per_sec": 42})";
    peer_ = std::make_unique<testing::HttpPeer>(root_);
  }
  void TearDown() override {
    peer_.reset();
    std::filesystem::remove_all(root_);
  }
  // The config holds just the account acc-1, while account_id is what the widget asks for, so a
  // test can pass none or an unknown one.
  std::shared_ptr<PoolJob> job(std::optional<std::string> account_id, Style style, S size) {
    config::Config cfg;
    config::Account account;
    account.id = "acc-1";
    account.name = "Main rig";
    account.authentication.api_key = "secret";
    cfg.accounts.insert_or_assign(account.id, account);
    auto out = std::make_shared<PoolJob>();
    out->display = screen_;
    out->timezone_rx = tz_.second;
    out->formats = formats_.second;
    // The fixture keeps a handle to the job's config, which lets a test change the formats while
    // the task runs.
    out->config = config_ = testing::memory_config(cfg);
    out->ids = WidgetIds{"scene", "pool-1"};
    out->widget.account_id = std::move(account_id);
    out->widget.pool_style = style;
    out->size = size;
    out->base_url = peer_->url("/files/pool/v2");
    // Short, so that a second cycle soon follows; a test that must not see one sets its own period
    // before spawning.
    out->period = 50ms;
    return out;
  }
  std::filesystem::path root_;
  std::unique_ptr<testing::HttpPeer> peer_;
  std::shared_ptr<testing::FakeScreen> screen_ = std::make_shared<testing::FakeScreen>();
  std::pair<watch::Sender<time::Timezone>, watch::Receiver<time::Timezone>> tz_ =
      watch::channel<time::Timezone>(time::Timezone::from_name("Europe/Prague").value());
  std::pair<config::FormatsSender, config::FormatsReceiver> formats_ = watch::channel<std::uint64_t>(0);
  config::SharedConfig config_;
  Runtime rt_{4};
};

TEST_F(PoolTask, SmallOverviewPostsOnlyTheAccountAndItsHashrate) {
  auto small = job("acc-1", Style::Overview, S::Small);
  auto handle = spawn(rt_.executor(), "pool", pool_stats_task(small));
  // Four calls make two cycles of account and hashrate. More may arrive before the task stops, so
  // the wait asks for at least four and the checks use fixed positions.
  ASSERT_TRUE(testing::eventually([&] { return screen_->calls->entries().size() >= 4; }));
  handle.abort();
  const auto calls = screen_->calls->entries();
  EXPECT_EQ(calls[0], "update_pool_widget_settings scene pool-1 Main rig");
  EXPECT_EQ(calls[1], "update_pool_hashrate scene pool-1 42 fmt0");
  EXPECT_EQ(calls[2], "update_pool_widget_settings scene pool-1 Main rig");  // the next cycle, nothing more in between
}

// Only the current hashrate is served: every other record is posted as
// none, for the widget to show no data rather than zeros.
TEST_F(PoolTask, BigChartFullFetchesItsOwnSetAndPostsNoDataOnFailure) {
  auto full = job("acc-1", Style::BigChart, S::Full);
  auto handle = spawn(rt_.executor(), "pool", pool_stats_task(full));
  // Six calls are the account, the current hashrate and the four records that BigChart switches on
  // at Full. Later cycles may add more, so only the first six are compared.
  ASSERT_TRUE(testing::eventually([&] { return screen_->calls->entries().size() >= 6; }));
  handle.abort();
  const auto calls = screen_->calls->entries();
  const std::vector<std::string> first(calls.begin(), calls.begin() + 6);
  EXPECT_EQ(first,
            (std::vector<std::string>{"update_pool_widget_settings scene pool-1 Main rig",
                                      "update_pool_hashrate scene pool-1 42 fmt0",
                                      "update_pool_hashrate_history scene pool-1 none Europe/Prague 24h date0 fmt0",
                                      "update_pool_workers scene pool-1 none fmt0",
                                      "update_pool_worker_history scene pool-1 none fmt0",
                                      "update_pool_payouts scene pool-1 none"}));
}

// A change of the formats, then of the zone, shows what the last cycle
// fetched again in them at once, long before the next cycle: the first of
// them, from the set-up, is on screen with everything else.
TEST_F(PoolTask, ShowsItsLastFiguresAgainWhenTheFormatsOrTheZoneChange) {
  auto large = job("acc-1", Style::Overview, S::Large);
  // With an hour between cycles, calls recorded after the clear below come from the format or zone
  // change, not from a new fetch.
  large->period = std::chrono::hours(1);
  auto handle = spawn(rt_.executor(), "pool", pool_stats_task(large));
  // The account, the hashrate and the three records of Overview at Large. Clearing before all five
  // are in would let late ones spoil the next comparison.
  ASSERT_TRUE(testing::eventually([&] { return screen_->calls->entries().size() >= 5; }));
  screen_->calls->clear();

  auto set_formats = [](config::SharedConfig config) -> boost::asio::awaitable<void> {
    // The document is let go when the coroutine ends, and block_on waits for that, so the new
    // formats are in place before the task is told of them.
    auto document = co_await config->write();
    document->config.set_number_format(config::NumberFormat::CommaGroupDotDecimal);
    document->config.set_time_system(config::TimeFormat::Hour12);
    document->config.set_date_format(config::DateFormat::YyyyMmDdDash);
  };
  rt_.block_on(set_formats(config_), 20s);
  config::tell_formats_changed(formats_.first);
  // One call fewer than in the first cycle, as the account name is not posted again. Records that
  // failed to load are repeated as none.
  const std::vector<std::string> again{
      "update_pool_hashrate scene pool-1 42 fmt1",
      "update_pool_rewards scene pool-1 none fmt1",
      "update_pool_hashrate_history scene pool-1 none Europe/Prague 12h date7 fmt1",
      "update_pool_financials scene pool-1 none none fmt1",
  };
  ASSERT_TRUE(testing::eventually([&] { return screen_->calls->entries().size() >= again.size(); }));
  EXPECT_EQ(screen_->calls->entries(), again);

  screen_->calls->clear();
  // The formats stay as set above, so the history call keeps 12h and date7. It is the only one of
  // the four that carries a zone.
  tz_.first.send(time::Timezone::from_name("Asia/Tokyo").value());
  ASSERT_TRUE(testing::eventually([&] { return screen_->calls->entries().size() >= again.size(); }));
  EXPECT_EQ(screen_->calls->entries()[2], "update_pool_hashrate_history scene pool-1 none Asia/Tokyo 12h date7 fmt1");
  handle.abort();
}

TEST_F(PoolTask, EndsWithoutAnAccount) {
  auto& log = dalk::testing::task_log();
  const auto mark = log.mark();
  // Awaited directly and never aborted, so this also shows that the task returns by itself instead
  // of starting its cycle.
  rt_.block_on(pool_stats_task(job(std::nullopt, Style::Overview, S::Small)), 20s);
  EXPECT_EQ(log.count(mark, {"Widget is missing Account ID"}), 1U);
  rt_.block_on(pool_stats_task(job("gone", Style::Overview, S::Small)), 20s);
  EXPECT_EQ(log.count(mark, {"Missing account with ID", "gone"}), 1U);
  // Neither run gets as far as posting the account settings, the first call of a normal cycle.
  EXPECT_TRUE(screen_->calls->entries().empty());
}

}  // namespace
}  // namespace dalk::widget_tasks
