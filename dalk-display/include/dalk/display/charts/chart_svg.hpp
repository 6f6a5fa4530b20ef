#pragma once
// Chart documents: small SVG trees whose user unit is one pixel (y grows
// downwards), built from value series and written out as SVG text for the
// rasteriser. Qt-free and pure; the UI thread rasterises them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dalk::display::charts {

// One element with its attributes in writing order and ordered children;
// the last child is painted last.
struct SvgElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<SvgElement> children;

  SvgElement& set(std::string key, std::string value);
  // The attribute's value, or null.
  const std::string* attribute(std::string_view key) const;
};

// XML text of the tree (attribute values escaped).
std::string write_svg(const SvgElement& root);

// The eleven chart colours as "#RRGGBB" texts, read from the UI's palette.
struct ChartColors {
  std::string green;
  std::string green_medium;
  std::string green_deep;
  std::string green_night;
  std::string red;
  std::string red_deep;
  std::string red_night;
  std::string blue_light;
  std::string purple;
  std::string grid_gray;
  std::string black;
};
// The palette's default colours.
ChartColors default_chart_colors();

// An empty `svg` root of width x height with the SVG namespace and a
// viewBox of "0 0 width height".
SvgElement chart_document(std::uint32_t width, std::uint32_t height);

// Absolute move-to / line-to / close path data.
class PathData {
 public:
  void move_to(double x, double y);
  void line_to(double x, double y);
  void close();
  const std::string& text() const { return text_; }

 private:
  void point(char command, double x, double y);
  std::string text_;
};

// Dashed guide lines across the chart (baseline at height - 2, top at 2,
// middle at height / 2, or at thirds): a chart document to add series to.
SvgElement build_chart_grid_svg(std::uint32_t width, std::uint32_t height, bool three_divisions,
                                bool dashed_baseline, std::string_view colour);

// The series as a 3-pixel stroke scaled into the chart box (5 pixels of
// margin top and bottom): the base value (the minimum, or 0 with
// `from_zero`) lies on the bottom margin, and a rounded axis top above the
// maximum on the top margin of the `fill_fraction` share of the box.
// None for no values or a fill fraction outside 0..1.
std::optional<SvgElement> build_series_path(std::span<const double> values, std::uint32_t width,
                                            std::optional<double> fill_fraction, std::uint32_t height,
                                            std::string_view colour, bool from_zero, bool fine_step);

// The rounded axis top of a series maximum: 3 x 10^e rounded up (e one
// decade below the maximum's unless `fine_step`); 3 for a maximum of 0 or
// below.
double series_axis_top(double max, bool fine_step);

// A `path` element without data, where a series has no path.
SvgElement empty_path();

// The ticker's document: the price area filled down to the bottom edge and
// a 2-pixel frame; rising (first <= last) in green, falling in red. The
// highest price touches the top edge, the lowest the bottom edge.
SvgElement build_ticker_chart_svg(std::span<const double> prices, std::uint32_t width, std::uint32_t height,
                                  const ChartColors& colors);

}  // namespace dalk::display::charts
