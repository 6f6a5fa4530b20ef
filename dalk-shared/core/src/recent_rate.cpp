/*
 * Turns a running total into a per-second rate, measured from the older of two marks that move
 * forward as calls come in.
 */
#include "dalk/shared/recent_rate.hpp"

#include <algorithm>

namespace dalk {

RecentRate::RecentRate(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::duration window,
                       std::chrono::steady_clock::duration floor)
    : window_(window), floor_(floor), marks_{{start, 0}, {start, 0}} {}

double RecentRate::at(std::chrono::steady_clock::time_point now, std::int64_t total) {
  // With a 10 s window and a call each second, the span reaches 19 s, then falls back to 10 s at
  // 20 s.
  if (now - marks_[1].at >= window_) {
    marks_[0] = marks_[1];
    marks_[1] = Mark{now, total};
  }
  const Mark& from = marks_[0];
  // Just after a start or restart the span is near zero, and a positive floor keeps the rate from
  // spiking.
  const auto span = std::max<std::chrono::steady_clock::duration>(now - from.at, floor_);
  const double given = static_cast<double>(std::max<std::int64_t>(total - from.total, 0));
  return given / std::chrono::duration<double>(span).count();
}

void RecentRate::restart(std::chrono::steady_clock::time_point since, std::int64_t total) {
  marks_[0] = marks_[1] = Mark{since, total};
}

}  // namespace dalk
