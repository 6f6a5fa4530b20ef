#include "dalk/display/ui/charts.hpp"

#include "dalk/display/ui/globals.hpp"

#include <QColor>
#include <gtest/gtest.h>

namespace dalk::display::ui {
namespace {

using charts::SvgElement;

QColor at(const QImage& image, int x, int y) { return image.pixelColor(x, y); }
bool is(const QColor& c, QRgb rgb, int alpha = 255) {
  return c.alpha() == alpha && (alpha == 0 || (c.rgb() & 0xFFFFFF) == (rgb & 0xFFFFFF));
}

// A horizontal opaque line of stroke width 3 centred on y = 10 over 40 x 20:
// rows 9 and 10 are fully covered, rows 8 and 11 only half.
SvgElement blue_line() {
  SvgElement doc = charts::chart_document(40, 20);
  charts::PathData d;
  d.move_to(0, 10);
  d.line_to(40, 10);
  SvgElement path{"path", {}, {}};
  path.set("d", d.text()).set("stroke", "#0000FF").set("stroke-width", "3").set("fill", "none");
  doc.children.push_back(path);
  return doc;
}

QImage filled(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGBA8888_Premultiplied);
  image.fill(colour);
  return image;
}

TEST(ChartRender, SizesFormatsAndFailures) {
  const auto colors = charts::default_chart_colors();
  const QImage grid = render_chart(charts::build_chart_grid_svg(317, 238, true, true, colors.grid_gray), 317, 238);
  ASSERT_FALSE(grid.isNull());
  EXPECT_EQ(grid.size(), QSize(317, 238));
  EXPECT_EQ(grid.format(), QImage::Format_ARGB32_Premultiplied);
  EXPECT_TRUE(is(at(grid, 1, 236), 0x393939));  // a dash of the baseline
  EXPECT_TRUE(is(at(grid, 5, 236), 0, 0));        // its gap
  EXPECT_TRUE(is(at(grid, 100, 120), 0, 0));      // between the lines

  EXPECT_TRUE(render_chart(charts::chart_document(0, 238), 0, 238).isNull());
  EXPECT_FALSE(render_svg_to_image("<svg", 10, 10));
  EXPECT_FALSE(render_svg_to_image("not svg at all", 10, 10));
  EXPECT_FALSE(render_chart_document(charts::chart_document(0, 0), filled(1, 1, Qt::red), 0, 0));
}

TEST(ChartRender, PaletteColoursAsText) {
  ColorPalette palette(nullptr);
  EXPECT_EQ(chart_colors(palette).purple, "#6B50FF");
  palette.set_violet_500(QColor(255, 0, 0, 40));
  palette.set_black(QColor(0x12, 0xab, 0xcd));
  const auto colors = chart_colors(palette);
  EXPECT_EQ(colors.purple, "#FF0000");
  EXPECT_EQ(colors.black, "#12ABCD");
  EXPECT_EQ(colors.green, "#34C06A");
  EXPECT_EQ(colors.grid_gray, "#393939");
}

TEST(ChartRender, OverlayKeepsOnlyFullyCoveredPixels) {
  auto drawn = render_chart_document(blue_line(), filled(40, 20, Qt::red), 40, 20);
  ASSERT_TRUE(drawn);
  ASSERT_EQ(drawn->size(), QSize(40, 20));
  for (int x : {0, 5, 20, 39}) {
    EXPECT_TRUE(is(at(*drawn, x, 9), 0x0000FF)) << x;
    EXPECT_TRUE(is(at(*drawn, x, 10), 0x0000FF)) << x;
    // The antialiased edges keep the old picture, and so does the rest.
    EXPECT_TRUE(is(at(*drawn, x, 8), 0xFF0000)) << x;
    EXPECT_TRUE(is(at(*drawn, x, 11), 0xFF0000)) << x;
    EXPECT_TRUE(is(at(*drawn, x, 0), 0xFF0000)) << x;
    EXPECT_TRUE(is(at(*drawn, x, 19), 0xFF0000)) << x;
  }
  // Drawn alone, the edge rows are partly covered: the overlay dropped them.
  const QImage alone = render_chart(blue_line(), 40, 20);
  EXPECT_GT(at(alone, 5, 8).alpha(), 0);
  EXPECT_LT(at(alone, 5, 8).alpha(), 255);
}

TEST(ChartRender, OverlayOnSmallerBackgroundStaysInBounds) {
  // Only the first 5 rows have a background pixel.
  auto drawn = render_chart_document(blue_line(), filled(40, 5, Qt::red), 40, 20);
  ASSERT_TRUE(drawn);
  EXPECT_TRUE(is(at(*drawn, 3, 2), 0xFF0000));
  EXPECT_TRUE(is(at(*drawn, 3, 9), 0x0000FF));
  EXPECT_TRUE(is(at(*drawn, 3, 11), 0, 0));
  EXPECT_TRUE(is(at(*drawn, 3, 18), 0, 0));
  // A null background: only the covered pixels remain.
  auto bare = render_chart_document(blue_line(), QImage(), 40, 20);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(is(at(*bare, 3, 10), 0x0000FF));
  EXPECT_TRUE(is(at(*bare, 3, 8), 0, 0));
}

TEST(ChartRender, WorkerSeriesOverHashratePicture) {
  const auto colors = charts::default_chart_colors();
  std::vector<HashrateSlot> hashrate;
  std::vector<WorkerSlot> workers;
  for (int i = 0; i < 24; ++i) {
    hashrate.push_back({{}, 100.0 + 40 * (i % 5)});
    workers.push_back({{}, static_cast<std::uint32_t>(3 + i % 4)});
  }
  const QImage under = render_pool_hashrate_chart(hashrate, 488, 160, true, colors);
  ASSERT_EQ(under.size(), QSize(488, 136));
  const QImage over = render_pool_workers_chart(workers, 488, 160, under, colors);
  ASSERT_EQ(over.size(), QSize(488, 136));

  const QColor blue(0xA9C7FF);
  int purple_kept = 0;
  int blue_opaque = 0;
  for (int y = 0; y < over.height(); ++y) {
    for (int x = 0; x < over.width(); ++x) {
      const QColor o = at(over, x, y);
      const QColor u = at(under, x, y);
      // Each pixel is either the hashrate picture's or the opaque series colour.
      if (o != u) {
        ASSERT_TRUE(is(o, blue.rgb())) << x << "," << y;
        ++blue_opaque;
      }
      if (o == u && is(u, 0x6B50FF)) ++purple_kept;
    }
  }
  EXPECT_GT(blue_opaque, 488);  // a 3-pixel line has at least one full row
  EXPECT_GT(purple_kept, 100);
  // The worker series stays in the lower half.
  for (int x = 0; x < over.width(); ++x) {
    for (int y = 0; y < 136 / 2 - 3; ++y) ASSERT_FALSE(is(at(over, x, y), blue.rgb())) << x << "," << y;
  }

  // Without a hashrate picture: a fresh grid with the series.
  const QImage fresh = render_pool_workers_chart(workers, 488, 160, QImage(), colors);
  EXPECT_TRUE(is(at(fresh, 200, 2), 0x393939) || is(at(fresh, 201, 2), 0x393939));
  EXPECT_EQ(fresh.size(), QSize(488, 136));
}

TEST(ChartRender, TickerAndSeriesColours) {
  const auto colors = charts::default_chart_colors();
  const std::vector<double> rising{100, 150, 120};
  const QImage ticker = render_ticker_chart(rising, 317, 238, colors);
  ASSERT_EQ(ticker.size(), QSize(317, 238));
  EXPECT_TRUE(is(at(ticker, 158, 200), 0x061912));  // the area's fill
  EXPECT_TRUE(is(at(ticker, 0, 100), 0x000000));    // the frame
  EXPECT_TRUE(is(at(ticker, 20, 20), 0, 0));        // above the line
  EXPECT_TRUE(render_ticker_chart({}, 317, 238, colors).isNull());

  auto has_colour = [](const QImage& image, QRgb rgb) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (is(image.pixelColor(x, y), rgb)) return true;
    return false;
  };
  const std::vector<double> up{60000, 61000, 65000};
  const std::vector<double> flat{60000, 62000, 60000};
  const QImage green = render_series_chart(up, 605, 70, colors);
  EXPECT_TRUE(has_colour(green, 0x34C06A));
  EXPECT_FALSE(has_colour(green, 0xF95355));
  const QImage red = render_series_chart(flat, 605, 70, colors);
  EXPECT_TRUE(has_colour(red, 0xF95355));
  EXPECT_FALSE(has_colour(red, 0x34C06A));
}

}  // namespace
}  // namespace dalk::display::ui
