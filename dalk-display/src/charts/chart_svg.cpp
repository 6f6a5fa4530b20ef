/*
 * Builds charts as small trees of SVG elements and turns such a tree into text. The builders start
 * from a document sized in pixels, collect coordinates in a PathData and hang the resulting paths
 * under the root; later children paint over earlier ones. The series path comes back on its own,
 * for the caller to place in a document, while the grid and ticker builders return whole
 * documents. Nothing is shared between calls, and write_svg is the last step, walking the finished
 * tree.
 */
#include "dalk/display/charts/chart_svg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace dalk::display::charts {

namespace {

constexpr std::string_view kSvgNamespace = "http://www.w3.org/2000/svg";

// Escapes attribute values only; element names and attribute keys are written as they are, so they
// must already be valid XML names. A single quote may stay because values are always put in double
// quotes.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
}

void write_element(std::string& out, const SvgElement& element) {
  out.push_back('<');
  out += element.name;
  for (const auto& [key, value] : element.attributes) {
    out.push_back(' ');
    out += key;
    out += "=\"";
    append_escaped(out, value);
    out.push_back('"');
  }
  if (element.children.empty()) {
    out += "/>";
    return;
  }
  out.push_back('>');
  for (const SvgElement& child : element.children) write_element(out, child);
  out += "</";
  out += element.name;
  out.push_back('>');
}

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
bool total_less(double a, double b) {
  // For a negative number the shift yields a mask of all bits but the sign; flipping those makes
  // larger magnitudes compare as smaller integers. Positive numbers get a zero mask and stay
  // unchanged.
  auto key = [](double v) {
    auto bits = std::bit_cast<std::int64_t>(v);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
  };
  return key(a) < key(b);
}

SvgElement horizontal_line(std::uint32_t width, std::int64_t y, std::string_view colour, bool dashed) {
  PathData d;
  d.move_to(0, static_cast<double>(y));
  d.line_to(width, static_cast<double>(y));
  SvgElement line{"path", {}, {}};
  line.set("d", d.text()).set("stroke", std::string(colour)).set("stroke-width", "2");
  if (dashed) line.set("stroke-dasharray", "4,4");
  return line;
}

}  // namespace

// Replaces the value of an existing key in place, since XML forbids the same attribute twice in
// one element; a new key goes to the end, so attributes are written in the order first set.
SvgElement& SvgElement::set(std::string key, std::string value) {
  for (auto& [k, v] : attributes) {
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  }
  attributes.emplace_back(std::move(key), std::move(value));
  return *this;
}

// The pointer leads into the element itself: it must not outlive it, and a later set of the same
// key changes the text behind it. Null when the key is absent.
const std::string* SvgElement::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string write_svg(const SvgElement& root) {
  std::string out;
  write_element(out, root);
  return out;
}

ChartColors default_chart_colors() {
  // Filled by position, so the order must match the fields of ChartColors; two swapped strings
  // would still compile.
  return {"#34C06A", "#13A454", "#168042", "#061912", "#F95355", "#D9222C",
          "#2B0B0B", "#A9C7FF", "#6B50FF", "#393939", "#000000"};
}

SvgElement chart_document(std::uint32_t width, std::uint32_t height) {
  SvgElement svg{"svg", {}, {}};
  svg.set("xmlns", std::string(kSvgNamespace))
      .set("width", std::to_string(width))
      .set("height", std::to_string(height))
      .set("viewBox", fmt::format("0 0 {} {}", width, height));
  return svg;
}

void PathData::point(char command, double x, double y) {
  if (!text_.empty()) text_.push_back(' ');
  fmt::format_to(std::back_inserter(text_), "{} {} {}", command, x, y);
}

void PathData::move_to(double x, double y) { point('M', x, y); }
void PathData::line_to(double x, double y) { point('L', x, y); }
void PathData::close() { text_ += text_.empty() ? "Z" : " Z"; }

SvgElement build_chart_grid_svg(std::uint32_t width, std::uint32_t height, bool three_divisions,
                                bool dashed_baseline, std::string_view colour) {
  // Signed: a 0 x 0 chart (a widget size without charts) still gets a
  // document, which then renders to nothing.
  const std::int64_t h = height;
  SvgElement svg = chart_document(width, height);
  // The stroke is 2 wide and centred on its y, so an inset of 2 keeps the outer lines wholly
  // inside the picture.
  svg.children.push_back(horizontal_line(width, h - 2, colour, dashed_baseline));
  svg.children.push_back(horizontal_line(width, 2, colour, true));
  svg.children.push_back(horizontal_line(width, three_divisions ? h / 3 : h / 2, colour, true));
  // Multiplies before dividing to lose less to rounding: a height of 101 gives 67, where 2 * (101
  // / 3) would give 66.
  if (three_divisions) svg.children.push_back(horizontal_line(width, 2 * h / 3, colour, true));
  return svg;
}

// Rounds max up to a multiple of 3 times a power of ten, so that thirds of the axis fall on round
// values. With fine_step the power is max's own decade, without it the one below: 500 gives 600
// (step 300) or 510 (step 30).
double series_axis_top(double max, bool fine_step) {
  // A maximum of 0 or below has no decade; such a series lies on the base.
  if (!(max > 0)) return 3;
  double e = std::floor(std::log10(max));
  if (!fine_step) e -= 1;
  const double step = 3 * std::pow(10.0, e);
  return step * std::ceil(max / step);
}

std::optional<SvgElement> build_series_path(std::span<const double> values, std::uint32_t width,
                                            std::optional<double> fill_fraction, std::uint32_t height,
                                            std::string_view colour, bool from_zero, bool fine_step) {
  if (values.empty()) return std::nullopt;
  const double f = fill_fraction.value_or(1.0);
  // Written as a negated range test so that NaN is refused too.
  if (!(f >= 0.0 && f <= 1.0)) return std::nullopt;

  // Plain < gives no consistent order once a NaN is among the values, which the algorithms
  // require; total_less does.
  const double max = *std::max_element(values.begin(), values.end(), total_less);
  const double min = *std::min_element(values.begin(), values.end(), total_less);
  const double a = static_cast<double>(height) - 10.0;
  double range = from_zero ? max : max - min;
  // A flat series would divide by zero below; with 1 every point lands at the maximum's height.
  if (range == 0) range = 1;
  const double r = max > 0 ? max / series_axis_top(max, fine_step) : 0.0;

  // The bottom of the range sits at height - 5 and the maximum at the share r of the axis, scaled
  // by f. With height 110, f 1, from_zero, fine_step and a maximum of 450, the axis top is 600 and
  // r is 0.75: 450 is drawn at y 30 and 0 at y 105.
  auto y = [&](double v) { return 5 + a * (1 - f * r) + f * a * r * (max - v) / range; };
  PathData d;
  d.move_to(0, y(values[0]));
  const double dx = values.size() > 1 ? static_cast<double>(width) / static_cast<double>(values.size() - 1) : 0.0;
  for (std::size_t i = 1; i < values.size(); ++i) d.line_to(dx * static_cast<double>(i), y(values[i]));

  SvgElement path{"path", {}, {}};
  path.set("fill", "none").set("stroke", std::string(colour)).set("stroke-width", "3").set("d", d.text());
  return path;
}

SvgElement empty_path() { return SvgElement{"path", {}, {}}; }

SvgElement build_ticker_chart_svg(std::span<const double> prices, std::uint32_t width, std::uint32_t height,
                                  const ChartColors& colors) {
  SvgElement svg = chart_document(width, height);
  const double w = width;
  const double h = height;
  if (!prices.empty()) {
    const auto [lo, hi] = std::minmax_element(prices.begin(), prices.end());
    const double max = *hi;
    double range = max - *lo;
    if (range == 0) range = 1;
    // Stretches the prices over the full height, the highest at y 0 and the lowest at h, as SVG's
    // y grows downwards.
    const double k = h / range;

    PathData area;
    area.move_to(0, k * (max - prices[0]));
    const double dx = prices.size() > 1 ? w / static_cast<double>(prices.size() - 1) : 0.0;
    for (std::size_t i = 1; i < prices.size(); ++i) area.line_to(dx * static_cast<double>(i), k * (max - prices[i]));
    // Runs down to both bottom corners so that the fill covers the area under the curve.
    area.line_to(w, h);
    area.line_to(0, h);

    // Equal first and last prices count as rising.
    const bool rising = prices.front() <= prices.back();
    SvgElement path{"path", {}, {}};
    path.set("d", area.text())
        .set("stroke", rising ? colors.green_medium : colors.red)
        .set("stroke-width", "2")
        .set("fill", rising ? colors.green_night : colors.red_night);
    svg.children.push_back(std::move(path));
  }
  PathData frame;
  frame.move_to(0, 0);
  frame.line_to(w, 0);
  frame.line_to(w, h);
  frame.line_to(0, h);
  frame.close();
  SvgElement border{"path", {}, {}};
  // Without the zero opacity SVG's default black fill would hide the chart beneath. Being drawn
  // last, the frame also covers the area's stroke along the right and bottom edges.
  border.set("d", frame.text()).set("stroke", colors.black).set("stroke-width", "2").set("fill-opacity", "0");
  svg.children.push_back(std::move(border));
  return svg;
}

}  // namespace dalk::display::charts
