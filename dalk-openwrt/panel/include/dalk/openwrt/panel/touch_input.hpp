#pragma once
// The touch panel: an evdev device read when the kernel has events for it
// (a socket notifier on the UI thread's event loop, so an idle panel costs
// nothing), its reports decoded and handed on as pointer events.

#include "dalk/openwrt/panel/touch_decoder.hpp"
#include "dalk/shared/error.hpp"

#include <filesystem>
#include <functional>
#include <memory>

class QQuickWindow;

namespace dalk::openwrt::panel {

class TouchInput {
 public:
  using Handler = std::function<void(const PointerEvent&)>;

  // Opens the device for reading and writing, or for reading only when
  // writing is refused. UI thread only; `handler` runs there.
  static Result<std::unique_ptr<TouchInput>> open(const std::filesystem::path& device, Handler handler);
  ~TouchInput();
  TouchInput(const TouchInput&) = delete;
  TouchInput& operator=(const TouchInput&) = delete;

  // Reads every event the device has ready (never blocks).
  void read_ready();

 private:
  struct Device;
  explicit TouchInput(std::unique_ptr<Device> device, Handler handler);

  std::unique_ptr<Device> device_;
  Handler handler_;
  TouchDecoder decoder_;
};

// Delivers pointer events to the window as mouse events of the primary
// button, at window coordinates; moves between a press and its release
// carry the held button (a drag).
class WindowPointer {
 public:
  explicit WindowPointer(QQuickWindow& window) : window_(window) {}
  void deliver(const PointerEvent& event);

 private:
  QQuickWindow& window_;
  bool held_ = false;
};

}  // namespace dalk::openwrt::panel
