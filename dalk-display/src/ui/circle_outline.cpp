#include "dalk/display/ui/circle_outline.hpp"

#include <QPainter>
#include <QPen>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>
#include <vector>

namespace dalk::display::ui {

namespace {

// Rows per piece: small enough that a piece's box hugs the line where it
// runs steeply, large enough to keep the pieces few.
constexpr int kPieceRows = 32;

// The circle in device pixels (the frame's coordinates).
struct DeviceCircle {
  QPointF centre;
  qreal outer = 0;  // the line's outer edge
  qreal width = 0;  // the line's width
};

// Boxes of device pixels, pairwise disjoint, that together hold every pixel
// the line touches inside `visible`: per band of kPieceRows rows (aligned to
// the frame, so they stay put while the circle changes), one box left and
// one right of the centre column. Disjoint, so no pixel is blended twice.
std::vector<QRect> line_pieces(const DeviceCircle& c, const QRect& visible) {
  std::vector<QRect> pieces;
  // One pixel of margin for the antialiased edges.
  const qreal outer = c.outer + 1;
  const qreal inner = std::max<qreal>(0, c.outer - c.width - 1);
  const int top = std::max(visible.top(), static_cast<int>(std::floor(c.centre.y() - outer)));
  const int bottom = std::min(visible.bottom() + 1, static_cast<int>(std::ceil(c.centre.y() + outer)));
  if (top >= bottom) return pieces;
  const int split = static_cast<int>(std::lround(c.centre.x()));
  for (int y0 = top - ((top % kPieceRows) + kPieceRows) % kPieceRows; y0 < bottom; y0 += kPieceRows) {
    const int row0 = std::max(y0, top);
    const int row1 = std::min(y0 + kPieceRows, bottom);
    const qreal d0 = row0 - c.centre.y();
    const qreal d1 = row1 - c.centre.y();
    const qreal near = d0 <= 0 && d1 >= 0 ? 0 : std::min(std::abs(d0), std::abs(d1));
    const qreal far = std::max(std::abs(d0), std::abs(d1));
    if (near >= outer) continue;
    const qreal x_outer = std::sqrt(outer * outer - near * near);
    const qreal x_inner = far >= inner ? 0 : std::sqrt(inner * inner - far * far);
    const int left0 = static_cast<int>(std::floor(c.centre.x() - x_outer));
    const int left1 = std::min(split, static_cast<int>(std::ceil(c.centre.x() - x_inner)));
    const int right0 = std::max(split, static_cast<int>(std::floor(c.centre.x() + x_inner)));
    const int right1 = static_cast<int>(std::ceil(c.centre.x() + x_outer));
    for (const QRect box : {QRect(left0, row0, left1 - left0, row1 - row0),
                            QRect(right0, row0, right1 - right0, row1 - row0)}) {
      const QRect seen = box & visible;
      if (!seen.isEmpty()) pieces.push_back(seen);
    }
  }
  return pieces;
}

// Blends the line's pixels inside `clip` into a premultiplied ARGB32 image:
// each pixel by the share of it, measured along the radius, that lies
// between the line's inner and outer edges. Rows are walked only where the
// line crosses them, so the work is the line's pixels, not its box.
void blend_line(QImage& image, const DeviceCircle& c, const QRect& clip, QRgb colour, qreal opacity) {
  const QRect area = clip & image.rect();
  if (area.isEmpty()) return;
  const qreal outer = c.outer;
  const qreal inner = std::max<qreal>(0, c.outer - c.width);
  const qreal reach = outer + 1;  // a pixel past the edge gets no share
  const qreal hollow = std::max<qreal>(0, inner - 1);
  const auto share = [](qreal v) { return std::clamp(v, qreal(0), qreal(1)); };
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const qreal dy = y + 0.5 - c.centre.y();
    if (std::abs(dy) >= reach) continue;
    const qreal x_reach = std::sqrt(reach * reach - dy * dy);
    const qreal x_hollow = std::abs(dy) < hollow ? std::sqrt(hollow * hollow - dy * dy) : 0;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Left of the centre, then right of it.
    for (const auto& [from, to] : {std::pair{c.centre.x() - x_reach, c.centre.x() - x_hollow},
                                  std::pair{c.centre.x() + x_hollow, c.centre.x() + x_reach}}) {
      const int x0 = std::max(area.left(), static_cast<int>(std::floor(from)));
      const int x1 = std::min(area.right(), static_cast<int>(std::ceil(to)));
      for (int x = x0; x <= x1; ++x) {
        const qreal dx = x + 0.5 - c.centre.x();
        const qreal d = std::sqrt(dx * dx + dy * dy);
        const qreal cover = share(outer - d + 0.5) - share(inner - d + 0.5);
        const int a = static_cast<int>(std::lround(cover * opacity * 255));
        if (a <= 0) continue;
        const QRgb src = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), qAlpha(colour) * a / 255));
        const int keep = 255 - qAlpha(src);
        const QRgb dst = line[x];
        line[x] = qRgba(qRed(src) + qRed(dst) * keep / 255, qGreen(src) + qGreen(dst) * keep / 255,
                        qBlue(src) + qBlue(dst) * keep / 255, qAlpha(src) + qAlpha(dst) * keep / 255);
      }
    }
  }
}

// One piece of the line: its box in device pixels and in the item's own
// coordinates (the renderer's bounds of the node).
class LinePieceNode final : public QSGRenderNode {
 public:
  explicit LinePieceNode(QQuickWindow* window) : window_(window) {}

  void set(const DeviceCircle& circle, const QRect& device_box, const QRectF& item_box, const QColor& color) {
    circle_ = circle;
    device_box_ = device_box;
    item_box_ = item_box;
    color_ = color;
    markDirty(QSGNode::DirtyMaterial);
  }

  void render(const RenderState* state) override {
    auto* painter = static_cast<QPainter*>(
        window_->rendererInterface()->getResource(window_, QSGRendererInterface::PainterResource));
    if (painter == nullptr) return;
    QRegion clip(device_box_);
    if (const QRegion* given = state->clipRegion(); given != nullptr && !given->isEmpty()) clip &= *given;
    QPaintDevice* device = painter->device();
    if (device != nullptr && device->devType() == QInternal::Image &&
        static_cast<QImage*>(device)->format() == QImage::Format_ARGB32_Premultiplied) {
      for (const QRect& r : clip) blend_line(*static_cast<QImage*>(device), circle_, r, color_.rgba(), inheritedOpacity());
      return;
    }
    // Any other target: the painter's own outline, clipped the same way.
    painter->save();
    painter->setTransform(QTransform());
    painter->setClipRegion(clip);
    painter->setOpacity(inheritedOpacity());
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(color_, circle_.width));
    painter->setBrush(Qt::NoBrush);
    const qreal middle = circle_.outer - circle_.width / 2;
    painter->drawEllipse(circle_.centre, middle, middle);
    painter->restore();
  }

  StateFlags changedStates() const override { return {}; }
  RenderingFlags flags() const override { return BoundedRectRendering; }
  QRectF rect() const override { return item_box_; }

 private:
  QQuickWindow* window_;
  DeviceCircle circle_;
  QRect device_box_;
  QRectF item_box_;
  QColor color_;
};

}  // namespace

CircleOutline::CircleOutline(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

void CircleOutline::set_line_color(const QColor& color) {
  if (color == line_color_) return;
  line_color_ = color;
  update();
  Q_EMIT line_color_changed();
}

void CircleOutline::set_line_width(qreal width) {
  if (width == line_width_) return;
  line_width_ = width;
  update();
  Q_EMIT line_width_changed();
}

void CircleOutline::set_visible_area(const QRectF& area) {
  if (area == visible_area_) return;
  visible_area_ = area;
  update();
  Q_EMIT visible_area_changed();
}

void CircleOutline::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
  QQuickItem::geometryChange(new_geometry, old_geometry);
  update();
}

QSGNode* CircleOutline::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  const qreal side = std::min(width(), height());
  if (side <= 0 || line_width_ <= 0 || line_color_.alpha() == 0 || window() == nullptr) {
    delete old;
    return nullptr;
  }
  // Device pixels: the scene scaled by the window's pixel ratio.
  const qreal ratio = window()->effectiveDevicePixelRatio();
  const QPointF centre = mapToScene(QPointF(width() / 2, height() / 2)) * ratio;
  const qreal scale = QLineF(mapToScene(QPointF(0, 0)), mapToScene(QPointF(1, 0))).length() * ratio;
  DeviceCircle circle{centre, side / 2 * scale, std::min(line_width_, side / 2) * scale};
  const QRectF own = visible_area_.isEmpty() ? boundingRect() : visible_area_ & boundingRect();
  const QRectF scene_visible = mapRectToScene(own);
  const QRect visible = QRectF(scene_visible.topLeft() * ratio, scene_visible.size() * ratio).toAlignedRect();

  const std::vector<QRect> pieces = line_pieces(circle, visible);
  QSGNode* root = old != nullptr ? old : new QSGNode;
  // Reuse the pieces' nodes in order; drop the ones left over.
  QSGNode* child = root->firstChild();
  for (const QRect& box : pieces) {
    if (child == nullptr) {
      child = new LinePieceNode(window());
      root->appendChildNode(child);
    }
    const QRectF device(box);
    const QRectF item_box = mapRectFromScene(QRectF(device.topLeft() / ratio, device.size() / ratio));
    static_cast<LinePieceNode*>(child)->set(circle, box, item_box, line_color_);
    child = child->nextSibling();
  }
  while (child != nullptr) {
    QSGNode* next = child->nextSibling();
    root->removeChildNode(child);
    delete child;
    child = next;
  }
  return root;
}

}  // namespace dalk::display::ui
