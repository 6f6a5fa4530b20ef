/*
 * Reads a touch device from the Qt event loop and delivers its events to a window as mouse events.
 * When the socket notifier fires, read_ready() drains the source through the decoder and hands the
 * batch to the handler. If the device fails, the notifier and source are dropped and a timer calls
 * the opener until it succeeds; attach() then starts over with the new source. Only a failure of
 * the first open is returned to the caller.
 */
#include "dalk/openwrt/panel/touch_input.hpp"

#include "dalk/shared/log.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dalk::openwrt::panel {

namespace {
constexpr std::string_view kTouchInputTarget = "dalk_openwrt::linux_drm_platform";

class EvdevTouch final : public TouchSource {
 public:
  ~EvdevTouch() override {
    if (evdev_ != nullptr) libevdev_free(evdev_);
    if (fd_ >= 0) ::close(fd_);
  }

  Status open(const std::filesystem::path& path) {
    // Non-blocking, because read_into() reads until the device reports EAGAIN and would otherwise
    // hang the event loop.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Read-only is enough for reading events, so a refused write permission is not fatal; other
    // errors, such as a missing device, are returned at once.
    if (fd_ < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd_ < 0) return tl::unexpected(os_error(errno));
    // libevdev returns a negative errno value instead of setting errno. The descriptor stays ours
    // either way and is closed by the destructor.
    if (int rc = libevdev_new_from_fd(fd_, &evdev_); rc < 0) {
      evdev_ = nullptr;
      return tl::unexpected(os_error(-rc));
    }
    return {};
  }

  int fd() const override { return fd_; }

  ReadResult read_into(TouchDecoder& decoder, std::vector<PointerEvent>& out) override {
    unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
    for (;;) {
      input_event ev{};
      const int rc = libevdev_next_event(evdev_, flags, &ev);
      if (rc == LIBEVDEV_READ_STATUS_SYNC) {
        // Events were dropped: the library replays the device's state as one
        // report, then normal reading goes on.
        flags = LIBEVDEV_READ_FLAG_SYNC;
      } else if (rc == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC) {
        // In sync mode EAGAIN means that the replay is complete, not that the device is empty, so
        // reading goes on in normal mode.
        flags = LIBEVDEV_READ_FLAG_NORMAL;
        continue;
      } else if (rc == -EAGAIN) {
        return ReadResult::Drained;
      } else if (rc < 0) {
        log::warn(kTouchInputTarget, "Touch device failed", {log::str("err", os_error_text(-rc))});
        return ReadResult::Gone;
      }
      // The event that announces the drop comes here too; the decoder ignores it, since its code
      // is not SYN_REPORT.
      decoder.feed(ev.type, ev.code, ev.value, out);
    }
  }

 private:
  int fd_ = -1;
  libevdev* evdev_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<TouchSource>> open_evdev_touch(const std::filesystem::path& path) {
  auto device = std::make_unique<EvdevTouch>();
  if (auto opened = device->open(path); !opened) return tl::unexpected(opened.error());
  return device;
}

Result<std::unique_ptr<TouchInput>> TouchInput::open(const std::filesystem::path& path, Handler handler,
                                                     Options options) {
  // Called before the options are moved into the new object, which keeps the opener for later
  // retries.
  auto source = options.opener(path);
  if (!source) return tl::unexpected(source.error());
  std::unique_ptr<TouchInput> input(new TouchInput(path, std::move(handler), std::move(options)));
  input->attach(std::move(*source));
  return input;
}

TouchInput::TouchInput(const std::filesystem::path& path, Handler handler, Options options)
    : path_(path), handler_(std::move(handler)), options_(std::move(options)), retry_(std::make_unique<QTimer>()) {
  retry_->setInterval(options_.retry_interval);
  QObject::connect(retry_.get(), &QTimer::timeout, [this] { look_again(); });
}

TouchInput::~TouchInput() = default;

void TouchInput::attach(std::unique_ptr<TouchSource> source) {
  source_ = std::move(source);
  // A fresh decoder, so no position or press from a lost device carries over to the new one.
  decoder_ = TouchDecoder();
  notifier_ = std::make_unique<QSocketNotifier>(source_->fd(), QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read_ready(); });
}

void TouchInput::read_ready() {
  std::vector<PointerEvent> events;
  const auto result = source_->read_into(decoder_, events);
  if (result == TouchSource::ReadResult::Gone) {
    // A finger that was down when the device went is lifted where it was,
    // so a drag in the window ends rather than hangs.
    decoder_.lift(events);
  }
  // Delivered before device_gone(), so the final release reaches the window before the retries
  // start.
  for (const auto& event : events) handler_(event);
  if (result == TouchSource::ReadResult::Gone) device_gone();
}

void TouchInput::device_gone() {
  // A device that is gone stays readable forever: stop watching it and
  // look for it on the timer instead. The notifier is inside its own
  // signal here, so it goes once that returns.
  notifier_->setEnabled(false);
  // Ownership is released first; otherwise both the unique_ptr and the event loop would delete the
  // notifier.
  notifier_.release()->deleteLater();
  source_.reset();
  log::warn(kTouchInputTarget, "Touch device gone, looking for it again",
            {log::str("path", path_.string()),
             log::disp("every_ms", static_cast<long long>(options_.retry_interval.count()))});
  retry_->start();
}

void TouchInput::look_again() {
  auto source = options_.opener(path_);
  if (!source) return;  // still absent: the next tick tries again
  retry_->stop();
  attach(std::move(*source));
  log::info(kTouchInputTarget, "Touch device is back", {log::str("path", path_.string())});
}

void WindowPointer::deliver(const PointerEvent& event) {
  const QPointF position(event.x, event.y);
  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButton button = Qt::NoButton;
  switch (event.kind) {
    case PointerEvent::Kind::Moved:
      break;
    case PointerEvent::Kind::Pressed:
      type = QEvent::MouseButtonPress;
      button = Qt::LeftButton;
      held_ = true;
      break;
    case PointerEvent::Kind::Released:
      type = QEvent::MouseButtonRelease;
      button = Qt::LeftButton;
      held_ = false;
      break;
  }
  // Worked out after held_ changes: a press and the moves after it report the left button as down,
  // which makes a drag, while a release reports none, as Qt expects.
  const Qt::MouseButtons buttons = held_ ? Qt::LeftButton : Qt::NoButton;
  // One point serves as local, scene and global position, which agree only while the window sits
  // at the screen's origin.
  QMouseEvent mouse(type, position, position, position, button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(&window_, &mouse);
}

}  // namespace dalk::openwrt::panel
