#include "dalk/openwrt/panel/touch_input.hpp"

#include "dalk/shared/log.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <libevdev/libevdev.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dalk::openwrt::panel {

namespace {
constexpr std::string_view kTouchInputTarget = "dalk_openwrt::linux_drm_platform";
}

struct TouchInput::Device {
  int fd = -1;
  libevdev* evdev = nullptr;
  std::unique_ptr<QSocketNotifier> notifier;

  ~Device() {
    notifier.reset();
    if (evdev != nullptr) libevdev_free(evdev);
    if (fd >= 0) ::close(fd);
  }
};

Result<std::unique_ptr<TouchInput>> TouchInput::open(const std::filesystem::path& path, Handler handler) {
  auto device = std::make_unique<Device>();
  device->fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (device->fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    device->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (device->fd < 0) return tl::unexpected(os_error(errno));
  if (int rc = libevdev_new_from_fd(device->fd, &device->evdev); rc < 0) {
    device->evdev = nullptr;
    return tl::unexpected(os_error(-rc));
  }
  std::unique_ptr<TouchInput> input(new TouchInput(std::move(device), std::move(handler)));
  auto& notifier = input->device_->notifier;
  notifier = std::make_unique<QSocketNotifier>(input->device_->fd, QSocketNotifier::Read);
  TouchInput* self = input.get();
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [self] { self->read_ready(); });
  return input;
}

TouchInput::TouchInput(std::unique_ptr<Device> device, Handler handler)
    : device_(std::move(device)), handler_(std::move(handler)) {}

TouchInput::~TouchInput() = default;

void TouchInput::read_ready() {
  std::vector<PointerEvent> events;
  unsigned flags = LIBEVDEV_READ_FLAG_NORMAL;
  for (;;) {
    input_event ev{};
    const int rc = libevdev_next_event(device_->evdev, flags, &ev);
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      // Events were dropped: the library replays the device's state as one
      // report, then normal reading goes on.
      flags = LIBEVDEV_READ_FLAG_SYNC;
    } else if (rc == -EAGAIN && flags == LIBEVDEV_READ_FLAG_SYNC) {
      flags = LIBEVDEV_READ_FLAG_NORMAL;
      continue;
    } else if (rc < 0) {
      if (rc != -EAGAIN) {
        // A device that is gone stays readable forever: stop watching it
        // rather than spin on it.
        log::warn(kTouchInputTarget, "Touch device failed, no more touch input", {log::str("err", os_error_text(-rc))});
        device_->notifier->setEnabled(false);
      }
      break;
    }
    decoder_.feed(ev.type, ev.code, ev.value, events);
  }
  for (const auto& event : events) handler_(event);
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
  const Qt::MouseButtons buttons = held_ ? Qt::LeftButton : Qt::NoButton;
  QMouseEvent mouse(type, position, position, position, button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(&window_, &mouse);
}

}  // namespace dalk::openwrt::panel
