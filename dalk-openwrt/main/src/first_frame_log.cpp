/*
 * Forwards each frame before the log check, so the line follows the first frame's hand-over.
 */
#include "first_frame_log.hpp"

#include "dalk/shared/log.hpp"

namespace dalk::openwrt {

void FirstFrameLog::present(const QImage& frame, const QRegion& damage) {
  next_.present(frame, damage);
  if (logged_) return;
  logged_ = true;
  log::debug("dalk_openwrt::startup", "First frame presented");
}

}  // namespace dalk::openwrt
