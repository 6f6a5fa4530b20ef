#include "dalk/display/ui/cached_glyph_text.hpp"

#include <QPainter>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace dalk::display::ui {

namespace {

// Up to this pixel size the toolkit draws glyphs from its own cache.
constexpr int kToolkitCachedPixelSize = 64;
// Positions a glyph's mask is made for within a pixel. Across, a quarter
// pixel, as the toolkit's own glyph cache: a glyph moves by at most an
// eighth, which changes only its edge pixels, by at most 32 levels. Down,
// a 64th, the layout's own unit: a line's baseline stays where it is, so
// this costs no more masks.
constexpr int kStepsX = 4;
constexpr int kStepsY = 64;

// x * a / 255 for each of the four channels, rounded as the toolkit's raster
// engine rounds, so a blended mask leaves the bytes its outline fill left.
QRgb byte_mul(QRgb x, uint a) {
  quint64 t = ((quint64(x) | (quint64(x) << 24)) & 0x00ff00ff00ff00ffULL) * a;
  t = (t + ((t >> 8) & 0x00ff00ff00ff00ffULL) + 0x0080008000800080ULL) >> 8;
  t &= 0x00ff00ff00ff00ffULL;
  return static_cast<QRgb>(t) | static_cast<QRgb>(t >> 24);
}

// `colour` (premultiplied) over the premultiplied ARGB32 image, each pixel
// inside `area` by the mask's coverage, the mask's top-left pixel at `at`.
// A glyph's mask is mostly empty or fully covered: eight pixels at a time
// are skipped, or filled when the colour is opaque.
void blend_mask(QImage& image, const QImage& coverage, QPoint at, const QRect& area, QRgb colour) {
  constexpr quint64 kFull = ~quint64{0};
  const bool opaque = qAlpha(colour) == 255;
  const int width = area.width();
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const uchar* cover = coverage.constScanLine(y - at.y()) + (area.left() - at.x());
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y)) + area.left();
    int i = 0;
    while (i < width) {
      if (i + 8 <= width) {
        quint64 eight;
        std::memcpy(&eight, cover + i, sizeof eight);
        if (eight == 0) {
          i += 8;
          continue;
        }
        if (eight == kFull && opaque) {
          std::fill_n(line + i, 8, colour);
          i += 8;
          continue;
        }
      }
      const int end = std::min(width, i + 8);
      for (; i < end; ++i) {
        const uint a = cover[i];
        if (a == 0) continue;
        if (a == 255 && opaque) {
          line[i] = colour;
          continue;
        }
        const QRgb src = byte_mul(colour, a);
        line[i] = src + byte_mul(line[i], 255 - qAlpha(src));
      }
    }
  }
}

// The glyph filled by the toolkit with its origin at `origin`, a fraction
// of a pixel right of and below the whole pixel (0, 0): the coverage of its
// inked pixels only.
GlyphMasks::Mask rasterise(const QRawFont& font, quint32 glyph, QPointF origin) {
  // Two pixels of margin: the box is the outline's, the fill's antialiased
  // edge may reach a pixel past it.
  const QRect area = font.boundingRect(glyph).translated(origin).toAlignedRect().adjusted(-2, -2, 2, 2);
  if (area.isEmpty()) return {};
  QImage canvas(area.size(), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    painter.setPen(QColor(255, 255, 255));
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes({glyph});
    run.setPositions({origin - QPointF(area.topLeft())});
    painter.drawGlyphRun(QPointF(0, 0), run);
  }
  int left = canvas.width(), right = -1, top = canvas.height(), bottom = -1;
  for (int y = 0; y < canvas.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(canvas.constScanLine(y));
    for (int x = 0; x < canvas.width(); ++x) {
      if (qAlpha(line[x]) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};  // a space
  const QRect inked(QPoint(left, top), QPoint(right, bottom));
  QImage coverage(inked.size(), QImage::Format_Alpha8);
  for (int y = 0; y < inked.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(canvas.constScanLine(inked.top() + y)) + inked.left();
    uchar* to = coverage.scanLine(y);
    for (int x = 0; x < inked.width(); ++x) to[x] = static_cast<uchar>(qAlpha(from[x]));
  }
  return {std::move(coverage), area.topLeft() + inked.topLeft()};
}

// Splits a position into its whole pixel and the nearest of `steps`
// positions past it, in 64ths of a pixel.
std::pair<int, int> whole_and_fraction(qreal v, int steps) {
  const auto n = static_cast<long>(std::lround(v * steps));
  const auto whole = static_cast<int>(std::floor(static_cast<double>(n) / steps));
  return {whole, static_cast<int>((n - long{steps} * whole) * (64 / steps))};
}

class GlyphsNode final : public QSGRenderNode {
 public:
  GlyphsNode(QQuickWindow* window, std::shared_ptr<GlyphMasks> masks)
      : window_(window), masks_(std::move(masks)) {}

  void set(const QList<QGlyphRun>& runs, const QColor& color, const QRectF& ink) {
    runs_ = runs;
    color_ = color;
    ink_ = ink;
    masks_fit_ = std::all_of(runs_.cbegin(), runs_.cend(), [](const QGlyphRun& run) {
      return run.rawFont().pixelSize() > kToolkitCachedPixelSize;
    });
    markDirty(QSGNode::DirtyMaterial);
  }

  void render(const RenderState* state) override {
    auto* painter = static_cast<QPainter*>(
        window_->rendererInterface()->getResource(window_, QSGRendererInterface::PainterResource));
    if (painter == nullptr) return;
    const QTransform transform = matrix()->toTransform();
    QRegion clip(transform.mapRect(ink_).toAlignedRect());
    if (const QRegion* given = state->clipRegion(); given != nullptr && !given->isEmpty()) clip &= *given;
    if (clip.isEmpty()) return;
    QPaintDevice* device = painter->device();
    if (masks_fit_ && transform.type() <= QTransform::TxTranslate && device != nullptr &&
        device->devType() == QInternal::Image &&
        static_cast<QImage*>(device)->format() == QImage::Format_ARGB32_Premultiplied) {
      auto& image = *static_cast<QImage*>(device);
      draw_masks(image, clip & image.rect(), QPointF(transform.dx(), transform.dy()));
      return;
    }
    painter->save();
    painter->setTransform(QTransform());
    painter->setClipRegion(clip);
    painter->setTransform(transform);
    painter->setOpacity(inheritedOpacity());
    painter->setPen(color_);
    painter->setBrush(Qt::NoBrush);
    for (const QGlyphRun& run : runs_) painter->drawGlyphRun(QPointF(0, 0), run);
    painter->restore();
  }

  StateFlags changedStates() const override { return {}; }
  RenderingFlags flags() const override { return BoundedRectRendering; }
  QRectF rect() const override { return ink_; }

 private:
  void draw_masks(QImage& image, const QRegion& clip, QPointF shift) {
    QRgb colour = qPremultiply(color_.rgba());
    if (const qreal opacity = inheritedOpacity(); opacity < 1) {
      colour = byte_mul(colour, static_cast<uint>(std::lround(std::clamp<qreal>(opacity, 0, 1) * 255)));
    }
    for (const QGlyphRun& run : runs_) {
      const QRawFont font = run.rawFont();
      const QList<quint32> glyphs = run.glyphIndexes();
      const QList<QPointF> positions = run.positions();
      for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
        const QPointF origin = positions[i] + shift;
        const auto [x, fraction_x] = whole_and_fraction(origin.x(), kStepsX);
        const auto [y, fraction_y] = whole_and_fraction(origin.y(), kStepsY);
        const GlyphMasks::Mask& mask = masks_->mask(font, glyphs[i], fraction_x, fraction_y);
        if (mask.coverage.isNull()) continue;
        const QPoint at = QPoint(x, y) + mask.offset;
        const QRect box(at, mask.coverage.size());
        for (const QRect& r : clip) {
          const QRect part = r & box;
          if (!part.isEmpty()) blend_mask(image, mask.coverage, at, part, colour);
        }
      }
    }
  }

  QQuickWindow* window_;
  std::shared_ptr<GlyphMasks> masks_;
  QList<QGlyphRun> runs_;
  QColor color_;
  QRectF ink_;
  // Glyphs the toolkit would fill from their outlines: drawn from masks.
  bool masks_fit_ = false;
};

}  // namespace

std::shared_ptr<GlyphMasks> GlyphMasks::shared() {
  static std::weak_ptr<GlyphMasks> kept;
  auto masks = kept.lock();
  if (!masks) {
    masks = std::make_shared<GlyphMasks>();
    kept = masks;
  }
  return masks;
}

const GlyphMasks::Mask& GlyphMasks::mask(const QRawFont& font, quint32 glyph, int x64, int y64) {
  Key key{font, glyph, x64, y64};
  if (auto found = masks_.constFind(key); found != masks_.constEnd()) return *found;
  if (masks_.size() >= kMaxMasks) masks_.clear();
  return *masks_.insert(std::move(key), rasterise(font, glyph, QPointF(x64 / 64.0, y64 / 64.0)));
}

int GlyphMasks::size() const { return static_cast<int>(masks_.size()); }

CachedGlyphText::CachedGlyphText(QQuickItem* parent) : QQuickItem(parent), masks_(GlyphMasks::shared()) {
  setFlag(ItemHasContents, true);
  relayout();
}

CachedGlyphText::~CachedGlyphText() = default;

void CachedGlyphText::set_text(const QString& text) {
  if (text == text_) return;
  text_ = text;
  relayout();
  Q_EMIT text_changed();
}

void CachedGlyphText::set_font(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  relayout();
  Q_EMIT font_changed();
}

void CachedGlyphText::set_color(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  Q_EMIT color_changed();
}

// As `Text` lays out one left-aligned line that does not wrap: design
// metrics, the line as wide as it needs, the implicit size the line's
// natural width and its height.
void CachedGlyphText::relayout() {
  QTextLayout layout(text_, font_);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::NoWrap);
  option.setUseDesignMetrics(true);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  qreal height = 0;
  if (QTextLine line = layout.createLine(); line.isValid()) {
    line.setLineWidth(FLT_MAX);
    line.setPosition(QPointF(0, 0));
    height = line.height();
  }
  layout.endLayout();
  runs_ = layout.glyphRuns();
  ink_ = QRectF();
  for (const QGlyphRun& run : runs_) {
    const QRawFont font = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
      ink_ |= font.boundingRect(glyphs[i]).translated(positions[i]);
    }
  }
  // The masks' margin and the quarter pixel a glyph may move by.
  if (!ink_.isEmpty()) ink_.adjust(-3, -3, 3, 3);
  setImplicitSize(layout.maximumWidth(), height);
  update();
}

QSGNode* CachedGlyphText::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (runs_.isEmpty() || ink_.isEmpty()) {
    delete old;
    return nullptr;
  }
  auto* node = static_cast<GlyphsNode*>(old);
  if (node == nullptr) node = new GlyphsNode(window(), masks_);
  node->set(runs_, color_, ink_);
  return node;
}

}  // namespace dalk::display::ui
