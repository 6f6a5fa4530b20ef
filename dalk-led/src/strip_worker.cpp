#include "strip_worker.hpp"

#include "dalk/shared/log.hpp"

#include <thread>

namespace dalk::led {

namespace {
constexpr std::string_view kStripWorkerTarget = "dalk_openwrt::led_driver::platform_led_driver";

void log_effect(const LedCommand& command) {
  log::debug(kStripWorkerTarget, "Set effect to " + to_string(command.effect) + " with " + to_string(command.duration) +
                          " persistence for " + duration_text(command.cycle));
}
}  // namespace

StripWorker::StripWorker(std::unique_ptr<SpiDevice> device) : shared_(std::make_shared<Shared>()) {
  std::thread(run, shared_, std::move(device)).detach();
}

StripWorker::~StripWorker() {
  {
    std::lock_guard lock(shared_->mu);
    shared_->stop = true;
  }
  shared_->wake.notify_one();
}

void StripWorker::push(LedCommand command) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->commands.push_back(std::move(command));
  }
  shared_->wake.notify_one();
}

void StripWorker::run(std::shared_ptr<Shared> shared, std::unique_ptr<SpiDevice> device) {
  StripState state(Clock::now());
  bool changed = true;  // the first frame is written at once
  std::unique_lock lock(shared->mu);
  for (;;) {
    if (shared->stop) return;
    // One command per frame, so every command is followed by its picture.
    if (!shared->commands.empty()) {
      const LedCommand command = std::move(shared->commands.front());
      shared->commands.pop_front();
      state.apply(command, Clock::now());
      if (command.kind == LedCommand::Kind::SetEffect) log_effect(command);
      changed = true;
    }
    auto now = Clock::now();
    const auto due = state.next_change(now);
    if (changed || (due && *due <= now)) {
      const Frame frame = state.frame(now);
      lock.unlock();
      // A failed write drops the rest of this frame; the next picture is
      // written whole again.
      (void)write_led_frame(*device, frame);
      lock.lock();
      changed = false;
      continue;
    }
    if (!shared->commands.empty() || shared->stop) continue;
    if (due) {
      shared->wake.wait_until(lock, *due);
      // The picture moves on by itself at `due`: draw it then.
      if (Clock::now() >= *due) changed = true;
    } else {
      shared->wake.wait(lock);
    }
  }
}

}  // namespace dalk::led
