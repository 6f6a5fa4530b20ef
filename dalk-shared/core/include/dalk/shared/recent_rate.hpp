#pragma once
// A running total turned into units a second over the last one to two
// windows, not over its whole life: an early burst does not cover a crawl
// that followed it. Fed the total, not the increments, each time it is
// asked (or told of progress); each call may move the window on. Not
// thread-safe: its owner serialises the calls.

#include <chrono>
#include <cstdint>

namespace dalk {

class RecentRate {
 public:
  // `floor`: rates are taken over at least this long, so that what is
  // judged soon after its start is not taken for fast by its first units.
  RecentRate(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::duration window,
             std::chrono::steady_clock::duration floor);
  // `total`: all so far. A total below an earlier one (units taken back)
  // counts as nothing given since.
  double at(std::chrono::steady_clock::time_point now, std::int64_t total);
  // Counts from `since` on, as if `total` were all given by then: what came
  // before counts no more.
  void restart(std::chrono::steady_clock::time_point since, std::int64_t total);

 private:
  struct Mark {
    std::chrono::steady_clock::time_point at;
    std::int64_t total;
  };
  std::chrono::steady_clock::duration window_;
  std::chrono::steady_clock::duration floor_;
  Mark marks_[2];
};

}  // namespace dalk
