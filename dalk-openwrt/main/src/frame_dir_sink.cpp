/*
 * Thins the frames out: present() remembers the latest one and either writes it at once or arms
 * the single-shot timer, whose timeout calls write().
 */
#include "frame_dir_sink.hpp"

#include "dalk/shared/log.hpp"

#include <cstdio>

namespace dalk::openwrt {

namespace {
constexpr auto kMinInterval = std::chrono::seconds(1);
// Qt maps PNG quality to zlib's level; 80 is a light, fast compression.
constexpr int kPngQuality = 80;
}  // namespace

FrameDirSink::FrameDirSink(std::filesystem::path dir)
    : path_(dir / "frame.png"), temporary_(dir / ".frame.png.tmp") {
  timer_.setSingleShot(true);
  QObject::connect(&timer_, &QTimer::timeout, [this] { write(); });
}

void FrameDirSink::present(const QImage& frame, const QRegion&) {
  // Only the address is kept, so the image must outlive a pending write.
  frame_ = &frame;
  if (timer_.isActive()) return;  // the pending write takes this frame
  const auto since = std::chrono::steady_clock::now() - last_write_;
  if (since >= kMinInterval) {
    write();
  } else {
    // Rounded up so the timer is not set short: 599.8 ms left become 600.
    timer_.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kMinInterval - since).count()));
  }
}

void FrameDirSink::write() {
  last_write_ = std::chrono::steady_clock::now();
  if (frame_ == nullptr) return;
  // The rename runs only after a complete save, so a failed save leaves frame.png untouched.
  if (!frame_->save(QString::fromStdString(temporary_.string()), "PNG", kPngQuality) ||
      std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    log::debug("dalk_openwrt", "Cannot write the frame", {log::disp("path", path_.string())});
  }
}

}  // namespace dalk::openwrt
