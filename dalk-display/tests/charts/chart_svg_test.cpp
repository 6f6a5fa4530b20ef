/*
 * Checks the SVG element trees that the chart builders return, before anything is rendered. A test
 * builds a document or path, reads its "d" text back into points, and compares coordinates,
 * colours and dash attributes with values worked out by hand. Since the path text is parsed rather
 * than compared as a string, number formatting matters in just a few checks.
 */
#include "dalk/display/charts/chart_svg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace dalk::display::charts {
namespace {

struct Point {
  char command;
  double x;
  double y;
};

// Splits on white space, so it relies on the builders putting spaces between commands and numbers,
// as in "M 0 0 L 317 0". Z has no numbers and must skip the two reads, which would otherwise fail
// and end the loop. A path without "d" gives an empty list.
std::vector<Point> points_of(const SvgElement& path) {
  std::vector<Point> out;
  const std::string* d = path.attribute("d");
  if (d == nullptr) return out;
  std::istringstream in(*d);
  std::string command;
  while (in >> command) {
    if (command == "Z") {
      out.push_back({'Z', 0, 0});
      continue;
    }
    Point p{command[0], 0, 0};
    in >> p.x >> p.y;
    out.push_back(p);
  }
  return out;
}

std::vector<double> ys_of(const SvgElement& path) {
  std::vector<double> ys;
  for (const Point& p : points_of(path)) ys.push_back(p.y);
  return ys;
}

TEST(ChartSvg, DocumentRootAndText) {
  SvgElement doc = chart_document(317, 238);
  EXPECT_EQ(write_svg(doc),
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="317" height="238" viewBox="0 0 317 238"/>)");
  doc.children.push_back(empty_path());
  doc.children.back().set("stroke", "a\"<&>");
  EXPECT_NE(write_svg(doc).find(R"(<path stroke="a&quot;&lt;&amp;&gt;"/></svg>)"), std::string::npos);
}

TEST(ChartSvg, GridLinesAtHalfOrThirds) {
  struct Case {
    bool thirds;
    bool dashed_base;
    std::vector<double> ys;
  };
  // For height 238 the base line is at 238 - 2 = 236, the top line at 2 and the middle at 119.
  // Thirds fall on the whole numbers 79 and 158, although 238 / 3 is 79.33.
  for (const Case& c : {Case{false, false, {236, 2, 119}}, Case{true, true, {236, 2, 79, 158}}}) {
    SvgElement doc = build_chart_grid_svg(317, 238, c.thirds, c.dashed_base, "#393939");
    ASSERT_EQ(doc.children.size(), c.ys.size());
    for (std::size_t i = 0; i < c.ys.size(); ++i) {
      const SvgElement& line = doc.children[i];
      auto pts = points_of(line);
      ASSERT_EQ(pts.size(), 2u);
      EXPECT_EQ(pts[0].command, 'M');
      EXPECT_EQ(pts[0].x, 0);
      EXPECT_EQ(pts[1].x, 317);
      EXPECT_EQ(pts[0].y, c.ys[i]);
      EXPECT_EQ(pts[1].y, c.ys[i]);
      EXPECT_EQ(*line.attribute("stroke"), "#393939");
      EXPECT_EQ(*line.attribute("stroke-width"), "2");
      EXPECT_EQ(line.attribute("fill"), nullptr);
      // The base line comes first, and its dashes depend on the flag; the lines after it are
      // dashed in both cases.
      const bool dashed = i > 0 || c.dashed_base;
      EXPECT_EQ(line.attribute("stroke-dasharray") != nullptr, dashed) << i;
      if (dashed) EXPECT_EQ(*line.attribute("stroke-dasharray"), "4,4");
    }
  }
}

TEST(ChartSvg, SeriesPathScaling) {
  const std::vector<double> ten_twenty{10, 20};
  auto plain = build_series_path(ten_twenty, 100, std::nullopt, 110, "#6B50FF", false, false);
  ASSERT_TRUE(plain);
  auto pts = points_of(*plain);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].command, 'M');
  EXPECT_DOUBLE_EQ(pts[0].x, 0);
  EXPECT_NEAR(pts[0].y, 105, 1e-9);
  EXPECT_EQ(pts[1].command, 'L');
  EXPECT_DOUBLE_EQ(pts[1].x, 100);
  // Values run between y = 5 and y = 105. The lowest value, 10, sits on the base at 105, and the
  // highest fills 20/21 of the 100 units, so y is about 9.76.
  EXPECT_NEAR(pts[1].y, 5 + 100.0 / 21, 1e-9);  // axis top 21
  EXPECT_EQ(*plain->attribute("fill"), "none");
  EXPECT_EQ(*plain->attribute("stroke"), "#6B50FF");
  EXPECT_EQ(*plain->attribute("stroke-width"), "3");

  auto half = build_series_path(ten_twenty, 100, 0.5, 110, "#A9C7FF", true, true);
  ASSERT_TRUE(half);
  // Here values count from zero and the factor 0.5 halves the height: 105 - 50 * 10/30 = 88.33 and
  // 105 - 50 * 20/30 = 71.67.
  auto ys = ys_of(*half);
  EXPECT_NEAR(ys[0], 88.3333, 1e-3);  // axis top 30
  EXPECT_NEAR(ys[1], 71.6667, 1e-3);

  EXPECT_DOUBLE_EQ(series_axis_top(20, false), 21);
  EXPECT_DOUBLE_EQ(series_axis_top(20, true), 30);
  EXPECT_DOUBLE_EQ(series_axis_top(0, true), 3);
}

TEST(ChartSvg, SeriesPathEdgeCases) {
  const std::vector<double> zeros{0, 0, 0};
  for (double y : ys_of(*build_series_path(zeros, 90, std::nullopt, 70, "c", false, false))) EXPECT_EQ(y, 65);
  // A negative maximum is drawn like a maximum of zero: on the base line.
  const std::vector<double> negative{-5, -2, -9};
  for (double y : ys_of(*build_series_path(negative, 90, std::nullopt, 70, "c", true, false))) EXPECT_EQ(y, 65);

  const std::vector<double> one{7};
  auto single = build_series_path(one, 90, std::nullopt, 70, "c", false, false);
  ASSERT_TRUE(single);
  ASSERT_EQ(points_of(*single).size(), 1u);
  EXPECT_EQ(points_of(*single)[0].command, 'M');

  EXPECT_FALSE(build_series_path(one, 90, 1.5, 70, "c", false, false));
  EXPECT_FALSE(build_series_path(one, 90, -0.1, 70, "c", false, false));
  // NaN needs its own case because it fails both "below 0" and "above 1" comparisons. The bounds 0
  // and 1 themselves are accepted.
  EXPECT_FALSE(build_series_path(one, 90, std::nan(""), 70, "c", false, false));
  EXPECT_FALSE(build_series_path({}, 90, std::nullopt, 70, "c", false, false));
  EXPECT_TRUE(build_series_path(one, 90, 0.0, 70, "c", false, false));
  EXPECT_TRUE(build_series_path(one, 90, 1.0, 70, "c", false, false));

  // Equal steps between the points, in list order.
  const std::vector<double> four{1, 2, 3, 4};
  auto pts = points_of(*build_series_path(four, 300, std::nullopt, 70, "c", false, false));
  ASSERT_EQ(pts.size(), 4u);
  EXPECT_DOUBLE_EQ(pts[1].x, 100);
  EXPECT_DOUBLE_EQ(pts[2].x, 200);
  EXPECT_DOUBLE_EQ(pts[3].x, 300);
}

TEST(ChartSvg, TickerDocument) {
  const ChartColors colors = default_chart_colors();
  struct Case {
    std::vector<double> prices;
    std::vector<Point> area;  // before the two closing corners
    const char* line;
    const char* fill;
  };
  // Prices are stretched over the full height: 120 between 100 and 150 gives 238 * 30/50 = 142.8.
  // The colour compares the last price with the first, and equality counts as rising. A series
  // without spread lies on the top edge.
  const std::vector<Case> cases{
      {{100, 150, 120}, {{'M', 0, 238}, {'L', 158.5, 0}, {'L', 317, 142.8}}, "#13A454", "#061912"},
      {{150, 100}, {{'M', 0, 0}, {'L', 317, 238}}, "#F95355", "#2B0B0B"},
      {{100, 120, 100}, {{'M', 0, 238}, {'L', 158.5, 0}, {'L', 317, 238}}, "#13A454", "#061912"},
      {{5, 5, 5}, {{'M', 0, 0}, {'L', 158.5, 0}, {'L', 317, 0}}, "#13A454", "#061912"},
      {{42}, {{'M', 0, 0}}, "#13A454", "#061912"},
  };
  for (const Case& c : cases) {
    SvgElement doc = build_ticker_chart_svg(c.prices, 317, 238, colors);
    ASSERT_EQ(doc.children.size(), 2u);
    const SvgElement& area = doc.children[0];
    auto pts = points_of(area);
    // The two extra points are the bottom corners that close the area. A Z would count as a point
    // too, so this also shows that the area has none.
    ASSERT_EQ(pts.size(), c.area.size() + 2);
    for (std::size_t i = 0; i < c.area.size(); ++i) {
      EXPECT_EQ(pts[i].command, c.area[i].command);
      EXPECT_NEAR(pts[i].x, c.area[i].x, 1e-9);
      EXPECT_NEAR(pts[i].y, c.area[i].y, 1e-9) << i;
    }
    EXPECT_EQ(pts[pts.size() - 2].x, 317);
    EXPECT_EQ(pts[pts.size() - 2].y, 238);
    EXPECT_EQ(pts.back().x, 0);
    EXPECT_EQ(pts.back().y, 238);
    EXPECT_EQ(*area.attribute("stroke"), c.line);
    EXPECT_EQ(*area.attribute("fill"), c.fill);
    EXPECT_EQ(*area.attribute("stroke-width"), "2");

    // The frame comes second, so it is painted over the area's stroke at the edges, while its zero
    // fill opacity leaves the area visible.
    const SvgElement& frame = doc.children[1];
    EXPECT_EQ(*frame.attribute("d"), "M 0 0 L 317 0 L 317 238 L 0 238 Z");
    EXPECT_EQ(*frame.attribute("stroke"), "#000000");
    EXPECT_EQ(*frame.attribute("fill-opacity"), "0");
  }
}

}  // namespace
}  // namespace dalk::display::charts
