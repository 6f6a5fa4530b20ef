/*
 * Draws charts as SVG documents and turns them into QImage pictures. Values become a tree of
 * elements, the tree becomes text, and Qt's SVG renderer paints the text into a transparent 32-bit
 * picture. A chart that cannot be drawn comes back as a null image, except that the workers chart
 * falls back to the hashrate picture it was given. That picture has to be finished first and have
 * the same width, because the two are merged pixel by pixel.
 */
#include "dalk/display/ui/charts.hpp"

#include "dalk/display/ui/globals.hpp"
#include "dalk/display/ui/picture_store.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include <fmt/format.h>

#include <cstdlib>

#include <vector>

namespace dalk::display::ui {

namespace {

using charts::ChartColors;
using charts::SvgElement;

// The frame's own format: the raster engine draws it without converting
// each span, and the window shows it without converting the picture.
constexpr auto kFormat = QImage::Format_ARGB32_Premultiplied;

// The chart pictures sit in a box whose lowest 24 pixels hold the labels.
constexpr std::uint32_t kPoolLabelBand = 24;

// Alpha is left out, so a translucent palette colour is drawn opaque.
std::string hex(const QColor& colour) {
  return fmt::format("#{:02X}{:02X}{:02X}", colour.red(), colour.green(), colour.blue());
}

// A missing path is replaced by an empty one, so the document has its series element either way.
void add_series(SvgElement& document, std::optional<SvgElement> path) {
  document.children.push_back(path ? std::move(*path) : charts::empty_path());
}

// A transparent picture in zeroed memory: calloc takes a block this large
// fresh from the kernel, already zero, where filling it would write every
// byte of it.
QImage transparent_image(int width, int height) {
  // Four bytes a pixel and no padding; render_chart_document relies on this when it walks the
  // picture as one run of words.
  const qsizetype row = static_cast<qsizetype>(width) * 4;
  void* bits = std::calloc(static_cast<std::size_t>(row) * static_cast<std::size_t>(height), 1);
  if (bits == nullptr) return {};
  // The image takes over the block and releases it with free, the counterpart of calloc, when its
  // last copy goes.
  return QImage(static_cast<uchar*>(bits), width, height, row, kFormat, [](void* p) { std::free(p); }, bits);
}

// A box of 124 leaves 100 for the picture. A box of 24 or less gives 0 instead of wrapping around,
// and the renderer then refuses to draw.
std::uint32_t picture_height(std::uint32_t box_height) {
  return box_height > kPoolLabelBand ? box_height - kPoolLabelBand : 0;
}

}  // namespace

// Filled by position with plain strings, so the compiler does not notice two swapped colours; the
// order has to follow the fields of ChartColors.
ChartColors chart_colors(const ColorPalette& p) {
  return {hex(p.get_green_400()), hex(p.get_green_500()), hex(p.get_green_600()), hex(p.get_green_950()),
          hex(p.get_red_500()),   hex(p.get_red_700()),   hex(p.get_red_950()),   hex(p.get_blue_200()),
          hex(p.get_violet_500()), hex(p.get_grey_700()), hex(p.get_black())};
}

std::optional<QImage> render_svg_to_image(std::string_view svg, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return std::nullopt;
  // The bytes are not copied, so svg has to stay alive as long as the renderer, which ends with
  // this call.
  QSvgRenderer renderer(QByteArray::fromRawData(svg.data(), static_cast<qsizetype>(svg.size())));
  if (!renderer.isValid()) return std::nullopt;
  QImage image = transparent_image(static_cast<int>(width), static_cast<int>(height));
  if (image.isNull()) return std::nullopt;
  QPainter painter(&image);
  // One user unit a pixel, whatever size the document declares.
  renderer.render(&painter, QRectF(QPointF(0, 0), renderer.viewBoxF().size()));
  // Ends the painting before the image is handed out, so no painter is still active on it.
  painter.end();
  return image;
}

QImage render_chart(const SvgElement& document, std::uint32_t width, std::uint32_t height) {
  return render_svg_to_image(charts::write_svg(document), width, height).value_or(QImage());
}

// Returns false only if the named picture was already made from the same text. Otherwise it draws
// at once when in view, or stores a null picture with the means to draw it later. It also returns
// true when drawing failed, because the old picture was cleared.
bool draw_chart_picture(const WidgetPictures& pictures, const QString& name, const SvgElement& document,
                        std::uint32_t width, std::uint32_t height, bool in_view) {
  const QByteArray source = QByteArray::fromStdString(charts::write_svg(document));
  if (pictures.made_from(name, source)) return false;
  // Captures by value because the stored closure can run after this call has returned; copies of
  // the QByteArray share one buffer.
  auto redraw = [source, width, height] {
    return render_svg_to_image(std::string_view(source.constData(), static_cast<std::size_t>(source.size())), width,
                               height)
        .value_or(QImage());
  };
  if (!in_view) {
    pictures.set_redrawable(name, QImage(), source, QSize(static_cast<int>(width), static_cast<int>(height)),
                            std::move(redraw));
    return true;
  }
  const QImage image = redraw();
  if (image.isNull()) {
    pictures.set(name, QImage());  // a document that cannot be drawn
    return true;
  }
  pictures.set_redrawable(name, image, source, image.size(), std::move(redraw));
  return true;
}

// Only fully opaque pixels of the document survive. The others are taken from the background
// without blending, so the soft edge of a line gives way to what lies under it.
std::optional<QImage> render_chart_document(const SvgElement& document, const QImage& background,
                                            std::uint32_t width, std::uint32_t height) {
  auto drawn = render_svg_to_image(charts::write_svg(document), width, height);
  if (!drawn) return std::nullopt;
  const QImage old = background.format() == kFormat ? background : background.convertToFormat(kFormat);
  // Both pictures are one 32-bit word a pixel without row padding: pixel i
  // is word i.
  const qsizetype count = static_cast<qsizetype>(width) * height;
  const qsizetype old_count = old.isNull() ? 0 : static_cast<qsizetype>(old.width()) * old.height();
  auto* out = reinterpret_cast<QRgb*>(drawn->bits());
  const auto* under = reinterpret_cast<const QRgb*>(old.constBits());
  for (qsizetype i = 0; i < count; ++i) {
    if (qAlpha(out[i]) == 255) continue;
    // Pixels are matched by index and not by row, so a background of another width would come out
    // skewed. Past its end the picture is transparent.
    out[i] = i < old_count ? under[i] : 0;
  }
  return drawn;
}

QImage render_ticker_chart(std::span<const double> prices, std::uint32_t width, std::uint32_t height,
                           const ChartColors& colors) {
  if (prices.empty()) return {};
  return render_chart(charts::build_ticker_chart_svg(prices, width, height, colors), width, height);
}

QImage render_series_chart(std::span<const double> values, std::uint32_t width, std::uint32_t height,
                           const ChartColors& colors) {
  SvgElement document = charts::build_chart_grid_svg(width, height, true, true, colors.grid_gray);
  // The comparison is strict, so a flat or empty series takes the red colour.
  const bool rises = !values.empty() && values.front() < values.back();
  add_series(document, charts::build_series_path(values, width, std::nullopt, height,
                                                 rises ? colors.green : colors.red, false, false));
  return render_chart(document, width, height);
}

QImage render_pool_hashrate_chart(std::span<const HashrateSlot> slots, std::uint32_t box_width,
                                  std::uint32_t box_height, bool three_divisions, const ChartColors& colors) {
  const std::uint32_t h = picture_height(box_height);
  std::vector<double> values;
  values.reserve(slots.size());
  // NaN slots are passed on as they are, so each slot keeps its position in the series.
  for (const HashrateSlot& s : slots) values.push_back(s.hashrate_th_per_sec);
  SvgElement document = charts::build_chart_grid_svg(box_width, h, three_divisions, false, colors.grid_gray);
  add_series(document, charts::build_series_path(values, box_width, std::nullopt, h, colors.purple,
                                                 three_divisions, false));
  return render_chart(document, box_width, h);
}

QImage render_pool_workers_chart(std::span<const WorkerSlot> slots, std::uint32_t box_width,
                                 std::uint32_t box_height, const QImage& hashrate_picture,
                                 const ChartColors& colors) {
  const std::uint32_t w = box_width;
  const std::uint32_t h = picture_height(box_height);
  std::vector<double> values;
  values.reserve(slots.size());
  for (const WorkerSlot& s : slots) values.push_back(s.active_workers);
  auto series = charts::build_series_path(values, w, 0.5, h, colors.blue_light, true, true);

  // With a hashrate picture the document holds only the workers' line, since the grid is already
  // in the picture below; without one it needs a grid of its own.
  if (!hashrate_picture.isNull()) {
    SvgElement document = charts::chart_document(w, h);
    add_series(document, std::move(series));
    auto drawn = render_chart_document(document, hashrate_picture, w, h);
    // QImage copies on write: the stored hashrate picture stays as it is.
    return drawn ? std::move(*drawn) : hashrate_picture;
  }
  SvgElement document = charts::build_chart_grid_svg(w, h, true, false, colors.grid_gray);
  add_series(document, std::move(series));
  return render_chart(document, w, h);
}

}  // namespace dalk::display::ui
