#include "dalk/display/ui/canvas_part.hpp"

#include <QString>

namespace dalk::display::ui {

namespace {
// Kept in the image's text: it travels with every copy of the image.
const QString kCanvasKey = QStringLiteral("dalk-canvas");

// The canvas recorded with a part; an invalid size for any other picture
// (whose offset, from a file it was read from, means nothing here).
QSize recorded_canvas(const QImage& picture) {
  const QString text = picture.text(kCanvasKey);
  const qsizetype x = text.indexOf(u'x');
  if (x <= 0) return {};
  bool width_ok = false;
  bool height_ok = false;
  const QSize canvas(text.left(x).toInt(&width_ok), text.mid(x + 1).toInt(&height_ok));
  return width_ok && height_ok && !canvas.isEmpty() ? canvas : QSize();
}
}  // namespace

QImage canvas_part(QImage part, QPoint offset, QSize canvas) {
  part.setOffset(offset);
  part.setText(kCanvasKey, QStringLiteral("%1x%2").arg(canvas.width()).arg(canvas.height()));
  return part;
}

QSize canvas_size(const QImage& picture) {
  const QSize canvas = recorded_canvas(picture);
  return canvas.isValid() ? canvas : picture.size();
}

QRectF part_rect(const QImage& picture, const QRectF& shown) {
  const QSize canvas = recorded_canvas(picture);
  if (!canvas.isValid()) return shown;
  const qreal sx = shown.width() / canvas.width();
  const qreal sy = shown.height() / canvas.height();
  return {shown.x() + picture.offset().x() * sx, shown.y() + picture.offset().y() * sy, picture.width() * sx,
          picture.height() * sy};
}

}  // namespace dalk::display::ui
