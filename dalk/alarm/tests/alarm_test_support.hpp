#pragma once
// A real runtime and scheduler, a configuration file in a temporary
// directory, the process log in a file, and small recorders for what the
// alarm code shows and plays. Every wait is bounded.

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "dalk/config/config_file.hpp"
#include "dalk/scheduler/runner.hpp"
#include "dalk/scheduler/scheduler.hpp"
#include "dalk/shared/log_setup.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/test_support/log_capture.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::testing {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
namespace fs = std::filesystem;

inline time::Timezone zone(std::string_view name) { return time::Timezone::from_name(name).value(); }

// Polls `done` for up to `limit`.
inline awaitable<bool> eventually(std::function<bool()> done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) co_return true;
    co_await sleep_for(10ms);
  }
  co_return done();
}

// The next message of a broadcast receiver, or nothing within `limit`.
template <typename T>
awaitable<std::optional<T>> next_within(broadcast::Receiver<T>& rx, std::chrono::milliseconds limit = 3s) {
  auto r = co_await (rx.recv() || sleep_for(limit));
  if (r.index() == 1) co_return std::nullopt;
  auto& got = std::get<0>(r);
  if (!got) co_return std::nullopt;
  co_return std::move(*got);
}

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest() {
    (void)LogCapture::instance("debug,dalk_scheduler=warn");
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("dalk-alarm-" + std::to_string(rd()));
    fs::create_directories(dir_);
    log_mark_ = LogCapture::instance().mark();
  }
  ~DeviceTest() override { fs::remove_all(dir_); }

  template <typename T>
  T run(awaitable<T> task) {
    return rt_.block_on(std::move(task), 30s);
  }

  // A configuration whose file lives in the temporary directory; with
  // `saveable` false its directory does not exist, so every save fails.
  std::shared_ptr<RwLock<config::ConfigFile>> shared_config(config::Config config, bool saveable = true) {
    config::ConfigFile file;
    file.config = std::move(config);
    file.path = saveable ? config_path() : dir_ / "missing" / "dalk_config.json";
    return std::make_shared<RwLock<config::ConfigFile>>(std::move(file));
  }
  fs::path config_path() const { return dir_ / "dalk_config.json"; }
  fs::path crontab_path() const { return dir_ / "crontabs" / "root"; }

  awaitable<scheduler::Scheduler> start_scheduler() {
    co_return co_await scheduler::start_scheduler(crontab_path(), tz_tx_.subscribe());
  }

  std::size_t logged(std::initializer_list<std::string_view> fragments) const {
    return LogCapture::instance().count(log_mark_, fragments);
  }

  Runtime rt_{4};
  watch::Sender<time::Timezone> tz_tx_ = watch::channel(zone("Europe/Prague")).first;

 private:
  fs::path dir_;
  std::size_t log_mark_ = 0;
};

}  // namespace dalk::testing

// gtest's ASSERT_* return void; inside a coroutine these end it instead.
#define CO_ASSERT_TRUE(cond)      \
  do {                            \
    const bool co_ok_ = !!(cond); \
    EXPECT_TRUE(co_ok_) << #cond; \
    if (!co_ok_) co_return;       \
  } while (0)

namespace dalk::testing {

// A runner whose removals and next-run queries can be told to fail.
class FaultyRunner : public scheduler::CronRunner {
 public:
  using CronRunner::CronRunner;
  std::atomic<bool> fail_remove{false};
  std::atomic<bool> fail_next_tick{false};
  std::atomic<int> accept_adds{0};  // adds that pass before the refusals
  std::atomic<int> refuse_adds{0};  // how many adds then fail
  std::atomic<int> add_delay_ms{0};  // a slow runner: each add takes this long
  std::atomic<int> next_tick_delay_ms{0};  // and each next-tick report this long

  scheduler::RunnerResult<scheduler::JobId> add(std::shared_ptr<scheduler::Job> job) override {
    std::lock_guard lock(add_mu_);
    if (add_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(add_delay_ms.load()));
    if (accept_adds > 0) {
      --accept_adds;
    } else if (refuse_adds > 0) {
      --refuse_adds;
      return tl::unexpected(scheduler::RunnerError::CantAdd);
    }
    return CronRunner::add(std::move(job));
  }

 private:
  std::mutex add_mu_;

 public:

  scheduler::RunnerResult<void> remove(const scheduler::JobId& id) override {
    if (fail_remove) return tl::unexpected(scheduler::RunnerError::CantRemove);
    return CronRunner::remove(id);
  }
  scheduler::RunnerResult<std::optional<scheduler::SysSeconds>> next_tick(const scheduler::JobId& id) override {
    if (fail_next_tick) return tl::unexpected(scheduler::RunnerError::GetJobData);
    if (next_tick_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(next_tick_delay_ms.load()));
    return CronRunner::next_tick(id);
  }
};

// The instant of a local wall-clock time in `zone`.
inline time::SysTime local_instant(const time::Timezone& zone, int y, int mo, int d, int h, int mi, int s = 0) {
  return cctz::convert(cctz::civil_second(y, mo, d, h, mi, s), zone.zone());
}

}  // namespace dalk::testing

// Waits (bounded) until `cond` holds. The predicate is named first: g++ 12
// mishandles a lambda written inside a co_await expression.
#define CO_EXPECT_EVENTUALLY(cond)                                   \
  do {                                                               \
    std::function<bool()> co_pred_ = [&] { return bool(cond); };     \
    const bool co_held_ = co_await ::dalk::testing::eventually(co_pred_); \
    EXPECT_TRUE(co_held_) << #cond;                                  \
  } while (0)
