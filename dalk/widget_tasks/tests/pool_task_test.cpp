#include "dalk/widget_tasks/pool_task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "../../../dalk-shared/http/tests/http_peer.hpp"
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

class RecordingSink final : public PoolSink {
 public:
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void settings(std::string name) const override { add("settings " + name); }
  void hashrate(config::NumberFormat, display::CurrentUserHashrate v) const override {
    add("hashrate " + std::to_string(static_cast<int>(v.hashrate_th_per_sec)));
  }
  void rewards(config::NumberFormat, display::LatestUserRewards) const override { add("rewards"); }
  void hashrate_history(time::Timezone, const LocalSettings&,
                        display::UserHashrateHistory h) const override {
    add("hashrate_history " + std::to_string(h.slots.size()));
  }
  void workers(display::CurrentUserWorkerStats w, config::NumberFormat) const override {
    add("workers " + std::to_string(w.active_workers));
  }
  void worker_history(display::UserWorkerHistory, config::NumberFormat) const override {
    add("worker_history");
  }
  void financials(display::UserFinancials, display::RecentUserPayouts,
                  config::NumberFormat) const override {
    add("financials");
  }
  void payouts(display::RecentUserPayouts) const override { add("payouts"); }

 private:
  void add(std::string call) const {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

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
  std::shared_ptr<PoolJob> job(std::optional<std::string> account_id, Style style, S size) {
    config::Config cfg;
    config::Account account;
    account.id = "acc-1";
    account.name = "Main rig";
    account.authentication.api_key = "secret";
    cfg.accounts.insert_or_assign(account.id, account);
    auto out = std::make_shared<PoolJob>();
    out->sink = sink_;
    out->timezone_rx = tz_.second;
    out->config = testing::memory_config(cfg);
    out->ids = WidgetIds{"scene", "pool-1"};
    out->widget.account_id = std::move(account_id);
    out->widget.pool_style = style;
    out->size = size;
    out->base_url = peer_->url("/files/pool/v2");
    out->period = 50ms;
    return out;
  }
  std::filesystem::path root_;
  std::unique_ptr<testing::HttpPeer> peer_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::pair<watch::Sender<time::Timezone>, watch::Receiver<time::Timezone>> tz_ =
      watch::channel<time::Timezone>(time::Timezone::from_name("Europe/Prague").value());
  Runtime rt_{4};
};

TEST_F(PoolTask, SmallOverviewPostsOnlyTheAccountAndItsHashrate) {
  auto small = job("acc-1", Style::Overview, S::Small);
  auto handle = spawn(rt_.executor(), "pool", pool_stats_task(small));
  ASSERT_TRUE(testing::eventually([&] { return sink_->calls().size() >= 4; }));
  handle.abort();
  const auto calls = sink_->calls();
  EXPECT_EQ(calls[0], "settings Main rig");
  EXPECT_EQ(calls[1], "hashrate 42");
  EXPECT_EQ(calls[2], "settings Main rig");  // the next cycle, nothing more in between
}

TEST_F(PoolTask, BigChartFullFetchesItsOwnSetAndPostsEmptiesOnFailure) {
  auto full = job("acc-1", Style::BigChart, S::Full);
  auto handle = spawn(rt_.executor(), "pool", pool_stats_task(full));
  ASSERT_TRUE(testing::eventually([&] { return sink_->calls().size() >= 6; }));
  handle.abort();
  const auto calls = sink_->calls();
  const std::vector<std::string> first(calls.begin(), calls.begin() + 6);
  EXPECT_EQ(first,
            (std::vector<std::string>{"settings Main rig", "hashrate 42", "hashrate_history 0",
                                      "workers 0", "worker_history", "payouts"}));
}

TEST_F(PoolTask, EndsWithoutAnAccount) {
  auto& log = dalk::testing::task_log();
  const auto mark = log.mark();
  rt_.block_on(pool_stats_task(job(std::nullopt, Style::Overview, S::Small)), 20s);
  EXPECT_EQ(log.count(mark, {"Widget is missing Account ID"}), 1U);
  rt_.block_on(pool_stats_task(job("gone", Style::Overview, S::Small)), 20s);
  EXPECT_EQ(log.count(mark, {"Missing account with ID", "gone"}), 1U);
  EXPECT_TRUE(sink_->calls().empty());
}

}  // namespace
}  // namespace dalk::widget_tasks
