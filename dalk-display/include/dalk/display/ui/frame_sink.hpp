#pragma once
// Where rendered frames go. The renderer draws the whole window into one
// 1280 x 480 ARGB32_Premultiplied image and hands it, with the region that
// changed, to a sink: the device's DRM/KMS sink, or the headless sink here.

#include <QImage>
#include <QRegion>
#include <QString>

namespace dalk::display::ui {

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Called on the UI thread after every frame; `frame` stays valid and is
  // redrawn in place by the next frame, so a sink copies what it keeps.
  virtual void present(const QImage& frame, const QRegion& damage) = 0;
};

// Keeps nothing but a count; the latest frame can be saved as PNG on
// request (tests, screenshots, host runs).
class HeadlessSink final : public FrameSink {
 public:
  void present(const QImage& frame, const QRegion& damage) override;

  int frames_presented() const { return frames_; }
  const QRegion& last_damage() const { return last_damage_; }
  // Copy of the latest frame (null before the first one).
  QImage last_frame() const;
  bool save_png(const QString& path) const;

 private:
  const QImage* frame_ = nullptr;
  QRegion last_damage_;
  int frames_ = 0;
};

}  // namespace dalk::display::ui
