#pragma once
// The device a picture's decoder reads the body through. Qt's decoders
// cannot be interrupted, but they read their input bit by bit as they go:
// once the decode has spent its budget (or its task is gone) every further
// read fails and the device reports its end, so the decoder stops within
// one read's worth of work.

#include <QIODevice>
#include <chrono>
#include <string_view>

#include "dalk/widget_tasks/remote_fetch.hpp"

namespace dalk::widget_tasks {

// Reads `body` in place (no copy); the budget starts when the device is
// made, on the thread that decodes.
class BudgetedDevice : public QIODevice {
 public:
  BudgetedDevice(std::string_view body, const DecodeBudget& budget);

  // Whether the decode ran out of its budget or was given up: what it
  // produced is then no picture.
  bool spent() const { return spent_; }

  bool isSequential() const override { return false; }
  qint64 size() const override { return static_cast<qint64>(body_.size()); }
  bool atEnd() const override;
  qint64 bytesAvailable() const override;

 protected:
  qint64 readData(char* data, qint64 max) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  bool over_budget();

  std::string_view body_;
  DecodeBudget budget_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::nanoseconds cpu_at_start_;
  bool spent_ = false;
};

}  // namespace dalk::widget_tasks
