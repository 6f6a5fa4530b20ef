#include "dalk/display/ui/frame_renderer.hpp"

#include "dalk/display/ui/frame_sink.hpp"

#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickRenderTarget>
#include <QQuickWindow>
#include <QThreadPool>

namespace dalk::display::ui {

namespace {
constexpr int kFrameIntervalMs = 16;

// The raster engine hands a fill through many spans (a clip of many small
// rectangles, as a frame's repaint of a few moving lines is) to Qt's global
// thread pool in slices and waits for them: waking the pool's threads costs
// far more than the small fills themselves, and on the device's few cores
// they would take the time from the daemon's own threads. One thread keeps
// the hand-off cheap.
void keep_fills_on_one_pool_thread() {
  static const bool limited = [] {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    // Its thread is made now and kept: a thread made later needs new
    // descriptors for its event loop, and when a client has taken them all
    // the toolkit ends the process instead of failing the call.
    pool->setExpiryTimeout(-1);
    pool->start([] {});
    return true;
  }();
  (void)limited;
}
}  // namespace

FrameRenderer::FrameRenderer(QQuickRenderControl& control, QQuickWindow& window, FrameSink& sink)
    : control_(control), window_(window), sink_(sink) {
  keep_fills_on_one_pool_thread();
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &FrameRenderer::render_now);
  connect(&control_, &QQuickRenderControl::renderRequested, this, &FrameRenderer::schedule);
  connect(&control_, &QQuickRenderControl::sceneChanged, this, &FrameRenderer::schedule);
}

void FrameRenderer::resize(int width, int height) {
  // The window is sized twice on its way up: a second frame-size image
  // would cost its allocation and fill for nothing.
  if (image_.width() == width && image_.height() == height) return;
  image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
  image_.fill(Qt::black);
  window_.setGeometry(0, 0, width, height);
  window_.contentItem()->setSize(QSizeF(width, height));
  window_.setRenderTarget(QQuickRenderTarget::fromPaintDevice(&image_));
  schedule();
}

void FrameRenderer::set_presenting(bool on) {
  presenting_ = on;
  if (on) {
    schedule();
  } else {
    timer_.stop();
  }
}

void FrameRenderer::schedule() {
  if (!presenting_ || timer_.isActive()) return;
  // The first frame goes out as soon as the event loop runs: nothing before
  // it needs coalescing, and it is what the start-up is waiting for.
  timer_.start(frames_ == 0 ? 0 : kFrameIntervalMs);
}

void FrameRenderer::render_now() {
  timer_.stop();
  if (image_.isNull()) return;
  control_.polishItems();
  control_.beginFrame();
  control_.sync();
  control_.render();
  control_.endFrame();
  ++frames_;
  sink_.present(image_, QRegion(image_.rect()));
}

}  // namespace dalk::display::ui
