#pragma once
// Shows a picture made at run time (QR code, charts, clock hands, remote
// images) from a QImage property. Its implicit size is the picture's size
// (a canvas part's: its canvas's, see canvas_part.hpp); an empty picture
// draws nothing.

#include <QImage>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace dalk::display::ui {

class ImageItem : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QImage image READ image WRITE set_image NOTIFY image_changed)
  Q_PROPERTY(bool smooth_scaling READ smooth_scaling WRITE set_smooth_scaling NOTIFY smooth_scaling_changed)

 public:
  explicit ImageItem(QQuickItem* parent = nullptr);

  const QImage& image() const { return image_; }
  void set_image(const QImage& image);
  bool smooth_scaling() const { return smooth_scaling_; }
  void set_smooth_scaling(bool smooth);

 Q_SIGNALS:
  void image_changed();
  void smooth_scaling_changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

 private:
  QImage image_;
  bool image_dirty_ = false;
  bool smooth_scaling_ = false;
};

}  // namespace dalk::display::ui
