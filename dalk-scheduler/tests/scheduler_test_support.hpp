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
#include "dalk/shared/log_setup.hpp"
#include "dalk/shared/runtime.hpp"

// gtest's ASSERT_* return void; inside a coroutine these end it instead.
#define CO_ASSERT_TRUE(cond)        \
  do {                              \
    const bool co_ok_ = !!(cond);   \
    EXPECT_TRUE(co_ok_) << #cond;   \
    if (!co_ok_) co_return;         \
  } while (0)
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))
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

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process's log, written to a file so tests can look for lines. The
// logger is installed once per process, at the first use.
class LogCapture {
 public:
  static LogCapture& instance() {
    static LogCapture capture;
    return capture;
  }
  // True when a line with this level ("DEBUG", " WARN", "ERROR"), target and
  // message (its beginning) was written.
  bool has(std::string_view level, std::string_view target, std::string_view message) const {
    const std::string needle = std::string(level) + " " + std::string(target) + ": " + std::string(message);
    return read_bytes(file_).find(needle) != std::string::npos;
  }
  bool has(std::string_view level, std::string_view message) const {
    return has(level, "dalk_scheduler::scheduler", message);
  }

 private:
  LogCapture() {
    file_ = fs::temp_directory_path() / ("dalk-scheduler-test-" + std::to_string(::getpid()) + ".log");
    ::setenv("DALK_SCHEDULER_TEST_LOG", "dalk_scheduler=trace,warn", 1);
    log::Options options;
    options.output = log::Options::Output::File;
    options.file = file_;
    options.filter_variable = "DALK_SCHEDULER_TEST_LOG";
    EXPECT_TRUE(log::init(options));
  }
  ~LogCapture() {
    std::error_code ec;
    fs::remove(file_, ec);
  }
  fs::path file_;
};

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() {
    (void)LogCapture::instance();
    std::random_device rd;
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
    co_return co_await done();
  }

  const fs::path& dir() const { return dir_; }
  fs::path crontab_path() const { return dir_ / "crontabs" / "root"; }

  Runtime rt_{4};
  watch::Sender<time::Timezone> tz_tx_ = watch::channel(zone("Europe/Prague")).first;

 private:
  fs::path dir_;
};

// A runner whose operations can be told to fail.
class FaultyRunner : public CronRunner {
 public:
  using CronRunner::CronRunner;

  std::function<std::optional<RunnerError>(const JobId&)> on_next_tick;
  std::function<std::optional<RunnerError>()> on_add;
  std::function<std::optional<RunnerError>(const JobId&)> on_remove;

  RunnerResult<JobId> add(std::shared_ptr<Job> job) override {
    if (on_add)
      if (auto e = on_add()) return tl::unexpected(*e);
    return CronRunner::add(std::move(job));
  }
  RunnerResult<void> remove(const JobId& id) override {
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
