// How late a job due every second fires, on an idle runtime and while the
// runtime's workers are kept busy by other tasks: the delay after each
// second boundary, as counters (runs, median, mean and max in ms).
#include <benchmark/benchmark.h>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <vector>

#include "dalk/scheduler/scheduler.hpp"
#include "dalk/shared/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using namespace dalk;
using namespace dalk::scheduler;

// Occupies a worker in slices until the flag is set. The shared pointer is taken by value and so
// lives in the coroutine frame, which keeps the flag valid after the function that set it has
// returned.
awaitable<void> busy_task(std::shared_ptr<std::atomic<bool>> stop) {
  auto executor = co_await boost::asio::this_coro::executor;
  while (!*stop) {
    // About 2 ms of work, then let the worker run something else.
    const auto until = std::chrono::steady_clock::now() + 2ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    // Requeues the task behind waiting work; without this suspension it would hold its worker
    // until stopped. With 16 tasks on 4 workers, one round of slices takes about 16 / 4 * 2 = 8
    // ms.
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }
}

struct Fired {
  std::mutex mu;
  std::vector<dalk::time::SysTime> at;
};

awaitable<void> run_every_second(int busy_tasks, std::chrono::seconds duration, std::shared_ptr<Fired> fired,
                                 watch::Receiver<dalk::time::Timezone> zone) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto executor = co_await boost::asio::this_coro::executor;
  for (int i = 0; i < busy_tasks; ++i) spawn(executor, "busy", busy_task(stop));
  Scheduler scheduler = co_await start_scheduler(std::nullopt, std::move(zone));
  AsyncAction record = [fired]() -> awaitable<void> {
    // Read before taking the lock, so that waiting for the mutex does not count as firing delay.
    const auto now = std::chrono::system_clock::now();
    std::lock_guard lock(fired->mu);
    fired->at.push_back(now);
    co_return;
  };
  JobSchedule every_second = CronSchedule::parse("* * * * * *").value();
  auto id = co_await scheduler.schedule_job(JobSource::from_text("Timing"), every_second, record);
  if (id) {
    // The load stays on for the whole wait and is stopped only after the job is cancelled, so
    // every measured run meets the same conditions.
    co_await sleep_for(duration);
    co_await scheduler.cancel_job_by_id(*id);
  }
  *stop = true;
}

// Arguments: busy tasks, seconds.
void BM_PerSecondJobDelay(benchmark::State& state) {
  const int busy_tasks = static_cast<int>(state.range(0));
  const std::chrono::seconds duration(state.range(1));
  std::vector<double> delays_ms;
  for (auto _ : state) {
    Runtime rt{4};
    // The sender is kept in a named variable so that it outlives the run that subscribes to it.
    auto zone_tx = watch::channel(dalk::time::Timezone::from_name("Europe/Prague").value()).first;
    auto fired = std::make_shared<Fired>();
    // The 30 seconds on top of the measuring time leave room for starting and cancelling under
    // load.
    rt.block_on(run_every_second(busy_tasks, duration, fired, zone_tx.subscribe()), duration + 30s);
    std::lock_guard lock(fired->mu);
    for (const auto& t : fired->at) {
      // Rounding down gives the boundary the run belongs to: a run at 12.004 s counts as 4 ms
      // late.
      const auto second = std::chrono::floor<std::chrono::seconds>(t);
      delays_ms.push_back(std::chrono::duration<double, std::milli>(t - second).count());
    }
  }
  if (delays_ms.empty()) {
    state.SkipWithError("the job never ran");
    return;
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  state.counters["runs"] = static_cast<double>(delays_ms.size());
  // For an even count this is the upper of the two middle values: with 10 runs, index 5, the sixth
  // smallest.
  state.counters["median_delay_ms"] = delays_ms[delays_ms.size() / 2];
  state.counters["mean_delay_ms"] =
      std::accumulate(delays_ms.begin(), delays_ms.end(), 0.0) / static_cast<double>(delays_ms.size());
  state.counters["max_delay_ms"] = delays_ms.back();
}
BENCHMARK(BM_PerSecondJobDelay)
    ->ArgNames({"busy_tasks", "seconds"})
    ->Args({0, 5})
    ->Args({16, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
