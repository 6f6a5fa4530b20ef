#include "budgeted_device.hpp"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace dalk::widget_tasks {

namespace {

// CPU time of the calling thread: what its decode has burnt, whatever else
// the process does meanwhile.
std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

BudgetedDevice::BudgetedDevice(std::string_view body, const DecodeBudget& budget)
    : body_(body), budget_(budget), deadline_(std::chrono::steady_clock::now() + budget.wall), cpu_at_start_(thread_cpu_time()) {
  open(QIODevice::ReadOnly);
}

bool BudgetedDevice::over_budget() {
  if (!spent_) {
    spent_ = (budget_.stop != nullptr && budget_.stop->load()) || thread_cpu_time() - cpu_at_start_ > budget_.cpu ||
             std::chrono::steady_clock::now() > deadline_;
  }
  return spent_;
}

// A spent device is at its end, so a decoder that loops until the end stops too.
bool BudgetedDevice::atEnd() const { return spent_ || QIODevice::atEnd(); }

qint64 BudgetedDevice::bytesAvailable() const { return spent_ ? 0 : QIODevice::bytesAvailable(); }

qint64 BudgetedDevice::readData(char* data, qint64 max) {
  if (over_budget()) {
    setErrorString(QStringLiteral("the picture took more than its budget to decode"));
    return -1;
  }
  const auto at = static_cast<std::size_t>(std::clamp<qint64>(pos(), 0, size()));
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max<qint64>(max, 0)), body_.size() - at);
  std::memcpy(data, body_.data() + at, n);
  return static_cast<qint64>(n);
}

}  // namespace dalk::widget_tasks
