#pragma once
// A fixed picture (a single-colour mask from the resources) drawn at its
// natural size in one colour: every pixel takes `tint` and keeps its own
// alpha. The software scene graph has no shader effects, so the tint is
// applied to the pixels once per change of picture or colour.

#include "dalk/display/ui/image_item.hpp"

#include <QColor>
#include <QUrl>

namespace dalk::display::ui {

class TintedPicture : public ImageItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QUrl source READ source WRITE set_source NOTIFY source_changed)
  Q_PROPERTY(QColor tint READ tint WRITE set_tint NOTIFY tint_changed)

 public:
  explicit TintedPicture(QQuickItem* parent = nullptr);

  const QUrl& source() const { return source_; }
  void set_source(const QUrl& source);
  const QColor& tint() const { return tint_; }
  void set_tint(const QColor& tint);

 Q_SIGNALS:
  void source_changed();
  void tint_changed();

 private:
  void redraw();

  QUrl source_;
  QColor tint_ = QColor(0xff, 0xff, 0xff);
  QImage mask_;
};

// The mask with every pixel's colour replaced by `tint`, alpha kept.
QImage tinted(const QImage& mask, const QColor& tint);

}  // namespace dalk::display::ui
