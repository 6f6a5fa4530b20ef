/*
 * Gives scheduler tests a fixture that drives coroutines from ordinary gtest bodies, and a runner
 * with injectable errors. A test passes a coroutine to run(), which blocks the test thread while
 * the runtime's workers execute it. Inside, the CO_ASSERT macros end the coroutine early and
 * eventually() polls for effects that other tasks produce.
 */
#pragma once
// A real multi-threaded runtime, a temporary crontab directory and a
// time-zone watch for scheduler tests. Every wait is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <unistd.h>

#include "dalk/scheduler/runner.hpp"
#include "dalk/scheduler/scheduler.hpp"
#include "dalk/test_support/log_capture.hpp"
#include "dalk/shared/runtime.hpp"

// gtest's ASSERT_* return void; inside a coroutine these end it instead.
#define CO_ASSERT_TRUE(cond)        \
  do {                              \
    const bool co_ok_ = !!(cond);   \
    EXPECT_TRUE(co_ok_) << #cond;   \
    if (!co_ok_) co_return;         \
  } while (0)
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))
// Both arguments are evaluated twice, once for the report and once for the exit, so pass
// expressions without side effects.
#define CO_ASSERT_EQ(a, b)          \
  do {                              \
    EXPECT_EQ(a, b);                \
    if (!((a) == (b))) co_return;   \
  } while (0)

namespace dalk::scheduler::testing {

using namespace std::chrono_literals;
using boost::asio::awaitable;
namespace fs = std::filesystem;

inline time::Timezone zone(std::string_view name) { return time::Timezone::from_name(name).value(); }

using dalk::testing::read_text;

using dalk::testing::LogCapture;

// True when the scheduler wrote a line with this level and message.
inline bool scheduler_logged(std::string_view level, std::string_view message) {
  return LogCapture::instance().has(level, "dalk_scheduler::scheduler", message);
}

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    (void)LogCapture::instance("dalk_scheduler=trace,warn");
    std::random_device rd;
    // The random number keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("dalk-scheduler-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  ~SchedulerTest() override { fs::remove_all(dir_); }

  template <typename T>
  T run(awaitable<T> task) {
    return rt_.block_on(std::move(task), 30s);
  }

  // Polls `done` on the runtime for up to `limit`.
  awaitable<bool> eventually(std::function<awaitable<bool>()> done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (co_await done()) co_return true;
      co_await sleep_for(20ms);
    }
    // One last check counts a condition that came true during the final sleep: with a limit of 50
    // ms the checks fall at about 0, 20, 40 and 60 ms.
    co_return co_await done();
  }

  const fs::path& dir() const { return dir_; }
  // The constructor creates only dir_, not the crontabs directory in this path.
  fs::path crontab_path() const { return dir_ / "crontabs" / "root"; }

  // Declared before the sender, so the runtime is destroyed after it.
  Runtime rt_{4};
  // Only the sender is kept; a test gets its receivers from subscribe().
  watch::Sender<time::Timezone> tz_tx_ = watch::channel(zone("Europe/Prague")).first;

 private:
  fs::path dir_;
};

// A runner whose operations can be told to fail.
class FaultyRunner : public CronRunner {
 public:
  using CronRunner::CronRunner;

  // An unset hook, or one that returns nullopt, lets the call through to CronRunner. Set hooks
  // before other threads use the runner, since nothing locks them.
  std::function<std::optional<RunnerError>(const JobId&)> on_next_tick;
  std::function<std::optional<RunnerError>()> on_add;
  std::function<std::optional<RunnerError>(const JobId&)> on_remove;

  RunnerResult<JobId> add(std::shared_ptr<Job> job) override {
    if (on_add)
      if (auto e = on_add()) return tl::unexpected(*e);
    return CronRunner::add(std::move(job));
  }
  RunnerResult<void> remove(const JobId& id) override {
    // An injected error returns before the base call, so the job stays in the runner.
    if (on_remove)
      if (auto e = on_remove(id)) return tl::unexpected(*e);
    return CronRunner::remove(id);
  }
  RunnerResult<std::optional<SysSeconds>> next_tick(const JobId& id) override {
    if (on_next_tick)
      if (auto e = on_next_tick(id)) return tl::unexpected(*e);
    return CronRunner::next_tick(id);
  }
};

}  // namespace dalk::scheduler::testing
