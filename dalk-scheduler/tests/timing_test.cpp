// Measures how late a job due every second fires while the runtime's
// workers are kept busy by other tasks. Reports the figures; asserts only
// that the job ran.
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>

#include "scheduler_test_support.hpp"

namespace dalk::scheduler::testing {
namespace {

awaitable<void> busy_task(std::shared_ptr<std::atomic<bool>> stop) {
  auto executor = co_await boost::asio::this_coro::executor;
  while (!*stop) {
    // About 2 ms of work, then let the worker run something else.
    const auto until = std::chrono::steady_clock::now() + 2ms;
    while (std::chrono::steady_clock::now() < until) {
    }
    co_await boost::asio::post(executor, boost::asio::use_awaitable);
  }
}

class FiringDelay : public SchedulerTest {
 protected:
  // Runs a "* * * * * *" job for `duration` beside `busy_tasks` busy tasks
  // and prints how long after each second boundary it ran.
  void measure(const char* label, int busy_tasks, std::chrono::seconds duration) {
    struct Fired {
      std::mutex mu;
      std::vector<time::SysTime> at;
    };
    auto fired = std::make_shared<Fired>();
    auto stop = std::make_shared<std::atomic<bool>>(false);

    run([&]() -> awaitable<void> {
      auto executor = co_await boost::asio::this_coro::executor;
      for (int i = 0; i < busy_tasks; ++i) spawn(executor, "busy", busy_task(stop));
      Scheduler scheduler = co_await start_scheduler(std::nullopt, tz_tx_.subscribe());
      AsyncAction record = [fired]() -> awaitable<void> {
        const auto now = std::chrono::system_clock::now();
        std::lock_guard lock(fired->mu);
        fired->at.push_back(now);
        co_return;
      };
      JobSchedule every_second = CronSchedule::parse("* * * * * *").value();
      auto id = co_await scheduler.schedule_job(JobSource::from_text("Timing"), every_second, record);
      CO_ASSERT_TRUE(id);
      co_await sleep_for(duration);
      co_await scheduler.cancel_job_by_id(*id);
      *stop = true;
    }());

    std::lock_guard lock(fired->mu);
    ASSERT_FALSE(fired->at.empty());
    std::vector<double> delays_ms;
    for (const auto& t : fired->at) {
      const auto second = std::chrono::floor<std::chrono::seconds>(t);
      delays_ms.push_back(std::chrono::duration<double, std::milli>(t - second).count());
    }
    std::sort(delays_ms.begin(), delays_ms.end());
    const double mean = std::accumulate(delays_ms.begin(), delays_ms.end(), 0.0) / delays_ms.size();
    std::printf("per-second job, %s: %zu runs in %lld s, delay after the second: min %.3f ms, "
                "median %.3f ms, mean %.3f ms, max %.3f ms\n",
                label, delays_ms.size(), static_cast<long long>(duration.count()), delays_ms.front(),
                delays_ms[delays_ms.size() / 2], mean, delays_ms.back());
    RecordProperty(std::string(label) + "_runs", static_cast<int>(delays_ms.size()));
    RecordProperty(std::string(label) + "_max_delay_us", static_cast<int>(delays_ms.back() * 1000));
  }
};

TEST_F(FiringDelay, IdleRuntime) { measure("idle", 0, 5s); }

TEST_F(FiringDelay, BusyRuntime) { measure("busy", 16, 10s); }

}  // namespace
}  // namespace dalk::scheduler::testing
