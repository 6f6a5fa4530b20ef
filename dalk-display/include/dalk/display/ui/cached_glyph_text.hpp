#pragma once
// One line of text in one font and colour whose glyphs are drawn from
// coverage masks kept between frames.
//
// The toolkit draws text from its glyph cache only up to 64 px; larger
// glyphs are filled from their outlines on every frame that shows them,
// which for a 200 px price costs more than the whole rest of the frame.
// This item lays the text out as `Text` does (the same implicit size and
// glyph positions, so views place it the same way) and draws each glyph
// from a mask rasterised once per glyph and position (to a quarter pixel
// across), blended straight into the frame. Up to 64 px, on a transformed
// item or on any target other than the frame's image it draws as `Text`
// does.

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QQuickItem>
#include <QRawFont>
#include <QRectF>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace dalk::display::ui {

class GlyphMasks;

class CachedGlyphText : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
  Q_PROPERTY(QFont font READ font WRITE set_font NOTIFY font_changed)
  Q_PROPERTY(QColor color READ color WRITE set_color NOTIFY color_changed)

 public:
  explicit CachedGlyphText(QQuickItem* parent = nullptr);
  ~CachedGlyphText() override;

  const QString& text() const { return text_; }
  void set_text(const QString& text);
  const QFont& font() const { return font_; }
  void set_font(const QFont& font);
  const QColor& color() const { return color_; }
  void set_color(const QColor& color);

 Q_SIGNALS:
  void text_changed();
  void font_changed();
  void color_changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

 private:
  void relayout();

  QString text_;
  QFont font_;
  QColor color_ = QColor(0, 0, 0);
  QList<QGlyphRun> runs_;
  // Where the glyphs may paint, in the item's coordinates.
  QRectF ink_;
  std::shared_ptr<GlyphMasks> masks_;
};

// Masks of glyphs as the toolkit's outline fill covers them, shared by every
// item on the UI thread and released with the last of them.
class GlyphMasks {
 public:
  // A glyph's coverage (Format_Alpha8) and where its top-left pixel lies
  // from the whole pixel at or left of / above the glyph's origin.
  struct Mask {
    QImage coverage;
    QPoint offset;
  };
  // Masks kept at most, about 1 MiB at 200 px; past this the store starts
  // again. A full-size price over days of prices uses some 45 (a price's
  // digits, separators and signs at four positions across).
  static constexpr int kMaxMasks = 64;

  static std::shared_ptr<GlyphMasks> shared();

  // The glyph drawn with its origin `x64`/64, `y64`/64 pixels right of and
  // below a whole pixel.
  const Mask& mask(const QRawFont& font, quint32 glyph, int x64, int y64);
  int size() const;

 private:
  struct Key {
    QRawFont font;
    quint32 glyph;
    int x64;
    int y64;
    bool operator==(const Key&) const = default;
  };
  friend size_t qHash(const Key& key, size_t seed) noexcept {
    return qHashMulti(seed, key.font, key.glyph, key.x64, key.y64);
  }
  QHash<Key, Mask> masks_;
};

}  // namespace dalk::display::ui
