/*
 * Remembers the latest presented frame by address, without copying it, so that image must stay
 * alive while it can still be read or saved.
 */
#include "dalk/display/ui/frame_sink.hpp"

namespace dalk::display::ui {

void HeadlessSink::present(const QImage& frame, const QRegion& damage) {
  frame_ = &frame;
  last_damage_ = damage;
  ++frames_;
}

QImage HeadlessSink::last_frame() const { return frame_ ? frame_->copy() : QImage(); }

bool HeadlessSink::save_png(const QString& path) const {
  return frame_ != nullptr && frame_->save(path, "PNG");
}

}  // namespace dalk::display::ui
