#pragma once
// The outline of the circle inscribed in the item (a rectangle whose border
// radius is half its height, without fill), drawn straight into the frame.
//
// A rectangle with a border radius is drawn from a picture of its whole
// square, made again whenever its size or colour changes: for a large
// circle that moves every frame that is megabytes of pixels a frame. This
// item draws only the line, in pieces of a few rows on each side of the
// centre, each with its own small bounds, so a frame repaints only the
// pixels near the line, and only where `visible_area` lets it be seen.

#include <QColor>
#include <QQuickItem>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

namespace dalk::display::ui {

class CircleOutline : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor line_color READ line_color WRITE set_line_color NOTIFY line_color_changed)
  Q_PROPERTY(qreal line_width READ line_width WRITE set_line_width NOTIFY line_width_changed)
  // The part of the item that can be seen (its parent's clip, say), in the
  // item's coordinates; nothing outside it is drawn. Empty: the whole item.
  Q_PROPERTY(QRectF visible_area READ visible_area WRITE set_visible_area NOTIFY visible_area_changed)

 public:
  explicit CircleOutline(QQuickItem* parent = nullptr);

  QColor line_color() const { return line_color_; }
  void set_line_color(const QColor& color);
  qreal line_width() const { return line_width_; }
  void set_line_width(qreal width);
  QRectF visible_area() const { return visible_area_; }
  void set_visible_area(const QRectF& area);

 Q_SIGNALS:
  void line_color_changed();
  void line_width_changed();
  void visible_area_changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
  void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

 private:
  QColor line_color_ = Qt::transparent;
  qreal line_width_ = 0;
  QRectF visible_area_;
};

}  // namespace dalk::display::ui
