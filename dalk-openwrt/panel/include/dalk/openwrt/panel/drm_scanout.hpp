#pragma once
// The panel's scan-out: one dumb buffer of the platform's size, shown by the
// first connected connector through the first CRTC with one atomic mode set,
// and kept mapped so frames are plain memory writes. Nothing is committed
// again until the tear-down.

#include "dalk/openwrt/panel/drm_device.hpp"
#include "dalk/openwrt/panel/pixel_rotation.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace dalk::openwrt::panel {

// A bring-up step after opening the card failed: the display cannot come
// up on this card. what() is the step's text, then the kernel's reason.
class DisplayBringUpFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DrmScanout {
 public:
  // Brings the display up on an open card; every failure throws
  // DisplayBringUpFailure. `width` x `height` is the buffer, the plane's
  // source and its destination, whatever the connector's mode is.
  static DrmScanout bring_up(std::unique_ptr<DrmDevice> card, std::uint32_t width, std::uint32_t height);

  DrmScanout(DrmScanout&& other) noexcept;
  DrmScanout& operator=(DrmScanout&&) = delete;
  // Unmaps when still mapped; closing the card lets the kernel drop the rest.
  ~DrmScanout();

  // Unmaps, removes the framebuffer, destroys the dumb buffer; the first
  // failing step's error, the steps after it not made.
  Status tear_down();
  // Only the mapping goes (the touch device could not be opened).
  void unmap();

  std::uint32_t connector() const { return connector_; }
  std::uint32_t crtc() const { return crtc_; }
  std::uint32_t plane() const { return plane_; }
  std::uint32_t framebuffer() const { return framebuffer_; }
  PixelFormat format() const { return format_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t pitch() const { return pitch_; }
  std::uint64_t buffer_size() const { return buffer_size_; }
  // The pixels the panel scans out (null once unmapped).
  std::byte* pixels() const { return mapping_; }

 private:
  DrmScanout() = default;

  std::unique_ptr<DrmDevice> card_;
  std::uint32_t connector_ = 0;
  drm_mode_modeinfo mode_{};
  std::uint32_t crtc_ = 0;
  std::uint32_t plane_ = 0;
  PixelFormat format_ = PixelFormat::Rgb565;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint32_t dumb_handle_ = 0;
  std::uint32_t pitch_ = 0;
  std::uint64_t buffer_size_ = 0;
  std::uint32_t framebuffer_ = 0;
  std::byte* mapping_ = nullptr;
};

}  // namespace dalk::openwrt::panel
