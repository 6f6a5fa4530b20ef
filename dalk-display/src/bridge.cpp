#include "bridge.hpp"

#include "dalk/display/ui_platform.hpp"

#include "dalk/shared/log.hpp"

#include <QGuiApplication>
#include <QImageReader>
#include <QQuickWindow>

#include <shared_mutex>

namespace dalk::display {

namespace {
// Posters hold the lock shared for the instant of a post; the platform holds
// it exclusively only while it installs or retires the proxy, so a post
// never reaches an application object that is going away.
std::shared_mutex g_proxy_mutex;
QObject* g_proxy = nullptr;
bool g_terminated = false;

// Qt's own messages and the UI's debug output (console.debug in QML) go
// through the program's logger like every other line: filtered, formatted
// and written to its sink (the log file included). Error lines are written
// at once, so a fatal message is out before Qt ends the process.
constexpr std::string_view kUiLogTarget = "dalk_display::ui";
QtMessageHandler g_qt_handler = nullptr;
void route_qt_message(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string text = message.toStdString();
  switch (type) {
    case QtDebugMsg: dalk::log::debug(kUiLogTarget, text); break;
    case QtInfoMsg: dalk::log::info(kUiLogTarget, text); break;
    case QtWarningMsg: dalk::log::warn(kUiLogTarget, text); break;
    case QtCriticalMsg:
    case QtFatalMsg: dalk::log::error(kUiLogTarget, text); break;
  }
}
}  // namespace

std::string_view to_string(PostError error) {
  return error == PostError::EventLoopTerminated ? "event loop terminated" : "no event-loop proxy installed";
}

namespace detail {
void install_event_loop_proxy(QObject* receiver) {
  std::unique_lock lock(g_proxy_mutex);
  g_proxy = receiver;
  g_terminated = false;
}

void close_event_loop_proxy() {
  std::unique_lock lock(g_proxy_mutex);
  if (g_proxy != nullptr) g_terminated = true;
  g_proxy = nullptr;
}
}  // namespace detail

tl::expected<void, PostError> post_to_ui(std::function<void()> closure) {
  std::shared_lock lock(g_proxy_mutex);
  if (g_terminated) return tl::unexpected(PostError::EventLoopTerminated);
  if (g_proxy == nullptr) return tl::unexpected(PostError::NoEventLoopProxy);
  QMetaObject::invokeMethod(g_proxy, std::move(closure), Qt::QueuedConnection);
  return {};
}

UiPlatform::UiPlatform(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Before the application object: the scene graph then renders in
  // software into the window's image.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Before the application object, whose set-up already reports.
  g_qt_handler = qInstallMessageHandler(route_qt_message);
  app_ = std::make_unique<QGuiApplication>(argc, argv);
  detail::install_event_loop_proxy(app_.get());
  // The first picture of the window asks for the list of image formats,
  // which loads every image-format plugin installed (each with its own
  // libraries): done beside the fonts and the window's QML instead of
  // after them. The loader is thread-safe and keeps what it loaded.
  image_formats_ = std::thread([] { (void)QImageReader::supportedImageFormats(); });
}

UiPlatform::~UiPlatform() {
  if (image_formats_.joinable()) image_formats_.join();
  qInstallMessageHandler(g_qt_handler);
  detail::close_event_loop_proxy();
  app_.reset();
}

void UiPlatform::quit() { QCoreApplication::quit(); }

Result<CreatedWindow> create_main_window(std::uint32_t width, std::uint32_t height, ui::FrameSink& sink) {
  auto window = ui::MainWindow::construct(sink);
  if (!window) return tl::unexpected(window.error().wrap("Failed to create the main window"));
  ui::MainWindow& w = **window;
  w.set_size(static_cast<int>(width), static_cast<int>(height));

  auto notifier = std::make_shared<CloseNotifier>();
  w.on_close_requested([notifier] { notifier->notify_waiters(); });

  auto ref = std::make_shared<detail::WindowRef>();
  ref->ui_thread = std::this_thread::get_id();
  ref->window = window->get();

  w.globals().widget_geometry->on_widget_width(widget_width_for_size);
  w.globals().widget_geometry->on_widget_height(widget_height_for_size);
  return CreatedWindow{UiHandle{std::move(ref), std::move(notifier)}, std::move(*window)};
}

Status run_main_window(std::shared_ptr<ui::MainWindow> window) {
  Status result = window->run();
  window.reset();
  if (!result) return tl::unexpected(result.error().wrap("The UI event loop failed"));
  return {};
}

}  // namespace dalk::display
