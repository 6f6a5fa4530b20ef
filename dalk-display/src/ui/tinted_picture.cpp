/*
 * Shows a picture in one flat colour, using only the picture's alpha as its shape. A new source is
 * read into mask_, a new tint leaves mask_ alone, and both end in redraw(), which colours a fresh
 * copy and hands it to the base item. A picture that can't be read is logged and stays a null
 * image through to set_image().
 */
#include "dalk/display/ui/tinted_picture.hpp"

#include "dalk/shared/log.hpp"

#include <QImageReader>
#include <QPainter>
#include <QQmlContext>

namespace dalk::display::ui {

namespace {

// The image reader wants a resource path where QML gives a qrc: address.
QString readable_path(const QUrl& source) {
  if (source.scheme() == QLatin1String("qrc")) return QLatin1Char(':') + source.path();
  if (source.isLocalFile()) return source.toLocalFile();
  return source.toString();
}

QImage load_mask(const QUrl& source) {
  if (source.isEmpty()) return {};
  QImageReader reader(readable_path(source));
  QImage picture = reader.read();
  if (picture.isNull()) {
    dalk::log::debug("dalk_display::ui", "Picture not loaded",
                     {dalk::log::str("source", source.toString().toStdString()),
                      dalk::log::str("err", reader.errorString().toStdString())});
  }
  return picture;
}

}  // namespace

QImage tinted(const QImage& mask, const QColor& tint) {
  if (mask.isNull()) return {};
  QImage out = mask.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&out);
  // SourceIn puts the tint in place of the picture's colour and scales the tint's alpha by the
  // alpha already there: under an opaque tint, alpha 128 stays 128 and clear pixels stay clear.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(out.rect(), tint);
  return out;
}

TintedPicture::TintedPicture(QQuickItem* parent) : ImageItem(parent) {}

void TintedPicture::set_source(const QUrl& source) {
  if (source == source_) return;
  source_ = source;
  // A relative name is relative to the QML file that uses this item.
  const QQmlContext* context = qmlContext(this);
  mask_ = load_mask(context != nullptr ? context->resolvedUrl(source_) : source_);
  redraw();
  Q_EMIT source_changed();
}

void TintedPicture::set_tint(const QColor& tint) {
  if (tint == tint_) return;
  tint_ = tint;
  redraw();
  Q_EMIT tint_changed();
}

void TintedPicture::redraw() { set_image(tinted(mask_, tint_)); }

}  // namespace dalk::display::ui
