#pragma once
// Passes frames on to another sink and, once, logs (debug) how long after
// the process started the first frame was ready: the start-up figure the
// measuring scripts read.

#include "dalk/display/ui/frame_sink.hpp"

#include <optional>

namespace dalk::openwrt {

class FirstFrameLog final : public display::ui::FrameSink {
 public:
  explicit FirstFrameLog(display::ui::FrameSink& next) : next_(next) {}
  void present(const QImage& frame, const QRegion& damage) override;

 private:
  display::ui::FrameSink& next_;
  bool logged_ = false;
};

// Milliseconds since this process started (its kernel start time); none
// where /proc cannot tell.
std::optional<long> milliseconds_since_process_start();

}  // namespace dalk::openwrt
