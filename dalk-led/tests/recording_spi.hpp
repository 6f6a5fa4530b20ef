#pragma once
// An SPI device for tests that records each write as one piece.

#include "dalk/led/strip.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace dalk::testing {

using led::Frame;
using led::SpiDevice;
using led::SpiOpener;

using Bytes = std::vector<std::uint8_t>;

// Records each write as one piece; can be told to fail a write.
class RecordingSpi final : public SpiDevice {
 public:
  struct Log {
    std::mutex mu;
    std::vector<Bytes> writes;
    int fail_at = -1;
    bool keep_recent_only = false;  // a running task writes frames without end
  };
  explicit RecordingSpi(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  Status configure() override { return {}; }
  Status write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(log_->mu);
    if (static_cast<int>(log_->writes.size()) == log_->fail_at) {
      log_->fail_at = -1;
      return fail("SPI operation failed");
    }
    log_->writes.emplace_back(bytes.begin(), bytes.end());
    if (log_->keep_recent_only && log_->writes.size() >= 13 * 8) {
      log_->writes.erase(log_->writes.begin(), log_->writes.begin() + 13 * 4);
    }
    return {};
  }

 private:
  std::shared_ptr<Log> log_;
};

// An opener that hands out recording devices sharing `log`.
inline SpiOpener recording_opener(std::shared_ptr<RecordingSpi::Log> log) {
  return [log](const std::string&) -> Result<std::unique_ptr<SpiDevice>> {
    return std::unique_ptr<SpiDevice>(std::make_unique<RecordingSpi>(log));
  };
}

// LED i's four bytes of whole frame `frame` (counted from 0); empty before it is written.
inline Bytes frame_led(RecordingSpi::Log& log, std::size_t frame, std::size_t i) {
  std::lock_guard lock(log.mu);
  return frame < log.writes.size() / 13 ? log.writes[frame * 13 + 1 + i] : Bytes{};
}

// LED i's four bytes of the last whole frame written; empty before one.
inline Bytes last_frame_led(RecordingSpi::Log& log, std::size_t i) {
  std::lock_guard lock(log.mu);
  const std::size_t frames = log.writes.size() / 13;
  return frames > 0 ? log.writes[(frames - 1) * 13 + 1 + i] : Bytes{};
}

}  // namespace dalk::testing
