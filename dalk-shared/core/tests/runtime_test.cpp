#include "dalk/shared/runtime.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "dalk/test_support/async.hpp"

namespace dalk::testing {
namespace {

class RuntimeTest : public AsyncTest {
 protected:
  void TearDown() override { set_task_failure_reporter(nullptr); }
};

TEST_F(RuntimeTest, EscapedExceptionIsReportedWithTaskNameAndReachesTheJoiner) {
  std::mutex mu;
  std::vector<std::string> reported;
  set_task_failure_reporter([&](std::string_view task, std::exception_ptr) {
    std::lock_guard lock(mu);
    reported.emplace_back(task);
  });
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto failing = spawn(ex, "fetch prices", []() -> awaitable<int> {
      throw std::runtime_error("boom");
      co_return 1;
    }());
    EXPECT_THROW(co_await failing.join(), std::runtime_error);

    // Nobody joins this one: the failure is still reported.
    spawn(ex, "detached", []() -> awaitable<void> {
      throw std::logic_error("nobody listens");
      co_return;
    }());
    co_await sleep_for(50ms);
  }());
  std::lock_guard lock(mu);
  EXPECT_EQ(reported, (std::vector<std::string>{"fetch prices", "detached"}));
}

TEST_F(RuntimeTest, AbortEndsAWaitingTaskWithoutReportingAFailure) {
  bool reported = false;
  set_task_failure_reporter([&](std::string_view, std::exception_ptr) { reported = true; });
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto sleeper = spawn(ex, "sleeper",
                         []() -> awaitable<void> { co_await sleep_for(std::chrono::hours(1)); }());
    sleeper.abort();
    EXPECT_THROW(co_await sleeper.join(), TaskAborted);
  }());
  EXPECT_FALSE(reported);
}

TEST_F(RuntimeTest, SpawnedWorkOutlivesTheCallerThatAwaitedIt) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [done_tx, done_rx] = oneshot::channel<int>();
    // The work is held until the caller is gone, however slow the machine.
    auto [gate_tx, gate_rx] = oneshot::channel<int>();
    auto caller = spawn(
        ex, "caller",
        [](Executor ex, oneshot::Sender<int> done, oneshot::Receiver<int> gate) -> awaitable<int> {
          auto work =
              spawn(ex, "save",
                    [](oneshot::Sender<int> done, oneshot::Receiver<int> gate) -> awaitable<int> {
                      co_await gate.recv();
                      done.send(42);
                      co_return 42;
                    }(std::move(done), std::move(gate)));
          co_return co_await work.join();
        }(ex, std::move(done_tx), std::move(gate_rx)));
    caller.abort();  // the caller goes away while awaiting
    EXPECT_THROW(co_await caller.join(), TaskAborted);
    gate_tx.send(1);
    EXPECT_EQ(co_await done_rx.recv(), 42);  // the work still finished
  }());
}

TEST_F(RuntimeTest, TasksRunOnSeveralWorkerThreads) {
  std::mutex mu;
  std::set<std::thread::id> seen;
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<void>> tasks;
    for (int i = 0; i < 64; ++i) {
      tasks.push_back(
          spawn(ex, "busy", [](std::mutex& mu, std::set<std::thread::id>& seen) -> awaitable<void> {
            for (int k = 0; k < 20; ++k) {
              {
                std::lock_guard lock(mu);
                seen.insert(std::this_thread::get_id());
              }
              std::this_thread::sleep_for(100us);
              co_await sleep_for(0ms);
            }
          }(mu, seen)));
    }
    for (auto& t : tasks) co_await t.join();
  }());
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(RuntimeTest, RunBlockingReturnsValueOrRethrowsOffTheWorkers) {
  run([]() -> awaitable<void> {
    auto caller = std::this_thread::get_id();
    auto where = co_await run_blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(where, caller);
    // (g++ 12 destroys a temporary with captures twice when it sits in a
    // co_await expression: name such callables first.)
    auto read = [s = std::make_unique<std::string>("moved in")] { return *s; };
    auto text = co_await run_blocking(std::move(read));
    EXPECT_EQ(text, std::string("moved in"));
    auto failing = []() -> int { throw std::runtime_error("disk"); };
    EXPECT_THROW(co_await run_blocking(failing), std::runtime_error);
    co_await run_blocking([] {});
  }());
}

TEST_F(RuntimeTest, BlockingPoolRunsManyBlockedJobsAtOnce) {
  // 32 jobs that each wait for all others: only finishes if they run in
  // parallel on separate threads.
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    constexpr int kJobs = 32;
    auto arrived = std::make_shared<std::atomic<int>>(0);
    std::vector<JoinHandle<bool>> jobs;
    for (int i = 0; i < kJobs; ++i) {
      jobs.push_back(spawn(ex, "job", run_blocking([arrived] {
                             ++*arrived;
                             for (int k = 0; k < 2000 && *arrived < kJobs; ++k)
                               std::this_thread::sleep_for(5ms);
                             return *arrived == kJobs;
                           })));
    }
    for (auto& j : jobs) EXPECT_TRUE(co_await j.join());
  }());
}

// A runtime that ends while a blocking job runs waits for it: the job's
// completion is posted back into the runtime's context, which must still exist.
TEST(RuntimeEnd, WaitsForItsBlockingJobs) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  {
    Runtime rt(2);
    spawn(rt.executor(), "slow job", [](auto started, auto finished) -> awaitable<void> {
      auto job = [started, finished] {
        started->store(true);
        std::this_thread::sleep_for(300ms);
        finished->store(true);
      };
      co_await run_blocking(job);
    }(started, finished));
    while (!started->load()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(finished->load());
}

TEST_F(RuntimeTest, TickerBurstKeepsTheGridAndDelayRestartsFromNow) {
  run([]() -> awaitable<void> {
    const auto period = 10ms;
    {
      // Started five periods in the past: the missed ticks come at once,
      // each with its original time.
      auto start = Clock::now() - 5 * period;
      Ticker burst(start, period, MissedTick::Burst);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(co_await burst.tick(), start + i * period);
    }
    {
      auto start = Clock::now() - 5 * period;
      Ticker delay(start, period, MissedTick::Delay);
      EXPECT_EQ(co_await delay.tick(), start);
      // Fired late, at or after start + 5 periods: the next one is a full
      // period after that, off the original grid.
      EXPECT_GE(co_await delay.tick(), start + 6 * period);
    }
    {
      Ticker t(period);
      co_await t.tick();  // the first tick is immediate
      auto before_reset = Clock::now();
      t.reset();
      EXPECT_GE(co_await t.tick(), before_reset + period);
    }
  }());
}

}  // namespace
}  // namespace dalk::testing
