#pragma once
// Chart pictures: chart documents rasterised into RGBA images with
// premultiplied alpha (byte order red, green, blue, alpha), exactly the
// chart's pixel size, one user unit a pixel. A document that cannot be
// drawn, or a size of 0, gives the empty image. UI thread only (the palette
// is a UI global).

#include "dalk/display/charts/chart_svg.hpp"
#include "dalk/display/pool_data.hpp"

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dalk::display::ui {

class ColorPalette;
class WidgetPictures;

// The chart colours as the palette holds them now (alpha dropped).
charts::ChartColors chart_colors(const ColorPalette& palette);

// The SVG text painted into a zeroed width x height picture; none when it
// does not parse or a side is 0.
std::optional<QImage> render_svg_to_image(std::string_view svg, std::uint32_t width, std::uint32_t height);
// Empty image on failure.
QImage render_chart(const charts::SvgElement& document, std::uint32_t width, std::uint32_t height);
// The document drawn over `background`: only the new drawing's fully
// covered pixels replace the background's (pixels pair by index); where the
// background has no pixel the result is transparent. None on failure.
std::optional<QImage> render_chart_document(const charts::SvgElement& document, const QImage& background,
                                            std::uint32_t width, std::uint32_t height);

// Draws the document into one of a widget's pictures, unless the picture
// held was drawn from the same document: a chart whose data did not change
// keeps its picture, and the screen its pixels, without being drawn again.
// Out of view only the document is held, and the picture is drawn when its
// scene comes into view (`PictureStore::follow_view`). A failed drawing
// removes the picture. False when the document was the one held.
bool draw_chart_picture(const WidgetPictures& pictures, const QString& name, const charts::SvgElement& document,
                        std::uint32_t width, std::uint32_t height, bool in_view);

// The ticker's price chart; empty without prices.
QImage render_ticker_chart(std::span<const double> prices, std::uint32_t width, std::uint32_t height,
                           const charts::ChartColors& colors);
// A blockchain data chart: guide lines at thirds over a dashed baseline, the
// series green when it rises (first < last) and red otherwise.
QImage render_series_chart(std::span<const double> values, std::uint32_t width, std::uint32_t height,
                           const charts::ChartColors& colors);

// The pool's hashrate chart at box width x (box height - 24); with three
// divisions the series is scaled from zero.
QImage render_pool_hashrate_chart(std::span<const HashrateSlot> slots, std::uint32_t box_width,
                                  std::uint32_t box_height, bool three_divisions, const charts::ChartColors& colors);
// The active workers in the lower half, drawn over `hashrate_picture` when
// it holds one (a copy of it when that drawing fails), else on a fresh
// three-division grid.
QImage render_pool_workers_chart(std::span<const WorkerSlot> slots, std::uint32_t box_width,
                                 std::uint32_t box_height, const QImage& hashrate_picture,
                                 const charts::ChartColors& colors);

}  // namespace dalk::display::ui
