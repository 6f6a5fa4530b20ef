#pragma once
// Draws the window with Qt Quick's software renderer into one image and
// hands each frame to a sink. A frame is scheduled when the scene changes
// and drawn at most once per frame interval (the first one at once); the
// software renderer repaints only the regions that changed.

#include <QImage>
#include <QObject>
#include <QTimer>

#include <cstdint>

class QQuickRenderControl;
class QQuickWindow;

namespace dalk::display::ui {

class FrameSink;

class FrameRenderer : public QObject {
  Q_OBJECT
 public:
  FrameRenderer(QQuickRenderControl& control, QQuickWindow& window, FrameSink& sink);

  // A new target image of this size (the next frame repaints it whole); the
  // current one stays when the size is the same.
  void resize(int width, int height);
  // Frames follow scene changes only while presenting.
  void set_presenting(bool on);
  // Polishes, syncs and renders now, and presents the result.
  void render_now();

  const QImage& image() const { return image_; }

 private:
  void schedule();

  QQuickRenderControl& control_;
  QQuickWindow& window_;
  FrameSink& sink_;
  QImage image_;
  QTimer timer_;
  bool presenting_ = false;
  std::uint64_t frames_ = 0;
};

}  // namespace dalk::display::ui
