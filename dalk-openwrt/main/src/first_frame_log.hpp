#pragma once
// Passes frames on to another sink and logs (debug) the first one: its
// time stamp against the process's start is the start-up figure the
// measuring scripts read.

#include "dalk/display/ui/frame_sink.hpp"

namespace dalk::openwrt {

class FirstFrameLog final : public display::ui::FrameSink {
 public:
  explicit FirstFrameLog(display::ui::FrameSink& next) : next_(next) {}
  void present(const QImage& frame, const QRegion& damage) override;

 private:
  display::ui::FrameSink& next_;
  bool logged_ = false;
};

}  // namespace dalk::openwrt
