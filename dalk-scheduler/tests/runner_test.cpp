#include <atomic>

#include "scheduler_test_support.hpp"

namespace dalk::scheduler::testing {
namespace {

time::SysTime utc(int y, int mo, int d, int h, int mi, int s) {
  return time::SysTime(cctz::convert(cctz::civil_second(y, mo, d, h, mi, s), cctz::utc_time_zone()).time_since_epoch());
}

// A wall clock the test sets by hand.
struct FakeClock {
  std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(0);
  void set(time::SysTime t) { *seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(); }
  time::Clock clock() const {
    return [s = seconds] { return time::SysTime(std::chrono::seconds(s->load())); };
  }
};

TEST_F(SchedulerTest, RunnerFollowsTheWallClockBeingSet) {
  FakeClock wall;
  wall.set(utc(2026, 6, 1, 12, 0, 0));
  auto fired = std::make_shared<std::atomic<int>>(0);
  run([&]() -> awaitable<void> {
    auto runner = std::make_shared<CronRunner>(co_await boost::asio::this_coro::executor, wall.clock());
    runner->start();
    const auto daily = CronSchedule::parse("0 0 7 * * *").value();
    RunClosure count = [fired](JobId) -> awaitable<void> {
      ++*fired;
      co_return;
    };
    auto job = new_cron_job(daily, zone("Etc/GMT"), count, wall.clock()()).value();
    const JobId id = runner->add(job).value();
    CO_ASSERT_EQ(runner->next_tick(id).value(), SysSeconds(std::chrono::floor<std::chrono::seconds>(utc(2026, 6, 2, 7, 0, 0))));

    // Set back a month: the next run is reckoned from the new time, not
    // left a month ahead.
    wall.set(utc(2026, 5, 1, 12, 0, 0));
    const auto may = SysSeconds(std::chrono::floor<std::chrono::seconds>(utc(2026, 5, 2, 7, 0, 0)));
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> { co_return runner->next_tick(id).value() == may; }));
    EXPECT_EQ(*fired, 0);

    // Set ahead by days: the job runs once (not once per missed day) and
    // goes on from the new time.
    wall.set(utc(2026, 5, 5, 12, 0, 0));
    const auto next = SysSeconds(std::chrono::floor<std::chrono::seconds>(utc(2026, 5, 6, 7, 0, 0)));
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> { co_return runner->next_tick(id).value() == next; }));
    EXPECT_TRUE(co_await eventually([&]() -> awaitable<bool> { co_return *fired == 1; }));
    co_await sleep_for(1500ms);
    EXPECT_EQ(*fired, 1);
  }());
}

}  // namespace
}  // namespace dalk::scheduler::testing
