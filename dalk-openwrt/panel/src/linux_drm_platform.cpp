/*
 * Puts frames on a DRM display and feeds touch input to the window shown there. start() opens the
 * card, sets the mode and only then opens the touch device, whose events go through a
 * WindowPointer to the window. present() copies the damaged parts of a 32-bit frame straight into
 * the mapped scan-out buffer, turning them on the way. stop() drops the input first and then the
 * display, and it does nothing more when no display is up.
 */
#include "dalk/openwrt/panel/linux_drm_platform.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/text.hpp"

#include <QImage>
#include <QRegion>

namespace dalk::openwrt::panel {

namespace {
constexpr std::string_view kTarget = "dalk_openwrt::linux_drm_platform";
}

LinuxDrmPlatform::LinuxDrmPlatform(std::uint32_t width, std::uint32_t height, std::uint8_t rotation,
                                   DisplayDevices devices)
    : width_(width), height_(height), rotation_(rotation), devices_(std::move(devices)) {
  log::info(kTarget, "Creating linux framebuffer platform");
}

LinuxDrmPlatform::~LinuxDrmPlatform() = default;

Status LinuxDrmPlatform::start(QQuickWindow& window) {
  log::info(kTarget, "Running linux DRM platform event loop");
  auto card = open_kernel_drm_device(devices_.card);
  if (!card) return tl::unexpected(card.error().wrap("Cannot open " + debug_quoted(devices_.card.string())));
  auto scanout = DrmScanout::bring_up(std::move(*card), width_, height_);

  // The touch handler keeps a raw pointer to this object, so it must exist before the touch device
  // opens and outlive it; stop() resets the two in the opposite order.
  pointer_ = std::make_unique<WindowPointer>(window);
  WindowPointer* pointer = pointer_.get();
  auto touch = TouchInput::open(devices_.touch, [pointer](const PointerEvent& e) { pointer->deliver(e); });
  if (!touch) {
    // The mode is set already; only the mapping goes, closing the card
    // drops the rest.
    scanout.unmap();
    pointer_.reset();
    return tl::unexpected(touch.error().wrap("Cannot open " + debug_quoted(devices_.touch.string())));
  }
  touch_ = std::move(*touch);
  log::info(kTarget, "Display up",
            {log::disp("connector", scanout.connector()), log::disp("crtc", scanout.crtc()),
             log::disp("plane", scanout.plane()),
             log::str("format", scanout.format() == PixelFormat::Rgb565 ? "RGB565" : "XRGB8888")});
  // Stored last: until here present() and stop() see no display.
  scanout_.emplace(std::move(scanout));
  return {};
}

Status LinuxDrmPlatform::stop() {
  touch_.reset();
  pointer_.reset();
  if (!scanout_) return {};
  Status result = scanout_->tear_down();
  // Dropped even when the tear-down failed, so a second stop() returns success without trying
  // again.
  scanout_.reset();
  if (result) log::debug(kTarget, "Display torn down");
  return result;
}

void LinuxDrmPlatform::present(const QImage& frame, const QRegion& damage) {
  if (!scanout_ || scanout_->pixels() == nullptr || frame.depth() != 32) return;
  log::trace(kTarget, "Rendering display");
  // The source stride is counted in pixels, hence the division by 4, while the target pitch stays
  // in bytes.
  const SourceFrame source{reinterpret_cast<const std::uint32_t*>(frame.constBits()), frame.width(), frame.height(),
                           static_cast<int>(frame.bytesPerLine() / 4)};
  const TargetBuffer target{scanout_->pixels(), static_cast<int>(scanout_->width()),
                            static_cast<int>(scanout_->height()), static_cast<int>(scanout_->pitch()),
                            scanout_->format()};
  for (const QRect& r : damage) rotate_into(source, {r.x(), r.y(), r.width(), r.height()}, rotation_, target);
}

}  // namespace dalk::openwrt::panel
