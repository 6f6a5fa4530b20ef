#pragma once
// The device's display platform: the Qt window's frames go to the panel
// through DRM/KMS (rotated into a portrait dumb buffer), and the touch panel
// becomes mouse events of the window. The Qt event loop stays the UI
// thread's loop: timers, posted closures (post_to_ui), touch reads and
// frames are all its events. UI thread only.

#include "dalk/display/ui/frame_sink.hpp"
#include "dalk/openwrt/panel/drm_scanout.hpp"
#include "dalk/openwrt/panel/touch_input.hpp"
#include "dalk/shared/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

class QQuickWindow;

namespace dalk::openwrt::panel {

struct DisplayDevices {
  std::filesystem::path card;
  std::filesystem::path touch;
};

class LinuxDrmPlatform final : public dalk::display::ui::FrameSink {
 public:
  // `width` x `height` is the panel's buffer; `rotation` (quarter turns
  // clockwise) turns each frame into it. Touches no device.
  LinuxDrmPlatform(std::uint32_t width, std::uint32_t height, std::uint8_t rotation, DisplayDevices devices);
  ~LinuxDrmPlatform() override;

  // Brings the display up and starts reading touch into `window`. An error
  // when the card or the touch device cannot be opened (the display is not
  // shown then); any other failure of the bring-up throws
  // DisplayBringUpFailure.
  Status start(QQuickWindow& window);
  // Tears the display down; the first failing step's error.
  Status stop();

  // Frames from the renderer: the damaged part, rotated, into the panel's
  // buffer (nothing before start or after stop).
  void present(const QImage& frame, const QRegion& damage) override;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint8_t rotation_;
  DisplayDevices devices_;
  std::optional<DrmScanout> scanout_;
  std::unique_ptr<WindowPointer> pointer_;
  std::unique_ptr<TouchInput> touch_;
};

}  // namespace dalk::openwrt::panel
