#include "dalk/shared/cpus.hpp"
#include "dalk/shared/runtime.hpp"

#include <sched.h>

#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <vector>

#include <atomic>
#include <future>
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
    // Waiting for the first of two: both waits end cancelled.
    auto either = spawn(ex, "either", []() -> awaitable<void> {
      using namespace boost::asio::experimental::awaitable_operators;
      co_await (sleep_for(std::chrono::hours(1)) || sleep_for(std::chrono::hours(2)));
    }());
    either.abort();
    EXPECT_THROW(co_await either.join(), TaskAborted);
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

TEST_F(RuntimeTest, ChangeRunToItsEndFinishesAfterItsCallerIsCancelled) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [done_tx, done_rx] = oneshot::channel<int>();
    auto [gate_tx, gate_rx] = oneshot::channel<int>();
    auto [started_tx, started_rx] = oneshot::channel<int>();
    auto caller = spawn(
        ex, "caller",
        [](oneshot::Sender<int> done, oneshot::Receiver<int> gate, oneshot::Sender<int> started) -> awaitable<int> {
          auto change = [](oneshot::Sender<int> done, oneshot::Receiver<int> gate,
                           oneshot::Sender<int> started) -> awaitable<int> {
            started.send(1);
            co_await gate.recv();  // the first step is done, the second waits
            co_await sleep_for(std::chrono::milliseconds(1));
            done.send(42);
            co_return 42;
          }(std::move(done), std::move(gate), std::move(started));
          co_return co_await run_to_end("two steps", std::move(change));
        }(std::move(done_tx), std::move(gate_rx), std::move(started_tx)));
    co_await started_rx.recv();
    caller.abort();  // the caller goes away midway
    EXPECT_THROW(co_await caller.join(), TaskAborted);
    gate_tx.send(1);
    EXPECT_EQ(co_await done_rx.recv(), 42);  // the change still finished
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

// A runtime of one worker: a dedicated thread's job that waits for another
// task of that runtime ends, as the job leaves the worker free. Its result
// and its exception come back to the caller.
TEST(DedicatedThreads, RunJobsApartFromTheWorkers) {
  Runtime rt(1);
  DedicatedThreads threads("dedicated-test", 1);
  auto released = std::make_shared<std::promise<void>>();
  auto caller = [](DedicatedThreads& threads, std::shared_future<void> released) -> awaitable<int> {
    auto job = [released] { return released.wait_for(30s) == std::future_status::ready ? 7 : 0; };
    co_return co_await threads.run(std::move(job));
  };
  auto handle = spawn(rt.executor(), "waits on a dedicated thread", caller(threads, released->get_future().share()));
  auto release = [](std::shared_ptr<std::promise<void>> released, JoinHandle<int> handle) -> awaitable<int> {
    co_await sleep_for(1ms);
    released->set_value();
    co_return co_await handle.join();
  };
  EXPECT_EQ(rt.block_on(release(released, std::move(handle)), 20s), 7);
  auto failing = [](DedicatedThreads& threads) -> awaitable<void> {
    auto job = []() -> int { throw std::runtime_error("broken picture"); };
    EXPECT_THROW(co_await threads.run(job), std::runtime_error);
  };
  rt.block_on(failing(threads), 20s);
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

// A plain io_context (a one-off command's loop) ends as soon as its last
// completion has run, which may be before the pool's thread has finished
// with the job. Under AddressSanitizer a job that still used the ended
// context shows here within a few rounds.
TEST(RuntimeEnd, APlainContextMayEndRightAfterItsBlockingJobCompletes) {
  int completed = 0;
  for (int round = 0; round < 1000; ++round) {
    boost::asio::io_context io;
    boost::asio::co_spawn(io, [](int& completed) -> awaitable<void> {
      auto job = [] { return 1; };
      completed += co_await run_blocking(job);
    }(completed), boost::asio::detached);
    io.run();
  }
  EXPECT_EQ(completed, 1000);
}

// Counts the destruction of the coroutine frame that holds it.
struct FrameEnd {
  std::atomic<int>* ends;
  ~FrameEnd() { ends->fetch_add(1); }
};

// Tasks that wait for good on something their own frame owns (the wait list
// then owns the frame), after counting themselves in `waiting`. `ends` is
// one counter per frame the task makes.
using WaitingTask = awaitable<void> (*)(std::atomic<int>* ends, std::atomic<int>* waiting);

awaitable<void> waits_on_notify(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  Notify notify;
  waiting->fetch_add(1);
  co_await notify.notified();
}

awaitable<void> waits_to_receive(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  auto [tx, rx] = mpsc::channel<std::string>(1);
  waiting->fetch_add(1);
  auto message = co_await rx.recv();
}

awaitable<void> waits_to_send_on_a_full_channel(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  auto [tx, rx] = mpsc::channel<std::string>(1);
  co_await tx.send(std::string("fills the queue"));
  waiting->fetch_add(1);
  co_await tx.send(std::string("waits for room"));
}

awaitable<void> waits_for_a_watch_change(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  auto [tx, rx] = watch::channel(std::string("current"));
  waiting->fetch_add(1);
  co_await rx.changed();
}

awaitable<void> waits_for_a_broadcast(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  auto [tx, rx] = broadcast::channel<std::string>(4);
  waiting->fetch_add(1);
  auto message = co_await rx.recv();
}

awaitable<void> waits_for_a_held_lock(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  RwLock<std::string> lock;
  auto reading = co_await lock.read();
  waiting->fetch_add(1);
  auto writing = co_await lock.write();
}

awaitable<void> waits_for_cancellation(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  CancellationToken token;
  waiting->fetch_add(1);
  co_await token.cancelled();
}

awaitable<void> waits_for_a_message_or_an_hour(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  auto [tx, rx] = mpsc::channel<std::string>(1);
  waiting->fetch_add(1);
  auto first = co_await (rx.recv() || sleep_for(std::chrono::hours(1)));
}

// The child waits on the parent's Notify by reference and the parent joins
// the child: whichever frame goes first, the other must not touch it.
awaitable<void> waits_for_a_child_that_waits_on_the_parent(std::atomic<int>* ends, std::atomic<int>* waiting) {
  FrameEnd end{ends};
  Notify notify;
  auto ex = co_await boost::asio::this_coro::executor;
  auto child = spawn(ex, "child", [](Notify& n, std::atomic<int>* child_ends, std::atomic<int>* w) -> awaitable<void> {
    FrameEnd child_end{child_ends};
    w->fetch_add(1);
    co_await n.notified();
  }(notify, ends + 1, waiting));
  waiting->fetch_add(1);
  co_await child.join();
}

bool wait_until(const std::atomic<int>& count, int at_least) {
  for (int i = 0; i < 5000 && count.load() < at_least; ++i) std::this_thread::sleep_for(1ms);
  return count.load() >= at_least;
}

// A task waiting on a channel or lock its own frame holds is freed when the
// runtime ends, once, whatever the order the frames go in (the sanitizer
// build shows no leak and no use after free).
TEST(RuntimeEnd, FreesTasksStillWaitingOnTheirOwnChannelsAndLocks) {
  struct Case {
    const char* name;
    WaitingTask task;
    int frames;
  };
  const std::vector<Case> cases{
      {"notify", &waits_on_notify, 1},
      {"mpsc receive", &waits_to_receive, 1},
      {"mpsc send", &waits_to_send_on_a_full_channel, 1},
      {"watch", &waits_for_a_watch_change, 1},
      {"broadcast", &waits_for_a_broadcast, 1},
      {"lock", &waits_for_a_held_lock, 1},
      {"cancellation", &waits_for_cancellation, 1},
      {"message or timer", &waits_for_a_message_or_an_hour, 1},
      {"parent and child", &waits_for_a_child_that_waits_on_the_parent, 2},
  };
  int frames = 0;
  for (const auto& c : cases) frames += c.frames;
  std::vector<std::atomic<int>> ends(static_cast<std::size_t>(frames));
  std::atomic<int> waiting{0};
  {
    Runtime rt(2);
    std::size_t first = 0;
    for (const auto& c : cases) {
      spawn(rt.executor(), c.name, c.task(&ends[first], &waiting));
      first += static_cast<std::size_t>(c.frames);
    }
    ASSERT_TRUE(wait_until(waiting, frames));
    // Each counted itself just before its last await.
    std::this_thread::sleep_for(50ms);
  }
  std::size_t first = 0;
  for (const auto& c : cases) {
    for (int i = 0; i < c.frames; ++i) EXPECT_EQ(ends[first + static_cast<std::size_t>(i)].load(), 1) << c.name << " frame " << i;
    first += static_cast<std::size_t>(c.frames);
  }
}

// A waiter woken just before the end (its resumption queued, or already run
// and waiting again) is freed by whichever path holds it, not by both.
TEST(RuntimeEnd, FreesATaskWokenAsTheRuntimeEndsOnce) {
  for (int round = 0; round < 50; ++round) {
    std::atomic<int> ends{0};
    std::atomic<int> waiting{0};
    // The sender outlives the runtime: the task does not end by itself.
    auto [tx, rx] = mpsc::unbounded_channel<int>();
    {
      Runtime rt(2);
      spawn(rt.executor(), "receiver",
            [](mpsc::Receiver<int> rx, std::atomic<int>* ends, std::atomic<int>* waiting) -> awaitable<void> {
              FrameEnd end{ends};
              waiting->fetch_add(1);
              for (;;) {
                auto message = co_await rx.recv();
                if (!message) break;
              }
            }(std::move(rx), &ends, &waiting));
      ASSERT_TRUE(wait_until(waiting, 1));
      for (int i = 0; i < round; ++i) tx.send(i);
    }
    EXPECT_EQ(ends.load(), 1) << "round " << round;
  }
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

namespace dalk {
namespace {

// Workers and connection threads are sized by the CPUs the process may run
// on: pinned to fewer cores than the machine has, it counts those.
TEST(UsableCpus, FollowTheAffinityMask) {
  cpu_set_t original;
  ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
  }
  EXPECT_EQ(usable_cpus(), std::min<unsigned>(allowed.size(), std::thread::hardware_concurrency()));
  for (std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    if (allowed.size() < count) continue;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &pinned);
    ASSERT_EQ(::sched_setaffinity(0, sizeof pinned, &pinned), 0);
    EXPECT_EQ(usable_cpus(), count);
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
}

}  // namespace
}  // namespace dalk
