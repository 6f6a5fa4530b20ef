#pragma once
// The headless display of a development machine: the current frame as
// <dir>/frame.png, replaced in one step, at most once a second.

#include "dalk/display/ui/frame_sink.hpp"

#include <QTimer>

#include <chrono>
#include <filesystem>

namespace dalk::openwrt {

class FrameDirSink final : public display::ui::FrameSink {
 public:
  explicit FrameDirSink(std::filesystem::path dir);
  void present(const QImage& frame, const QRegion& damage) override;

 private:
  void write();

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  const QImage* frame_ = nullptr;
  std::chrono::steady_clock::time_point last_write_{};
  QTimer timer_;
};

}  // namespace dalk::openwrt
