// The pool widget's big-chart style at its four sizes: the container, and
// per size where the header, values, scales, chart picture and payout
// markers land for the figures of one pool cycle.

#include "scene_fixture.hpp"

#include "dalk/display/pool_data.hpp"
#include "dalk/time/timezone.hpp"

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QUrl>

#include <cctz/civil_time.h>

namespace dalk::display::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kPool = 3;
constexpr std::uint8_t kBigChart = 1;
const Separators kComma = separators_for(std::uint8_t{1});

// Counts hours from a fixed UTC midnight, so labels and marker positions do not depend on when the
// test runs. Values above 23 run into the next day: at(24) is the end of the charted window and
// at(36) lies half a window beyond it.
UtcTime at(int hour) {
  std::chrono::system_clock::time_point t;
  cctz::parse("%Y-%m-%dT%H:%M:%S", "2026-12-16T00:00:00", cctz::utc_time_zone(), &t);
  return t + std::chrono::hours(hour);
}

// Shows one pool widget "p" in scene "s", feeds it through the controller and measures the
// resulting items. Expected rectangles are built from the implicit sizes of the real texts plus
// fixed paddings, so the tests hold for whatever font the window uses.
class PoolBigChartTest : public SceneTest {
 protected:
  // The style is set on the record before the scene is handed over, so the widget is built in that
  // style from the start. Sizes run from 0 (small) to 3 (full).
  void show(std::uint8_t size, std::uint8_t style = kBigChart) {
    WidgetRecord pool = widget("p", kPool, size);
    pool.pool_style = style;
    controller().set_scenes({scene("s", {pool})});
    settle();
  }

  // One cycle of the pool task: 1.2 PH/s with a scale up to 1.5 PH/s, 12
  // active workers over a scale up to 12, a 24 h window from midnight UTC,
  // and completed payouts at 0 %, 50 % (lightning) and 100 % of it.
  void post_cycle() {
    controller().update_pool_widget_settings("s", "p", "main");
    // The figure is in TH/s; from the thousands it is shown in PH/s, so 1234.5 reads "1.2" with
    // the unit in a separate label.
    controller().update_pool_hashrate("s", "p", kComma, CurrentUserHashrate{1234.5f});
    controller().update_pool_workers("s", "p", CurrentUserWorkerStats{12, 1, 2}, kComma);
    UserHashrateHistory hashrate{{}, at(0), at(24)};
    // The slots repeat 1200, 1250 and 1300 TH/s. The peak of 1.3 PH/s lies under a scale whose
    // labels read 1.5, 1.0 and 0.5.
    for (int i = 0; i < 24; ++i) hashrate.slots.push_back({at(i), 1200.0 + 50 * (i % 3)});
    UserWorkerHistory workers;
    for (int i = 0; i < 24; ++i) workers.slots.push_back({at(i), 5});
    // Etc/GMT has no offset, so the time labels equal the hours given to at(): at(6) is labelled
    // 06:00.
    controller().update_pool_hashrate_history("s", "p", *time::Timezone::from_name("Etc/GMT"), true, 0,
                                              std::move(hashrate), kComma);
    controller().update_pool_worker_history("s", "p", std::move(workers), kComma);
    // Four payouts for three markers: the failed one at 06:00 is there to show that it gets none.
    RecentUserPayouts payouts{{Payout{at(0), 0.1f, PayoutStatus::Completed, PayoutType::Onchain},
                               Payout{at(12), 0.2f, PayoutStatus::Completed, PayoutType::Lightning},
                               Payout{at(24), 0.3f, PayoutStatus::Completed, PayoutType::Onchain},
                               Payout{at(6), 0.4f, PayoutStatus::Failed, PayoutType::Onchain}},
                              at(0), at(24)};
    controller().update_pool_payouts("s", "p", std::move(payouts));
    settle();
  }

  QQuickItem* container() { return one("PoolBigChartWidget"); }
  // Maps an item into the container's coordinates, the frame of reference for nearly all expected
  // rectangles. A missing item or container gives an empty rectangle, so the comparison fails
  // instead of the test crashing.
  QRectF in_face(QQuickItem* item) {
    QQuickItem* face = container();
    if (!item || !face) return {};
    return item->mapRectToItem(face, QRectF(0, 0, item->width(), item->height()));
  }
  QRectF in_scene(QQuickItem* item) {
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  }
  // A missing item yields -1 instead of a null access, so the sums built on it miss their targets
  // and the test fails.
  static double implicit_height(QQuickItem* item) { return item ? item->implicitHeight() : -1; }
  static double implicit_width(QQuickItem* item) { return item ? item->implicitWidth() : -1; }
  // Height of one line of 24 px text in the window's font.
  double line24() { return implicit_height(one("hashrate_label")); }
  // The widest label sets the natural width of its scale column. With no labels the result is 0.
  double widest(const char* name) {
    double width = 0;
    for (QQuickItem* label : all(name)) width = std::max(width, implicit_width(label));
    return width;
  }
  // Texts come in the order in which all() finds the items; the scale tests expect that to be from
  // top to bottom, and the time axis from left to right.
  QStringList texts(const char* name) {
    QStringList found;
    for (QQuickItem* label : all(name)) found << text(label);
    return found;
  }
  // Compares position and size with a tolerance, because spare space split in three or a centred
  // picture seldom lands on whole pixels.
  static bool near(QRectF a, QRectF b) {
    return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01 && std::abs(a.width() - b.width()) < 0.01 &&
           std::abs(a.height() - b.height()) < 0.01;
  }
  struct Placed {
    const char* name;
    QRectF rect;
  };
  // Each named item's rectangle in the container, to a hundredth of a pixel.
  void expect_placed(std::initializer_list<Placed> table, const char* context = "") {
    // Looked up inside the widget: other screens may use the same names.
    for (const Placed& p : table) EXPECT_PRED2(near, in_face(one(p.name, container())), p.rect) << context << " " << p.name;
  }
  // The item has to exist here: unlike the rectangle helpers, these two read its property straight
  // away.
  static QColor color(QQuickItem* item) { return item->property("color").value<QColor>(); }
  static int weight(QQuickItem* item) { return item->property("font").value<QFont>().weight(); }

  // Each scale label of a column has one line and ends `inset` before the
  // column's right edge. The column has `places` evenly spread places, the
  // first at its top, the last ending at its bottom; label i is at place i.
  void expect_spread(const char* label_name, QQuickItem* column, double inset, std::size_t places) {
    const auto labels = all(label_name);
    // There may be fewer labels than places: the hashrate scale has three labels in four places,
    // its zero place at the bottom staying empty. A failed assertion leaves only this helper, and
    // the calling test goes on.
    ASSERT_GT(labels.size(), 1u) << label_name;
    const QRectF box = in_face(column);
    const double h = labels.front()->height();
    EXPECT_EQ(h, labels.front()->implicitHeight());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      const QRectF r = in_face(labels[i]);
      // The first label starts at the top and the step is the column height less one label,
      // divided by places - 1. For a 370 px column, 24 px labels and 4 places that is 346 / 3,
      // about 115.3 px, so place 3 starts at 346 and ends at 370. places has to be at least 2.
      EXPECT_NEAR(r.top(), box.top() + (box.height() - h) * i / (places - 1), 0.01) << label_name << " " << i;
      EXPECT_NEAR(r.right(), box.right() - inset, 0.01) << label_name << " " << i;
      EXPECT_EQ(labels[i]->property("horizontalAlignment").toInt(), Qt::AlignRight) << label_name;
    }
  }
};

TEST_F(PoolBigChartTest, TheContainerIsTheSlotAndHoldsTheVariantOfItsSize) {
  const char* variants[] = {"PoolBigChartSmall", "PoolBigChartMedium", "PoolBigChartLarge", "PoolBigChartFull"};
  const QSizeF sizes[] = {{317, 238}, {638, 238}, {638, 480}, {1280, 480}};
  // Small comes first and again last, so going back from the full size is covered as well as
  // growing.
  for (std::uint8_t size : {0, 1, 2, 3, 0}) {
    show(size);
    QQuickItem* face = container();
    ASSERT_NE(face, nullptr) << int(size);
    // Compared in scene coordinates, since the slot lies outside the container.
    EXPECT_EQ(in_scene(face), in_scene(one("widget_slot"))) << int(size);
    EXPECT_EQ(in_scene(face).size(), sizes[size]);
    EXPECT_EQ(color(face), QColor(Qt::black));
    for (std::uint8_t other = 0; other < 4; ++other) {
      QQuickItem* variant = one(variants[other]);
      // Exactly the variant of the current size may exist; one left over from the previous size
      // would fail here.
      EXPECT_EQ(variant != nullptr, other == size) << int(size) << " " << variants[other];
      if (variant) EXPECT_EQ(in_face(variant), QRectF(QPointF(0, 0), sizes[size]));
    }
  }
}

TEST_F(PoolBigChartTest, OnlyTheBigChartStyleShowsTheContainer) {
  show(2, 0);
  EXPECT_EQ(container(), nullptr);
  show(2, 2);  // any style but the overview
  EXPECT_NE(container(), nullptr);
}

TEST_F(PoolBigChartTest, NewFiguresReachTheShownVariantWithoutRebuildingIt) {
  show(3);
  QQuickItem* before = one("PoolBigChartFull");
  ASSERT_NE(before, nullptr);
  // Before any data the value is empty, which differs from the "--" that a failed fetch shows.
  EXPECT_EQ(text(one("hashrate_value")), "");
  post_cycle();
  // The same item pointer before and after shows that new figures update the variant in place. The
  // old pointer is only compared, so this holds even if the item were gone.
  EXPECT_EQ(one("PoolBigChartFull"), before);
  EXPECT_EQ(text(one("hashrate_value")), "1.2");
  // Below 1000 the figure stays in TH/s, so the unit inside the label has to change back along
  // with the value: 98.76 is rounded to 98.8.
  controller().update_pool_hashrate("s", "p", kComma, CurrentUserHashrate{98.76f});
  settle();
  EXPECT_EQ(one("PoolBigChartFull"), before);
  EXPECT_EQ(text(one("hashrate_value")), "98.8");
  EXPECT_EQ(text(one("hashrate_label")), "5m HR (TH/s):");
}

// A cycle whose fetches all failed shows no data, as a failed ticker or
// statistics fetch does: "--", no scales, no markers, a blank chart; the
// next cycle that gets answers shows them again.
TEST_F(PoolBigChartTest, FailedFetchesShowNoDataUntilTheServiceAnswersAgain) {
  show(3);
  // Real figures go in first, so the test proves that a failed cycle clears what was shown and
  // does not merely leave an empty widget empty.
  post_cycle();
  // An empty optional stands for a fetch that failed. Each of the five figures gets its own, since
  // each has its own update method.
  controller().update_pool_hashrate("s", "p", kComma, std::nullopt);
  controller().update_pool_workers("s", "p", std::nullopt, kComma);
  controller().update_pool_hashrate_history("s", "p", *time::Timezone::from_name("Etc/GMT"), true, 0, std::nullopt,
                                            kComma);
  controller().update_pool_worker_history("s", "p", std::nullopt, kComma);
  controller().update_pool_payouts("s", "p", std::nullopt);
  settle();
  EXPECT_EQ(text(one("hashrate_value")), "--");
  EXPECT_EQ(text(one("workers_label")), "Active Workers:");
  EXPECT_EQ(text(one("workers_value")), "--");
  for (const char* absent : {"PoolChartHashrateAxisLabel", "PoolChartWorkerAxisLabel", "PoolChartTimeAxisLabel",
                             "PoolChartPayoutMarker"}) {
    EXPECT_TRUE(all(absent).empty()) << absent;
  }
  // An implicit width of 0 means that the image item holds no picture.
  EXPECT_EQ(one("chart_image")->implicitWidth(), 0);

  post_cycle();
  EXPECT_EQ(text(one("hashrate_value")), "1.2");
  EXPECT_EQ(text(one("workers_value")), "12");
  EXPECT_EQ(all("PoolChartWorkerAxisLabel").size(), 4u);
  EXPECT_GT(one("chart_image")->implicitWidth(), 0);
}

// --- full -------------------------------------------------------------------

TEST_F(PoolBigChartTest, FullBeforeAnyDataShowsTheFixedTextsAndNoScales) {
  show(3);
  // The unit comes with the first hashrate; until then its brackets are empty.
  EXPECT_EQ(text(one("hashrate_label")), "5m HR ():");
  EXPECT_EQ(text(one("hashrate_value")), "");
  EXPECT_EQ(text(one("workers_label")), "Active Workers:");
  EXPECT_EQ(text(one("workers_value")), "");
  for (const char* absent : {"PoolChartHashrateAxisLabel", "PoolChartWorkerAxisLabel", "PoolChartTimeAxisLabel",
                             "PoolChartPayoutMarker"}) {
    EXPECT_TRUE(all(absent).empty()) << absent;
  }
  EXPECT_EQ(one("chart_image")->implicitWidth(), 0);
  // Without labels the time row takes no height, while the chart row keeps its 370 px.
  EXPECT_EQ(in_face(one("time_axis_row")).height(), 0);
  EXPECT_EQ(in_face(one("chart_row")).height(), 370);
}

TEST_F(PoolBigChartTest, FullPlacesStatsChartAndScales) {
  show(3);
  post_cycle();
  const double l = line24();
  // Stops here if the label is missing: line24() would then be -1 and every rectangle below would
  // be wrong for that one reason.
  ASSERT_GE(l, 24);
  QQuickItem* header = one("PoolWidgetHeader");
  ASSERT_NE(header, nullptr);
  // The header is one text line with 16 px above and 16 px below.
  EXPECT_NEAR(implicit_height(header), l + 32, 0.01);
  const double top = l + 32;
  // The stats run from left to right, each starting where the one before it ends: 16 px padding,
  // the header, 24 px, the label, 8 px, the value, and 24 px before the workers.
  const double hashrate_x = 16 + header->width() + 24;
  const double hashrate_w = implicit_width(one("hashrate_label")) + 8 + implicit_width(one("hashrate_value"));
  const double workers_x = hashrate_x + hashrate_w + 24;
  // The numbers have to add up to the 1280 x 480 face. Across, 120 + 1054 + 74 gives the 1248 px
  // between two paddings of 16. Down, the stats take l + 32 and the chart 370, which leaves 480 -
  // 370 - 32 - l, or 78 - l, for the time row.
  expect_placed({
      {"stats_row", {16, 0, 1248, top}},
      {"PoolWidgetHeader", {16, 0, header->width(), top}},
      {"hashrate_pair", {hashrate_x, 0, hashrate_w, top}},
      {"hashrate_label", {hashrate_x, 16, implicit_width(one("hashrate_label")), l + 16}},
      {"hashrate_value",
       {hashrate_x + implicit_width(one("hashrate_label")) + 8, 16, implicit_width(one("hashrate_value")), l + 16}},
      {"workers_label", {workers_x, 16, implicit_width(one("workers_label")), l + 16}},
      {"chart_row", {16, top, 1248, 370}},
      {"left_axis_column", {16, top, 120, 370}},
      {"chart_area", {136, top, 1054, 370}},
      {"right_axis_column", {1190, top, 74, 370}},
      {"time_axis_row", {16, top + 370, 1248, 78 - l}},
      // The picture at its own size, centred: 12 px free above and below.
      {"chart_image", {136, top + 12, 1054, 346}},
  });

  EXPECT_EQ(text(one("hashrate_label")), "5m HR (PH/s):");
  EXPECT_EQ(text(one("hashrate_value")), "1.2");
  EXPECT_EQ(text(one("workers_value")), "12");
  // A QColor built from a plain RGB number is opaque whatever its top byte holds, so these values
  // need no alpha.
  EXPECT_EQ(color(one("hashrate_value")), QColor(0x6b50ff));
  EXPECT_EQ(color(one("workers_value")), QColor(0x56d8e0));
  EXPECT_EQ(color(one("workers_label")), QColor(0xa8a8a8));
  EXPECT_EQ(weight(one("hashrate_value")), 700);
  EXPECT_EQ(weight(one("workers_label")), 400);

  EXPECT_EQ(texts("PoolChartHashrateAxisLabel"), QStringList({"1.5 PH/s", "1.0 PH/s", "0.5 PH/s"}));
  EXPECT_EQ(texts("PoolChartWorkerAxisLabel"), QStringList({"12", "8", "4", "0"}));
  EXPECT_EQ(texts("PoolChartTimeAxisLabel"), QStringList({"00:00", "06:00", "12:00", "18:00", "00:00"}));
  // The scale has four places, but the zero at the bottom has no hashrate label.
  expect_spread("PoolChartHashrateAxisLabel", one("left_axis_column"), 22, 4);
  expect_spread("PoolChartWorkerAxisLabel", one("right_axis_column"), 0, 4);
  // The 120 px column less the 22 px kept free before the chart.
  EXPECT_EQ(all("PoolChartHashrateAxisLabel").front()->width(), 98);

  // Time labels from the chart's left edge to its right edge, equal gaps,
  // as tall as the row.
  const auto times = all("PoolChartTimeAxisLabel");
  double widths = 0;
  for (QQuickItem* label : times) widths += label->width();
  // Five labels leave four gaps. If each were 60 px wide, the gap would be (1054 - 300) / 4 =
  // 188.5 px.
  const double gap = (1054 - widths) / (times.size() - 1);
  double x = 136;
  for (QQuickItem* label : times) {
    EXPECT_PRED2(near, in_face(label), QRectF(x, top + 370, implicit_width(label), 78 - l));
    x += label->width() + gap;
  }
}

TEST_F(PoolBigChartTest, FullMarksEachCompletedPayoutByPositionAndType) {
  show(3);
  post_cycle();
  const double chart_top = in_face(one("chart_area")).top();
  const auto markers = all("PoolChartPayoutMarker");
  // Asserted because the loop below indexes the three expected entries by marker.
  ASSERT_EQ(markers.size(), 3u);
  struct Expected {
    double x;
    // A marker's left edge, not its middle, stands at the payout's share of the window: 12 of 24
    // hours is half of 1054 px, so 136 + 527. The marker at 100 % therefore starts at the chart's
    // right edge.
    const char* icon;
  } expected[] = {{136, "payout_onchain_icon"}, {136 + 527, "payout_lightning_icon"}, {136 + 1054, "payout_onchain_icon"}};
  for (std::size_t i = 0; i < markers.size(); ++i) {
    EXPECT_PRED2(near, in_face(markers[i]), QRectF(expected[i].x, chart_top + 338.55, 36, 36)) << i;
    EXPECT_TRUE(markers[i]->property("source").toUrl().toString().contains(expected[i].icon)) << i;
  }
  // A payout after the window's end lies past the chart; nothing clamps it.
  RecentUserPayouts late{{Payout{at(36), 0.1f, PayoutStatus::Completed, PayoutType::Lightning}}, at(0), at(24)};
  controller().update_pool_payouts("s", "p", std::move(late));
  settle();
  ASSERT_EQ(all("PoolChartPayoutMarker").size(), 1u);
  // Hour 36 of a 24 hour window is 1.5 times the chart's width, and 1.5 x 1054 = 1581.
  EXPECT_NEAR(in_face(one("PoolChartPayoutMarker")).x(), 136 + 1581, 0.01);
}

TEST_F(PoolBigChartTest, FullKeepsWideHashrateLabelsOnScreen) {
  show(3);
  // Values in the low hundreds stay in TH/s and give the longest labels, such as "150.0 TH/s",
  // which may need more than the usual 98 px.
  UserHashrateHistory history{{{at(0), 150}, {at(1), 120}}, at(0), at(24)};
  controller().update_pool_hashrate_history("s", "p", *time::Timezone::from_name("Etc/GMT"), true, 0,
                                            std::move(history), kComma);
  settle();
  const auto labels = all("PoolChartHashrateAxisLabel");
  ASSERT_EQ(texts("PoolChartHashrateAxisLabel"), QStringList({"150.0 TH/s", "100.0 TH/s", "50.0 TH/s"}));
  for (QQuickItem* label : labels) {
    const QRectF r = in_face(label);
    // Wholly on screen; a label that fits ends 22 px before the chart.
    EXPECT_GE(r.left(), 0) << text(label).toStdString();
    // The label has to be at least as wide as its text, or the text would be cut although the item
    // itself is on screen.
    EXPECT_GE(r.width(), label->implicitWidth()) << text(label).toStdString();
    // The column starts at 16 and is 120 px wide, so 22 px before its end is 114. A wider label is
    // exempt, as it may have to move right to stay on screen.
    if (label->implicitWidth() <= 98) EXPECT_NEAR(r.right(), 114, 0.01) << text(label).toStdString();
  }
}

// --- large ------------------------------------------------------------------

TEST_F(PoolBigChartTest, LargeSharesSpareChartWidthAmongChartAndScales) {
  show(2);
  post_cycle();
  const double l = line24();
  QQuickItem* header = one("PoolWidgetHeader");
  ASSERT_NE(header, nullptr);
  const double a = implicit_height(header);
  const double left = widest("PoolLargeHashrateAxisLabel");
  const double right = widest("PoolLargeWorkerAxisLabel");
  // What the 606 px row has left after both scales and the 488 px picture is split evenly between
  // left scale, chart and right scale. With left = 36 and right = 26 that is (606 - 40 - 488 - 26)
  // / 3, about 17.3 px each.
  const double share = (606 - (left + 4) - 488 - right) / 3;
  // Without spare width the columns would have to shrink, and the rectangles below would not
  // apply.
  ASSERT_GT(share, 0);
  const double chart_row_y = 8 + a + l;
  const double hashrate_w = implicit_width(one("hashrate_label")) + 8 + implicit_width(one("hashrate_value"));
  // Each column is its natural width plus one share, so the right scale starts after two shares.
  // The picture keeps its own size and is centred, which puts it half a share into the chart area
  // and 12 px below its top (345 - 321 = 24).
  expect_placed({
      {"PoolWidgetHeader", {16, 8, 606, a}},
      {"stats_row", {16, 8 + a, 606, l}},
      {"hashrate_pair", {16, 8 + a, hashrate_w, l}},
      {"workers_label", {16 + hashrate_w + 16, 8 + a, implicit_width(one("workers_label")), l}},
      {"chart_row", {16, chart_row_y, 606, 366}},
      {"left_axis_column", {16, chart_row_y + 21, left + 4 + share, 345}},
      {"chart_area", {16 + left + 4 + share, chart_row_y + 21, 488 + share, 345}},
      {"right_axis_column", {16 + left + 4 + 488 + 2 * share, chart_row_y + 21, right + share, 345}},
      {"chart_image", {16 + left + 4 + share + share / 2, chart_row_y + 21 + 12, 488, 321}},
  });
  // The three columns together fill the row exactly: 16 + 606 = 622.
  EXPECT_NEAR(in_face(one("right_axis_column")).right(), 622, 0.01);
  // At this size the labels carry no unit; it stands in the hashrate label instead.
  EXPECT_EQ(texts("PoolLargeHashrateAxisLabel"), QStringList({"1.5", "1.0", "0.5"}));
  EXPECT_EQ(texts("PoolLargeWorkerAxisLabel"), QStringList({"12", "8", "4", "0"}));
  EXPECT_EQ(text(one("hashrate_label")), "5m HR (PH/s):");
  EXPECT_EQ(text(one("workers_value")), "12");
  expect_spread("PoolLargeHashrateAxisLabel", one("left_axis_column"), 4, 4);
  expect_spread("PoolLargeWorkerAxisLabel", one("right_axis_column"), 0, 4);
}

TEST_F(PoolBigChartTest, LargeWithoutScalesOrPictureGivesTheChartAreaTheRowWidth) {
  show(2);
  // Labels and values arrive, the chart does not: empty scales take no
  // width, the empty picture keeps its 345 px area.
  controller().update_pool_workers("s", "p", CurrentUserWorkerStats{7, 0, 0}, kComma);
  settle();
  EXPECT_EQ(in_face(one("left_axis_column")).width(), 0);
  EXPECT_EQ(in_face(one("right_axis_column")).width(), 0);
  EXPECT_PRED2(near, in_face(one("chart_area")), QRectF(16, in_face(one("chart_row")).y() + 21, 606, 345));
  EXPECT_EQ(text(one("workers_value")), "7");
  // Only the workers were sent, so the hashrate has to stay empty and not turn into "--" or 0.
  EXPECT_EQ(text(one("hashrate_value")), "");
}

// --- medium -----------------------------------------------------------------

TEST_F(PoolBigChartTest, MediumPutsValuesRightOfTheHeaderAndFitsThePicture) {
  show(1);
  post_cycle();
  const double l = line24();
  QQuickItem* header = one("PoolWidgetHeader");
  ASSERT_NE(header, nullptr);
  // The header and the values share one row, which is as high as the taller of the two.
  const double t = std::max(implicit_height(header), l);
  const double left = widest("PoolMediumHashrateAxisLabel");
  const double right = widest("PoolMediumWorkerAxisLabel");
  const double share = (606 - (left + 4) - 488 - right) / 3;
  ASSERT_GT(share, 0);
  // Here the value comes before its unit, 5 px apart, and the same goes for the workers and their
  // word.
  const double hashrate_w = implicit_width(one("hashrate_value")) + 5 + implicit_width(one("hashrate_unit_label"));
  const double workers_w = implicit_width(one("workers_value")) + 5 + implicit_width(one("workers_label"));
  // The stats are placed from the right: they end at 622, so a longer value moves their start to
  // the left.
  const double stats_x = 622 - (hashrate_w + 20 + workers_w);
  // The 488 x 136 picture grows with its box's width, keeping its shape.
  const double scale = std::min((488 + share) / 488, 160.0 / 136);
  const double chart_x = 16 + left + 4 + share;
  // chart_image is the box and chart_picture the scaled picture centred inside it, so the two have
  // separate rectangles.
  expect_placed({
      {"top_row", {16, 8, 606, t}},
      {"PoolWidgetHeader", {16, 8, header->width(), t}},
      {"stats_row", {stats_x, 8, hashrate_w + 20 + workers_w, t}},
      {"hashrate_value", {stats_x, 8, implicit_width(one("hashrate_value")), t}},
      {"hashrate_unit_label", {stats_x + implicit_width(one("hashrate_value")) + 5, 8,
                               implicit_width(one("hashrate_unit_label")), t}},
      {"workers_value", {stats_x + hashrate_w + 20, 8, implicit_width(one("workers_value")), t}},
      {"chart_row", {16, 8 + t, 606, 160}},
      {"left_axis_column", {16, 8 + t, left + 4 + share, 160}},
      {"chart_image", {chart_x, 8 + t, 488 + share, 160}},
      {"chart_picture",
       {chart_x + (488 + share - 488 * scale) / 2, 8 + t + (160 - 136 * scale) / 2, 488 * scale, 136 * scale}},
      {"right_axis_column", {622 - right - share, 8 + t, right + share, 160}},
  });
  EXPECT_EQ(text(one("hashrate_value")), "1.2");
  EXPECT_EQ(text(one("hashrate_unit_label")), "PH/s");
  EXPECT_EQ(text(one("workers_label")), "Workers");
  EXPECT_EQ(color(one("hashrate_value")), QColor(0x6b50ff));
  EXPECT_EQ(color(one("hashrate_unit_label")), QColor(0xa8a8a8));
  EXPECT_EQ(texts("PoolMediumHashrateAxisLabel"), QStringList({"1.5", "1.0", "0.5"}));
  EXPECT_EQ(texts("PoolMediumWorkerAxisLabel"), QStringList({"12", "8", "4", "0"}));
  expect_spread("PoolMediumHashrateAxisLabel", one("left_axis_column"), 4, 4);
  expect_spread("PoolMediumWorkerAxisLabel", one("right_axis_column"), 0, 4);
}

TEST_F(PoolBigChartTest, MediumBeforeAnyDataShowsHeaderAndWorkersWord) {
  show(1);
  EXPECT_EQ(text(one("workers_label")), "Workers");
  EXPECT_EQ(text(one("hashrate_value")), "");
  EXPECT_TRUE(all("PoolMediumHashrateAxisLabel").empty());
  EXPECT_EQ(in_face(one("chart_row")).height(), 160);
  // The box keeps its 160 px row, but with no image there is nothing to scale and the picture
  // inside has no size.
  EXPECT_EQ(in_face(one("chart_picture")).size(), QSizeF(0, 0));
  // The workers word ends at the content's right edge.
  EXPECT_NEAR(in_face(one("workers_label")).right(), 622, 0.01);
}

// --- small ------------------------------------------------------------------

TEST_F(PoolBigChartTest, SmallSharesTheHeightLeftBetweenHashrateAndChart) {
  // The empty case comes first, on a widget that has had no figures yet. It uses the same formulas
  // as the filled one, with a picture height of 0.
  struct Case {
    const char* what;
    bool with_data;
    double picture_height;
  } cases[] = {{"before any data", false, 0}, {"with the chart", true, 108}};
  for (const Case& c : cases) {
    show(0);
    if (c.with_data) post_cycle();
    const double l = line24();
    QQuickItem* header = one("PoolWidgetHeader");
    ASSERT_NE(header, nullptr);
    const double a = implicit_height(header);
    // Half of the height left over goes to the hashrate line and half to the chart area. With a
    // header of 56, a line of 24 and the 108 px picture, that is (238 - 56 - 24 - 108) / 2 = 25 px
    // each.
    const double spare = (238 - a - l - c.picture_height) / 2;
    ASSERT_GT(spare, 0) << c.what;
    // The picture is centred in its area, so half of that area's spare lies above it; with the
    // full spare in the hashrate line this makes 1.5 times spare. Across, 306 px in 317 leave 5.5
    // px on each side, and an empty picture of no width sits at the middle, 158.5.
    expect_placed({
        {"PoolWidgetHeader", {0, 0, 317, a}},
        {"hashrate_pair", {0, a, 317, l + spare}},
        {"hashrate_label", {16, a, implicit_width(one("hashrate_label")), l + spare}},
        {"hashrate_value", {16 + implicit_width(one("hashrate_label")) + 8, a, implicit_width(one("hashrate_value")),
                            l + spare}},
        {"chart_area", {0, a + l + spare, 317, c.picture_height + spare}},
        // At its own size, 5.5 px from both sides.
        {"chart_image", {c.with_data ? 5.5 : 158.5, a + l + 1.5 * spare, c.with_data ? 306.0 : 0.0, c.picture_height}},
    }, c.what);
    EXPECT_EQ(text(one("hashrate_label")), c.with_data ? "5m HR (PH/s):" : "5m HR ():") << c.what;
    EXPECT_EQ(text(one("hashrate_value")), c.with_data ? "1.2" : "") << c.what;
  }
}

}  // namespace
}  // namespace dalk::display::testing
