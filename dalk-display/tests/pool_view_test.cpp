// The pool widget's overview style at its four sizes, filled through the
// display controller's pool methods as the pool task fills it.
#include "scene_fixture.hpp"

#include "dalk/display/pool_data.hpp"

#include <QColor>
#include <QFont>
#include <QPointer>
#include <QRectF>

#include <chrono>
#include <cmath>

namespace dalk::display::testing {
namespace {

constexpr std::uint8_t kPool = 3;
constexpr std::uint8_t kSmall = 0, kMedium = 1, kLarge = 2, kFull = 3;

UtcTime minutes_from_now(int count) { return std::chrono::system_clock::now() + std::chrono::minutes(count); }

// What an item should look like: a rectangle in the widget's coordinates
// (negative members: not checked), its text and its font and colour.
struct Look {
  const char* name;
  QRectF rect;
  const char* text = nullptr;
  int pixel_size = 0;
  int weight = 0;
  const char* colour = nullptr;
};

class PoolViewTest : public SceneTest {
 protected:
  void show(std::uint8_t size, std::uint8_t style = 0) {
    WidgetRecord w = widget("w", kPool, size);
    w.pool_style = style;
    controller().set_scenes({scene("s", {w})});
    settle();
  }

  // A day of history and the current figures, as one cycle of the pool task
  // writes them.
  void fill(float progress_minutes_ago = 60, float next_in_minutes = 60) {
    controller().update_pool_widget_settings("s", "w", "Main");
    controller().update_pool_hashrate("s", "w", Separators{',', '.'}, CurrentUserHashrate{123.44f});
    controller().update_pool_rewards("s", "w", Separators{',', '.'}, LatestUserRewards{0.000123f, 12.3456f});
    controller().update_pool_workers("s", "w", CurrentUserWorkerStats{5, 1, 2}, Separators{',', '.'});
    UserHashrateHistory hashrate;
    UserWorkerHistory workers;
    for (int i = 0; i < 24; ++i) {
      hashrate.slots.push_back({minutes_from_now(-60 * (24 - i)), 90.0 + 5 * (i % 5)});
      workers.slots.push_back({minutes_from_now(-60 * (24 - i)), static_cast<std::uint32_t>(4 + i % 3)});
    }
    hashrate.from_timestamp = workers.from_timestamp = minutes_from_now(-24 * 60);
    hashrate.to_timestamp = workers.to_timestamp = minutes_from_now(0);
    controller().update_pool_hashrate_history("s", "w", time::Timezone(), true, std::uint8_t{0}, hashrate,
                                              Separators{',', '.'});
    controller().update_pool_worker_history("s", "w", workers, Separators{',', '.'});
    financials(progress_minutes_ago, next_in_minutes);
  }
  void financials(float last_minutes_ago, float next_in_minutes) {
    UserFinancials money;
    money.financial_accounts.push_back({minutes_from_now(static_cast<int>(next_in_minutes))});
    RecentUserPayouts payouts;
    payouts.payouts.push_back(
        {minutes_from_now(-static_cast<int>(last_minutes_ago)), 0.001f, PayoutStatus::Completed, PayoutType::Onchain});
    controller().update_pool_financials("s", "w", money, payouts, Separators{',', '.'});
    settle();
  }

  QQuickItem* container() { return one("PoolOverviewWidget"); }
  QRectF in_widget(QQuickItem* item) {
    QQuickItem* face = container();
    if (!item || !face) return {-1, -1, -1, -1};
    return item->mapRectToItem(face, QRectF(0, 0, item->width(), item->height()));
  }
  static bool near(QRectF a, QRectF b) {
    auto same = [](double x, double y) { return std::abs(x - y) < 0.01; };
    return (b.x() < 0 || same(a.x(), b.x())) && (b.y() < 0 || same(a.y(), b.y())) &&
           (b.width() < 0 || same(a.width(), b.width())) && (b.height() < 0 || same(a.height(), b.height()));
  }
  void expect_looks(const std::vector<Look>& looks) {
    for (const Look& l : looks) {
      QQuickItem* item = one(l.name);
      ASSERT_NE(item, nullptr) << l.name;
      EXPECT_PRED2(near, in_widget(item), l.rect) << l.name;
      if (l.text) EXPECT_EQ(text(item), QString::fromUtf8(l.text)) << l.name;
      if (l.pixel_size) {
        const QFont font = item->property("font").value<QFont>();
        EXPECT_EQ(font.pixelSize(), l.pixel_size) << l.name;
        EXPECT_EQ(font.weight(), l.weight) << l.name;
      }
      if (l.colour) EXPECT_EQ(item->property("color").value<QColor>(), QColor(l.colour)) << l.name;
    }
  }
  // The header's natural height: its line with 16 px above and below.
  double header_height() {
    QQuickItem* title = one("pool_title");
    return title ? 16 + 16 + std::max(24.0, title->implicitHeight()) : -1;
  }
};

TEST_F(PoolViewTest, StyleChoosesTheContainerAndSizeTheVariant) {
  const char* variants[] = {"PoolOverviewSmall", "PoolOverviewMedium", "PoolOverviewLarge", "PoolOverviewFull"};
  const QSizeF sizes[] = {{317, 238}, {638, 238}, {638, 480}, {1280, 480}};
  for (std::uint8_t size : {kSmall, kMedium, kLarge, kFull, kSmall}) {
    show(size);
    ASSERT_NE(container(), nullptr) << int(size);
    const QRectF face = container()->mapRectToScene(QRectF(QPointF(), sizes[size]));
    EXPECT_EQ(face, one("widget_slot")->mapRectToScene(QRectF(QPointF(), sizes[size]))) << int(size);
    EXPECT_EQ(QSizeF(container()->width(), container()->height()), sizes[size]);
    for (std::uint8_t other = 0; other < 4; ++other) {
      EXPECT_EQ(all(variants[other]).size(), other == size ? 1u : 0u) << int(size) << " " << variants[other];
    }
    EXPECT_TRUE(all("PoolBigChartWidget").empty());
  }

  // Data updates keep the variant; the big-chart style replaces the
  // container and a switch back builds a new one.
  QPointer<QQuickItem> shown = one("PoolOverviewSmall");
  fill();
  EXPECT_EQ(one("PoolOverviewSmall"), shown.data());
  show(kSmall, 1);
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(all("PoolOverviewWidget").empty());
  ASSERT_NE(one("PoolBigChartWidget"), nullptr);
  EXPECT_EQ(one("PoolBigChartWidget")->width(), 317);
}

TEST_F(PoolViewTest, SmallShowsTheHeaderOverTheCentredHashrate) {
  show(kSmall);
  fill();
  const double h = header_height();
  expect_looks({
      {"PoolWidgetHeader", {0, 0, 317, h}},
      {"pool_logo", {16, 16, 24, 24}},
      {"pool_title", {48, 16, -1, h - 32}, "Orvane Pool", 24, 600, "#ffffff"},
      {"PoolHashrateSection", {0, h, 317, 238 - h}},
      {"hashrate_unit_label", {0, h, 317, -1}, "Hashrate (TH/s)", 24, 400, "#a8a8a8"},
      {"hashrate_value_label", {0, -1, 317, -1}, "123.4", 64, 600, "#ffffff"},
  });
  EXPECT_TRUE(all("pool_account_label").empty()) << "no account name at this size";
  EXPECT_TRUE(all("hashrate_legend_dot").empty());
  QQuickItem* average = one("hashrate_average_label");
  EXPECT_NEAR(in_widget(average).bottom(), 238 - 31, 0.01);
  EXPECT_EQ(text(average), QStringLiteral("5m Average"));
  for (const char* name : {"hashrate_unit_label", "hashrate_value_label", "hashrate_average_label"}) {
    EXPECT_EQ(one(name)->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter)) << name;
  }
  // The number sits midway between the caption and the note.
  const QRectF caption = in_widget(one("hashrate_unit_label"));
  const QRectF value = in_widget(one("hashrate_value_label"));
  EXPECT_NEAR(value.top() - caption.bottom(), in_widget(average).top() - value.bottom(), 0.01);
}

TEST_F(PoolViewTest, MediumPutsTheStatsBesideTheWorkersCard) {
  show(kMedium);
  fill();
  const double h = header_height();
  QQuickItem* hashrate = one("PoolHashrateSection");
  ASSERT_NE(hashrate, nullptr);
  const double hashrate_width = in_widget(hashrate).width();
  expect_looks({
      {"PoolWidgetHeader", {0, 0, 457, h}},
      {"pool_logo", {16, 16, 24, 24}},
      {"pool_account_label", {-1, 16, -1, h - 32}, "(Main)", 24, 400, "#a8a8a8"},
      {"PoolHashrateSection", {16, h + 16, -1, 238 - h - 16}},
      {"PoolRewardSection", {16 + hashrate_width, h + 16, 441 - hashrate_width, 238 - h - 16}},
      {"hashrate_value_label", {16, -1, -1, -1}, "123.4", 32, 600, "#ffffff"},
      {"reward_caption_label", {-1, h + 16, -1, -1}, "Today's Reward", 24, 400, "#a8a8a8"},
      {"reward_btc_label", {-1, -1, -1, -1}, "0.000123 BTC", 32, 600, "#ffffff"},
      {"reward_usd_label", {-1, -1, -1, -1}, "~ 12.346 USD", 24, 400, "#a8a8a8"},
      {"PoolWorkersSection", {457, 0, 181, 238}},
      {"workers_card", {473, 16, 149, 206}},
      {"workers_title", {489, -1, 117, -1}, "Workers", 24, 400, "#a8a8a8"},
  });
  EXPECT_EQ(one("workers_card")->property("color").value<QColor>(), QColor("#161616"));
  EXPECT_TRUE(all("PoolWorkersTotalRow").empty());
  EXPECT_TRUE(all("hashrate_legend_dot").empty());
  EXPECT_EQ(one("hashrate_value_label")->property("horizontalAlignment").toInt(), int(Qt::AlignLeft));
  // The title and the three rows spread from 16 below the card's top to 16
  // above its bottom; the counts stand 40 px right of the rows' start.
  EXPECT_NEAR(in_widget(one("workers_title")).top(), 32, 0.01);
  EXPECT_NEAR(in_widget(one("workers_offline_row")).bottom(), 16 + 206 - 16, 0.01);
  const char* rows[] = {"workers_active_row", "workers_low_row", "workers_offline_row"};
  const char* counts[] = {"5", "1", "2"};
  for (int i = 0; i < 3; ++i) {
    QQuickItem* row = one(rows[i]);
    ASSERT_NE(row, nullptr) << rows[i];
    QQuickItem* count = one("worker_count", row);
    EXPECT_EQ(text(count), QString::fromLatin1(counts[i]));
    EXPECT_EQ(in_widget(count).x(), 489 + 40);
    EXPECT_EQ(count->property("font").value<QFont>().pixelSize(), 32);
    EXPECT_EQ(in_widget(one("worker_icon", row)).size(), QSizeF(32, row->height()));
  }
}

TEST_F(PoolViewTest, LargeStacksPayoutCardsAndChart) {
  show(kLarge);
  fill(60, 90);
  const double h = header_height();
  expect_looks({
      {"PoolWidgetHeader", {16, 0, 606, h}},
      {"pool_logo", {16, 16, 24, 24}},
      {"pool_account_label", {-1, 16, -1, -1}, "(Main)", 24, 400, "#a8a8a8"},
      {"payout_card", {16, h + 8, 606, 120}},
      {"PoolPayoutPanel", {16, h + 8, 606, 120}},
      {"next_payout_label", {40, h + 24, -1, -1}, "Next Payout In ~", 24, 400, "#a8a8a8"},
      {"next_payout_value", {-1, h + 24, -1, -1}, " 1 Hour", 24, 600, "#ffffff"},
      {"last_payout_label", {40, -1, -1, -1}, "Last Payout: ", 24, 400, "#a8a8a8"},
      {"last_payout_value", {-1, -1, -1, -1}, "0.001000 BTC", 24, 400, "#ffffff"},
      {"card_row", {16, h + 136, 606, 143}},
      {"hashrate_card", {16, h + 136, 299, 143}},
      {"reward_card", {323, h + 136, 299, 143}},
      {"hashrate_legend_dot", {40, h + 136 + 16 + 12, 8, 8}},
      {"hashrate_unit_label", {56, h + 136 + 16, -1, -1}, "Hashrate (TH/s)", 24, 400, "#a8a8a8"},
      {"reward_caption_label", {347, h + 152, 251, -1}, "Today's Reward", 24, 400, "#a8a8a8"},
      {"chart_cell", {16, h + 287, 606, 177 - h}},
      // The 608 x 97 picture (its 121 px box less the 24 px label band)
      // overhangs the 606 px cell by 1 px each side.
      {"chart_image", {15, h + 287 + (177 - h - 97) / 2, 608, 97}},
  });
  for (const char* card : {"payout_card", "hashrate_card", "reward_card"}) {
    QQuickItem* item = one(card);
    EXPECT_EQ(item->property("color").value<QColor>(), QColor("#161616")) << card;
    EXPECT_EQ(item->property("radius").toDouble(), 8) << card;
  }
  // The value follows its label with no gap, the label's trailing blank
  // included; the bar lies centred between the two lines.
  EXPECT_NEAR(in_widget(one("last_payout_value")).x(), in_widget(one("last_payout_label")).right(), 0.01);
  EXPECT_NEAR(in_widget(one("last_payout_value")).bottom(), h + 8 + 120 - 16, 0.01);
  const QRectF track = in_widget(one("payout_bar_track"));
  EXPECT_EQ(track.height(), 8);
  EXPECT_EQ(track.width(), 606 - 48);
  EXPECT_NEAR(track.center().y(),
              (in_widget(one("next_payout_value")).bottom() + in_widget(one("last_payout_label")).top()) / 2, 0.01);
  EXPECT_NEAR(in_widget(one("payout_bar_fill")).width(), track.width() * 0.4, 0.5);
}

// The fill grows with the time elapsed towards the next payout and stops
// at the track's end once the payout is due or late: on the screen no green
// lies past the track, where the neighbouring widget begins.
TEST_F(PoolViewTest, PayoutBarStaysWithinItsTrack) {
  struct Case {
    float last_minutes_ago;
    float next_in_minutes;
    double share;
  } cases[] = {{60, 60, 0.5}, {30, 90, 0.25}, {120, 0, 1.0}, {90, -30, 1.0}, {120, -60, 1.0}};
  const auto green = [](const QColor& c) { return c.green() > 140 && c.red() < 60 && c.blue() < 120; };
  for (std::uint8_t size : {kLarge, kFull}) {
    show(size);
    fill();
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "size " << int(size) << ", last " << c.last_minutes_ago << " min ago, next in "
                                        << c.next_in_minutes);
      financials(c.last_minutes_ago, c.next_in_minutes);
      QQuickItem* track = one("payout_bar_track");
      QQuickItem* fill_bar = one("payout_bar_fill");
      ASSERT_TRUE(track && fill_bar);
      EXPECT_NEAR(fill_bar->width(), track->width() * c.share, 0.5);
      const QRectF lane = track->mapRectToScene(QRectF(0, 0, track->width(), track->height()));
      const QRectF drawn = fill_bar->mapRectToScene(QRectF(0, 0, fill_bar->width(), fill_bar->height()));
      EXPECT_LE(drawn.right(), lane.right() + 0.01);

      // The bar's line of pixels in the frame: green up to the fill's end,
      // none over the next track's width right of the track (the card's
      // edge, the gap and the neighbour, where a longer bar ran).
      const QImage& frame = window().renderer().image();
      const int y = static_cast<int>(lane.center().y());
      const int left = static_cast<int>(lane.left()), right = static_cast<int>(std::ceil(lane.right()));
      int past_track = 0, on_track = 0;
      for (int x = left; x < std::min(frame.width(), right + right - left); ++x) {
        if (green(frame.pixelColor(x, y))) (x >= right ? past_track : on_track) += 1;
      }
      EXPECT_EQ(past_track, 0);
      EXPECT_NEAR(on_track, lane.width() * c.share, 8);
    }
  }
}

// The overview's figures after a cycle whose fetches failed read "--", its
// scales and chart go; the next answered cycle brings them back.
TEST_F(PoolViewTest, AFailedCycleShowsNoDataInsteadOfZeros) {
  show(kFull);
  fill();
  const Separators comma{',', '.'};
  controller().update_pool_hashrate("s", "w", comma, std::nullopt);
  controller().update_pool_rewards("s", "w", comma, std::nullopt);
  controller().update_pool_workers("s", "w", std::nullopt, comma);
  controller().update_pool_hashrate_history("s", "w", time::Timezone(), true, std::uint8_t{0}, std::nullopt, comma);
  controller().update_pool_worker_history("s", "w", std::nullopt, comma);
  controller().update_pool_financials("s", "w", std::nullopt, std::nullopt, comma);
  settle();
  EXPECT_EQ(text(one("hashrate_value_label")), QStringLiteral("--"));
  EXPECT_EQ(text(one("reward_btc_label")), QStringLiteral("--"));
  const auto counts = all("worker_count");
  ASSERT_FALSE(counts.empty());
  for (QQuickItem* count : counts) EXPECT_EQ(text(count), QStringLiteral("--"));
  EXPECT_EQ(text(one("next_payout_value")), QStringLiteral(" --"));
  EXPECT_EQ(text(one("last_payout_value")), QStringLiteral("--"));
  EXPECT_EQ(one("payout_bar_fill")->width(), 0);
  EXPECT_TRUE(all("PoolOverviewHashrateAxisLabel").empty());
  EXPECT_TRUE(all("PoolOverviewWorkerAxisLabel").empty());
  EXPECT_EQ(one("chart_picture")->width(), 0);

  fill();
  EXPECT_EQ(text(one("hashrate_value_label")), QStringLiteral("123.4"));
  for (QQuickItem* count : all("worker_count")) EXPECT_NE(text(count), QStringLiteral("--"));
  EXPECT_FALSE(all("PoolOverviewWorkerAxisLabel").empty());
  EXPECT_GT(one("chart_picture")->width(), 0);
}

TEST_F(PoolViewTest, FullLaysOutTheGridAroundChartAndLabels) {
  show(kFull);
  fill();
  // Three columns share what the 193 px workers card leaves; the workers
  // card spans the cards' row and the chart's, down to the bottom padding.
  const double column = (1280 - 32 - 24 - 193) / 3.0;
  const double cards = 480 - 16 - 397;
  expect_looks({
      {"PoolWidgetHeader", {16, 0, column, cards - 8}},
      {"pool_logo", {16, 16, 24, 24}},
      {"pool_account_label", {-1, 16, -1, -1}, "(Main)", 24, 400, "#a8a8a8"},
      {"hashrate_card", {16, cards, column, 163}},
      {"payout_card", {16 + column + 8, cards, column, 163}},
      {"reward_card", {16 + 2 * column + 16, cards, column, 163}},
      {"PoolHashrateSection", {16, cards, column, 163}},
      {"hashrate_legend_dot", {48, cards + 24 + 12, 8, 8}},
      {"hashrate_unit_label", {64, cards + 24, -1, -1}, "Hashrate (TH/s)", 24, 400, "#a8a8a8"},
      {"reward_caption_label", {16 + 2 * column + 16 + 24, cards + 16, -1, -1}, "Today's Reward", 24, 400, "#a8a8a8"},
      {"PoolWorkersSection", {1071, cards, 193, 397}},
      {"workers_card", {1071, cards, 193, 397}},
      {"workers_title", {1095, cards + 24, 145, -1}, "Workers", 24, 400, "#a8a8a8"},
      {"chart_row", {16, cards + 171, 1047, 214}},
      {"left_labels", {16, cards + 171, 60, 214}},
      {"chart_image", {76, cards + 171, 927, 214}},
      // The display core draws the picture 24 px less high than its box:
      // centred, 12 px stay free above and below.
      {"chart_picture", {76, cards + 171 + 12, 927, 190}},
      {"right_labels", {1003, cards + 171, 60, 214}},
  });
  EXPECT_NEAR(in_widget(one("hashrate_average_label")).bottom(), cards + 163 - 24, 0.01);
  QQuickItem* total = one("PoolWorkersTotalRow");
  ASSERT_NE(total, nullptr);
  EXPECT_PRED2(near, in_widget(total), QRectF(1095, -1, 145, -1));
  EXPECT_EQ(text(one("worker_count", total)), QStringLiteral("8"));
  EXPECT_GT(in_widget(one("workers_active_row")).top(), in_widget(total).bottom());
  EXPECT_NEAR(in_widget(one("workers_offline_row")).bottom(), 480 - 16 - 24, 0.01);

  // Hashrate labels: three, ending 16 px before the chart;
  // worker labels: four, 60 px wide, from the chart's right edge.
  const auto left = all("PoolOverviewHashrateAxisLabel");
  const auto right = all("PoolOverviewWorkerAxisLabel");
  ASSERT_EQ(left.size(), 3u);
  ASSERT_EQ(right.size(), 4u);
  const char* worker_texts[] = {"12", "8", "4", "0"};
  for (std::size_t i = 0; i < right.size(); ++i) {
    EXPECT_EQ(text(right[i]), QString::fromLatin1(worker_texts[i]));
    EXPECT_PRED2(near, in_widget(right[i]), QRectF(1003, -1, 60, -1));
    EXPECT_EQ(right[i]->property("horizontalAlignment").toInt(), int(Qt::AlignRight));
    EXPECT_EQ(right[i]->property("color").value<QColor>(), QColor("#a8a8a8"));
  }
  EXPECT_EQ(text(left[0]), QStringLiteral("120.0"));
  for (std::size_t i = 0; i < left.size(); ++i) {
    // At least 44 px wide, ending 16 px before the chart unless the
    // screen's edge pushes a wider one right (FullHashrateLabelsStayOnTheScreen).
    EXPECT_GE(in_widget(left[i]).right(), 60 - 0.01) << i;
    EXPECT_GE(in_widget(left[i]).width(), 44) << i;
    EXPECT_NEAR(in_widget(left[i]).y(), in_widget(right[i]).y(), 0.01) << i;
  }
  EXPECT_NEAR(in_widget(right[0]).top(), cards + 171, 0.01);
  EXPECT_NEAR(in_widget(right[3]).bottom(), cards + 171 + 214, 0.01);
}

// A hashrate label wider than its 44 px (space-grouped "390,0") is never
// cut by the screen's left edge: it stays whole and ends as far right as
// the edge lets it.
TEST_F(PoolViewTest, FullHashrateLabelsStayOnTheScreen) {
  show(kFull);
  fill();
  UserHashrateHistory hashrate;
  for (int i = 0; i < 24; ++i) hashrate.slots.push_back({minutes_from_now(-60 * (24 - i)), 200.0 + 180 * (i % 2)});
  controller().update_pool_hashrate_history("s", "w", time::Timezone(), true, std::uint8_t{0}, hashrate,
                                            Separators{' ', ','});
  settle();
  const auto left = all("PoolOverviewHashrateAxisLabel");
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(text(left[0]), QStringLiteral("390,0"));
  for (QQuickItem* label : left) {
    const QRectF place = in_widget(label);
    const double drawn_left = place.right() - label->implicitWidth();  // right-aligned text
    EXPECT_GE(drawn_left, -0.01) << text(label).toStdString();
    EXPECT_GE(place.right(), 60 - 0.01) << text(label).toStdString();
  }
}

TEST_F(PoolViewTest, BeforeAnyDataOnlyTheFixedLabelsShow) {
  for (std::uint8_t size : {kSmall, kMedium, kLarge, kFull}) {
    show(size);
    EXPECT_EQ(text(one("pool_title")), QStringLiteral("Orvane Pool")) << int(size);
    EXPECT_EQ(text(one("hashrate_unit_label")), QStringLiteral("Hashrate ()")) << int(size);
    EXPECT_EQ(text(one("hashrate_value_label")), QString()) << int(size);
    if (size != kSmall) EXPECT_EQ(text(one("pool_account_label")), QStringLiteral("()")) << int(size);
    if (size == kMedium || size == kFull) {
      for (QQuickItem* count : all("worker_count")) EXPECT_EQ(text(count), QString()) << int(size);
      EXPECT_EQ(all("worker_icon").size(), size == kFull ? 4u : 3u);
    }
    if (size >= kLarge) {
      EXPECT_EQ(text(one("next_payout_value")), QString());
      EXPECT_EQ(text(one("last_payout_label")), QStringLiteral("Last Payout: "));
      EXPECT_EQ(one("payout_bar_fill")->width(), 0);
      EXPECT_EQ(text(one("reward_btc_label")), QString());
    }
  }
  // The full size keeps its geometry: empty label columns, a blank chart.
  EXPECT_TRUE(all("PoolOverviewHashrateAxisLabel").empty());
  EXPECT_TRUE(all("PoolOverviewWorkerAxisLabel").empty());
  EXPECT_EQ(one("left_labels")->width(), 60);
  EXPECT_EQ(one("chart_image")->width(), 927);
  EXPECT_EQ(one("chart_picture")->width(), 0);
}

TEST_F(PoolViewTest, HeaderTogglesTheAccountLabelBesideTheTitle) {
  show(kMedium);
  fill();
  QQuickItem* header = one("PoolWidgetHeader");
  ASSERT_NE(header, nullptr);
  const QRectF title = in_widget(one("pool_title"));
  EXPECT_EQ(title.x(), 16 + 24 + 8);
  EXPECT_NEAR(in_widget(one("pool_account_label")).x(), title.right() + 8, 0.01);
  EXPECT_NEAR(header->implicitWidth(), title.right() + 8 + one("pool_account_label")->implicitWidth(), 0.01);
  for (bool shown : {false, true}) {
    header->setProperty("show_account_name", shown);
    settle();
    EXPECT_EQ(all("pool_account_label").size(), shown ? 1u : 0u);
    EXPECT_EQ(in_widget(one("pool_title")), title);
  }
  header->setProperty("show_account_name", false);
  settle();
  EXPECT_NEAR(header->implicitWidth(), 16 + 24 + 8 + one("pool_title")->implicitWidth(), 0.01);
}

// On the drawn frame, each label's middle meets one of the chart's dashed
// guide lines (the hashrate scale has no label at its zero line).
TEST_F(PoolViewTest, AxisLabelsLineUpWithTheChartsGuideLines) {
  show(kFull);
  fill();
  const QImage frame = sink.last_frame();
  ASSERT_FALSE(frame.isNull());
  QQuickItem* picture = one("chart_picture");
  ASSERT_NE(picture, nullptr);
  const QRectF area = picture->mapRectToScene(QRectF(0, 0, picture->width(), picture->height()));
  // Guide-line rows: many grey pixels across the picture (the series cross
  // a row in a few pixels only).
  std::vector<int> lines;
  for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y) {
    int grey = 0;
    for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
      const QColor c = frame.pixelColor(x, y);
      if (c.red() > 20 && std::abs(c.red() - c.green()) < 8 && std::abs(c.green() - c.blue()) < 8) ++grey;
    }
    if (grey > area.width() / 4 && (lines.empty() || y > lines.back() + 2)) lines.push_back(y);
  }
  ASSERT_EQ(lines.size(), 4u) << "the chart's four guide lines";
  const auto right = all("PoolOverviewWorkerAxisLabel");
  const auto left = all("PoolOverviewHashrateAxisLabel");
  ASSERT_EQ(right.size(), 4u);
  ASSERT_EQ(left.size(), 3u);
  auto middle = [](QQuickItem* label) { return label->mapToScene(QPointF(0, label->height() / 2)).y(); };
  for (std::size_t i = 0; i < right.size(); ++i) EXPECT_NEAR(middle(right[i]), lines[i], 3) << i;
  for (std::size_t i = 0; i < left.size(); ++i) EXPECT_NEAR(middle(left[i]), lines[i], 3) << i;
}

}  // namespace
}  // namespace dalk::display::testing
