// Draws every chart picture the display makes (ticker, blockchain data and
// pool charts in every size and style, the worker series over its hashrate
// picture and on a fresh grid) onto one PNG sheet, each with its caption
// and size, on the screen's black background.
//
//   dalk-display-chart-sheet --out sheet.png

#include "dalk/display/ui/charts.hpp"
#include "dalk/display/ui_platform.hpp"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace dalk::display;

// One cell of the sheet. The image may be null, in which case sheet_of still gives it a caption
// and a small empty box.
struct Tile {
  std::string caption;
  QImage image;
};

// Adds a sine to a straight line, so the series has local swings as well as an overall direction.
// For (60, 60000, 900, 80) the first value is 60000; at i = 59 the line has reached 60000 + 80 *
// 59 = 64720 and the sine adds about 889, so it ends near 65609.
std::vector<double> wave(int n, double base, double amplitude, double trend) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(base + amplitude * std::sin(i * 0.45) + trend * i);
  return v;
}

// Tiles appear on the sheet in the order they are pushed here, because sheet_of packs them without
// sorting. The result is 24 tiles: 8 ticker, 4 blockchain, 6 hashrate, 4 workers over hashrate,
// and 2 special cases.
std::vector<Tile> all_charts() {
  const auto colors = charts::default_chart_colors();
  std::vector<Tile> tiles;
  const std::vector<double> up = wave(60, 60000, 900, 80);
  // Ends near 65000 - 80 * 59 + 889 = 61169, below its first value, which is what makes it the
  // falling series.
  const std::vector<double> down = wave(60, 65000, 900, -80);
  const std::pair<const char*, QSize> ticker_sizes[] = {
      {"small", {317, 238}}, {"medium", {638, 238}}, {"large", {638, 480}}, {"full", {1280, 480}}};
  for (const auto& [name, size] : ticker_sizes) {
    for (bool rising : {true, false}) {
      tiles.push_back({std::string("ticker ") + name + (rising ? " rising" : " falling"),
                       ui::render_ticker_chart(rising ? up : down, size.width(), size.height(), colors)});
    }
  }
  const std::pair<const char*, QSize> blockchain_sizes[] = {{"large", {605, 70}}, {"full", {375, 95}}};
  for (const auto& [name, size] : blockchain_sizes) {
    for (bool rising : {true, false}) {
      tiles.push_back({std::string("blockchain ") + name + (rising ? " rising" : " falling"),
                       ui::render_series_chart(rising ? up : down, size.width(), size.height(), colors)});
    }
  }

  std::vector<HashrateSlot> hashrate;
  std::vector<WorkerSlot> workers;
  // The slot times are left at their defaults, so slots differ in their value and their place in
  // the vector, not in time.
  for (double v : wave(48, 140, 35, 0.6)) hashrate.push_back({{}, v});
  // Integer division gives steps of six slots that cycle through 5, 6 and 7: slots 0 to 5 hold 5,
  // slots 6 to 11 hold 6, and slot 18 is back at 5.
  for (int i = 0; i < 48; ++i) workers.push_back({{}, static_cast<std::uint32_t>(5 + (i / 6) % 3)});
  struct Variant {
    const char* name;
    QSize box;
    bool three_divisions;
    // Whether this size also gets a workers tile; not to be confused with the vector of worker
    // slots above.
    bool workers;
  };
  const Variant variants[] = {{"big chart small", {306, 132}, false, false},
                              {"big chart medium", {488, 160}, true, true},
                              {"big chart large", {488, 345}, true, true},
                              {"big chart full", {1054, 370}, true, true},
                              {"overview large", {608, 121}, false, false},
                              {"overview full", {927, 214}, true, true}};
  for (const Variant& v : variants) {
    // Kept in a variable because it serves twice: as a tile of its own and as the picture the
    // workers chart is drawn over. It must therefore be rendered first, with the same box.
    const QImage under =
        ui::render_pool_hashrate_chart(hashrate, v.box.width(), v.box.height(), v.three_divisions, colors);
    tiles.push_back({std::string("pool hashrate ") + v.name, under});
    if (v.workers) {
      tiles.push_back({std::string("pool workers ") + v.name,
                       ui::render_pool_workers_chart(workers, v.box.width(), v.box.height(), under, colors)});
    }
  }
  // The null QImage stands for a hashrate picture that has not been drawn yet, so this covers the
  // chart without one under it.
  tiles.push_back({"pool workers before any hashrate (big chart medium)",
                   ui::render_pool_workers_chart(workers, 488, 160, QImage(), colors)});
  tiles.push_back({"pool hashrate, empty history (big chart medium)",
                   ui::render_pool_hashrate_chart({}, 488, 160, true, colors)});
  return tiles;
}

// Works in two passes: the first places the tiles and finds the total height, the second paints.
// The sheet cannot be allocated before the last row is known.
QImage sheet_of(const std::vector<Tile>& tiles) {
  constexpr int kWidth = 2600;
  constexpr int kGap = 16;
  constexpr int kCaption = 22;
  // Row packing, left to right.
  struct Placed {
    // Points into the caller's vector, which has to stay unchanged until painting is done.
    const Tile* tile;
    QPoint at;
  };
  std::vector<Placed> placed;
  int x = kGap, y = kGap, row_height = 0;
  for (const Tile& t : tiles) {
    const QSize size = t.image.isNull() ? QSize(200, 20) : t.image.size();
    // The x > kGap test keeps the first tile of a row in place even if it is too wide, so no empty
    // row arises. The first large ticker chart wraps: x is 2076 by then, and 2076 + 638 + 16 =
    // 2730 exceeds 2600.
    if (x + size.width() + kGap > kWidth && x > kGap) {
      x = kGap;
      y += row_height + kCaption + kGap;
      row_height = 0;
    }
    placed.push_back({&t, QPoint(x, y)});
    // Narrow pictures still take 360 px, which leaves their captions room before the next tile.
    x += std::max(size.width(), 360) + kGap;
    // Counts picture height alone; the caption strip is added once per row, when y advances and in
    // the final sheet height.
    row_height = std::max(row_height, size.height());
  }
  QImage sheet(kWidth, y + row_height + kCaption + kGap, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0x26, 0x26, 0x26));
  QPainter painter(&sheet);
  QFont font;
  font.setPixelSize(14);
  painter.setFont(font);
  for (const Placed& p : placed) {
    const QImage& image = p.tile->image;
    const QString caption = QString::fromStdString(p.tile->caption) +
                            QStringLiteral("  %1 x %2").arg(image.width()).arg(image.height());
    painter.setPen(Qt::white);
    painter.drawText(p.at + QPoint(0, 15), caption);
    // Must use the same fallback size for a null image as the placing pass, or the box would not
    // match the space kept for it.
    const QRect area(p.at + QPoint(0, kCaption), image.isNull() ? QSize(200, 20) : image.size());
    painter.fillRect(area, Qt::black);
    if (!image.isNull()) painter.drawImage(area.topLeft(), image);
  }
  return sheet;
}

}  // namespace

int main(int argc, char** argv) {
  const char* out = nullptr;
  // Stops one short of the end so that argv[i + 1] exists. A trailing --out without a value leaves
  // out null and leads to the usage text.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
  }
  if (out == nullptr) {
    std::fputs("usage: dalk-display-chart-sheet --out FILE.png\n", stderr);
    return 2;
  }
  // Comes before any chart or text is drawn, since Qt needs its application object for fonts. A
  // usage error has already returned by then.
  UiPlatform platform(argc, argv);
  const QImage sheet = sheet_of(all_charts());
  if (!sheet.save(QString::fromLocal8Bit(out), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", out);
    return 1;
  }
  return 0;
}
