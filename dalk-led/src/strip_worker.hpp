#pragma once
// The thread that owns the strip's device: it applies the commands handed to
// it, writes a frame whenever the picture changes and sleeps otherwise, so
// that neither the blocking writes nor the frame pacing occupy the async
// workers.

#include "dalk/led/strip.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace dalk::led {

class StripWorker {
 public:
  // Starts the thread; it writes the first (dark) frame at once.
  explicit StripWorker(std::unique_ptr<SpiDevice> device);
  // Asks the thread to end after its current frame and lets it go: a write
  // blocked on a device that takes nothing must not hold up the caller.
  ~StripWorker();
  StripWorker(const StripWorker&) = delete;
  StripWorker& operator=(const StripWorker&) = delete;

  // Queues a command; never waits for the device.
  void push(LedCommand command);

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable wake;
    std::deque<LedCommand> commands;
    bool stop = false;
  };
  static void run(std::shared_ptr<Shared> shared, std::unique_ptr<SpiDevice> device);

  std::shared_ptr<Shared> shared_;
};

}  // namespace dalk::led
