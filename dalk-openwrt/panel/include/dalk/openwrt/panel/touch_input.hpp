#pragma once
// The touch panel: an evdev device read when the kernel has events for it
// (a socket notifier on the UI thread's event loop, so an idle panel costs
// nothing), its reports decoded and handed on as pointer events. A device
// that goes away (unplugged, its driver reloaded) is looked for again on a
// slow timer and read again once it is back.

#include "dalk/openwrt/panel/touch_decoder.hpp"
#include "dalk/shared/error.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class QQuickWindow;
class QSocketNotifier;
class QTimer;

namespace dalk::openwrt::panel {

// One opened touch device.
class TouchSource {
 public:
  enum class ReadResult { Drained, Gone };
  virtual ~TouchSource() = default;
  // Readable when the device has events (or has gone away).
  virtual int fd() const = 0;
  // Feeds every event the device has ready to `decoder` (never blocks);
  // Gone when the device is no longer there.
  virtual ReadResult read_into(TouchDecoder& decoder, std::vector<PointerEvent>& out) = 0;
};

using TouchOpener = std::function<Result<std::unique_ptr<TouchSource>>(const std::filesystem::path&)>;

// The evdev device at `path`, for reading and writing, or for reading only
// when writing is refused.
Result<std::unique_ptr<TouchSource>> open_evdev_touch(const std::filesystem::path& path);

struct TouchInputOptions {
  // How often a device that went away is looked for again.
  std::chrono::milliseconds retry_interval{std::chrono::seconds(3)};
  TouchOpener opener = open_evdev_touch;
};

class TouchInput {
 public:
  using Handler = std::function<void(const PointerEvent&)>;
  using Options = TouchInputOptions;

  // Opens the device at `path`; an error when it cannot be opened now. UI
  // thread only; `handler` runs there.
  static Result<std::unique_ptr<TouchInput>> open(const std::filesystem::path& path, Handler handler,
                                                  Options options = {});
  ~TouchInput();
  TouchInput(const TouchInput&) = delete;
  TouchInput& operator=(const TouchInput&) = delete;

  // Whether the device is open and watched (false while it is looked for).
  bool connected() const { return source_ != nullptr; }

 private:
  TouchInput(const std::filesystem::path& path, Handler handler, Options options);
  void attach(std::unique_ptr<TouchSource> source);
  void read_ready();
  void device_gone();
  void look_again();

  std::filesystem::path path_;
  Handler handler_;
  Options options_;
  std::unique_ptr<TouchSource> source_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> retry_;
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
