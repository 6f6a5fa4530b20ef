/*
 * Checks the blockchain widget's four faces by showing it in a scene and reading back the
 * geometry, texts, colours and pixels of its items. The tests fill the shared globals directly and
 * the widget's own data through the controller, let the scene settle, and then look items up by
 * name. BlockchainViewTest holds the measuring helpers and covers the swap between faces and sizes
 * 0 to 2 in detail. BlockchainFullTest builds on it for size 3 and adds the chart data.
 */
#include "scene_fixture.hpp"

#include "dalk/display/ui/globals.hpp"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>

#include <cctz/time_zone.h>
#include <chrono>

namespace dalk::display::testing {
namespace {

constexpr std::uint8_t kBlockchain = 5;
const Separators kComma = separators_for(std::uint8_t{1});

// Shows a single blockchain widget and measures its parts in the face's own coordinates, so the
// expected rectangles don't depend on where the slot lies in the window.
class BlockchainViewTest : public SceneTest {
 protected:
  // Replaces the scene list with one scene "s" holding one widget "w". Later controller updates
  // must use these two ids to reach the widget. Items found before this call may belong to a face
  // that is gone, so look them up again.
  void show(std::uint8_t size) {
    controller().set_scenes({scene("s", {widget("w", kBlockchain, size)})});
    settle();
  }
  // Maps the item's whole area into the face. A missing item or face gives an empty rectangle, so
  // a comparison with a real place fails instead of the test crashing on a null pointer.
  QRectF in_face(QQuickItem* item) {
    QQuickItem* face = one("blockchain_widget");
    if (!item || !face) return {};
    return item->mapRectToItem(face, QRectF(0, 0, item->width(), item->height()));
  }
  // Rectangles of fractional layouts, equal to a hundredth of a pixel.
  static bool near(QRectF a, QRectF b) {
    // Shares of the height such as 142.8 have no exact binary form, so position and size are each
    // compared with a tolerance. Passed to EXPECT_PRED2, it also lets a failure print both
    // rectangles.
    return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01 && std::abs(a.width() - b.width()) < 0.01 &&
           std::abs(a.height() - b.height()) < 0.01;
  }
  QRectF in_scene(QQuickItem* item) {
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  }
};

// Steps through the four sizes and back to 0 in the same window, so the return from the largest
// face to the smallest is tested as well as the growth.
TEST_F(BlockchainViewTest, TheFaceHasTheWidgetSizeAndSwapsWithIt) {
  // Indexed by the size code passed to show(), as is the list of face names below.
  const QSizeF sizes[] = {{317, 238}, {638, 238}, {638, 480}, {1280, 480}};
  for (std::uint8_t size : {0, 1, 2, 3, 0}) {
    show(size);
    QQuickItem* face = one("blockchain_widget");
    ASSERT_NE(face, nullptr) << int(size);
    EXPECT_EQ(in_scene(face), in_scene(one("widget_slot"))) << int(size);
    EXPECT_EQ(in_scene(face).size(), sizes[size]);
    const char* faces[] = {"BlockchainDataSmall", "BlockchainDataMedium", "BlockchainDataLarge",
                           "BlockchainDataFull"};
    // Exactly one face may exist at a time: at size 2, BlockchainDataLarge is found once and the
    // other three not at all, so a face left behind by the previous size fails here.
    for (std::uint8_t other = 0; other < 4; ++other) {
      EXPECT_EQ(all(faces[other]).size(), other == size ? 1u : 0u) << int(size) << " " << faces[other];
    }
  }
}

// The panel takes 60% of the height, 238 * 0.6 = 142.8, the separator 1 px, and the card the rest,
// 238 - 143.8 = 94.2. The separator is inset by 5% of the width on each side: 317 * 0.05 = 15.85,
// which leaves 285.3.
TEST_F(BlockchainViewTest, SmallFacePlacesPanelSeparatorAndCard) {
  show(0);
  EXPECT_PRED2(near, in_face(one("DifficultyView")), QRectF(0, 0, 317, 142.8));
  EXPECT_PRED2(near, in_face(one("stacked_separator")), QRectF(15.85, 142.8, 285.3, 1));
  EXPECT_PRED2(near, in_face(one("hash_price_card")), QRectF(0, 143.8, 317, 94.2));
}

TEST_F(BlockchainViewTest, SmallFaceShowsTheFixedDifficultyPartsAndHashPrice) {
  ui::DifficultyInfo& difficulty = *globals().difficulty_info;
  difficulty.set_difficulty_text(QStringLiteral("110.45 T"));
  difficulty.set_adjustment_a_text(QStringLiteral("+1.52%"));
  difficulty.set_adjustment_a_up(true);
  difficulty.set_adjustment_date_text(QStringLiteral("in ~ 6 days"));
  globals().hashrate_info->set_hash_price_text(QStringLiteral("52.1 USD/PH/Day"));
  show(0);
  EXPECT_EQ(text(one("card_title_text", one("DifficultyView"))), QStringLiteral("Bitcoin Difficulty"));
  EXPECT_EQ(text(one("difficulty_figure")), QStringLiteral("110.45 T"));
  EXPECT_EQ(one("difficulty_figure")->property("font").value<QFont>().pixelSize(), 32);
  EXPECT_EQ(one("next_adjust_label")->property("font").value<QFont>().pixelSize(), 16);
  EXPECT_EQ(text(one("change_badge_text", one("next_adjust_badge"))), QStringLiteral("+1.52%"));
  // in_face() gives this same zero size for a chart without extent and for one that isn't there,
  // so the check holds in either case: no room is taken by a chart.
  EXPECT_EQ(in_face(one("difficulty_chart")).size(), QSizeF(0, 0));
  // The date text was filled in above, so the missing NextAdjustDateText comes from the face's
  // size and not from an empty string.
  for (const char* absent :
       {"TimeframeLabel", "NextAdjustDateText", "PeriodLabel", "PrevAdjustRow", "DifficultyDivider"}) {
    EXPECT_TRUE(all(absent).empty()) << absent;
  }
  // Titles and values carry the same item names in several panels, so the lookups below are
  // limited to this card.
  QQuickItem* card = one("hash_price_card");
  EXPECT_EQ(text(one("card_title_text", card)), QStringLiteral("Hash Price"));
  EXPECT_EQ(text(one("metric_card_value", card)), QStringLiteral("52.1 USD/PH/Day"));
  // The value sits on the card's 16 px bottom padding.
  EXPECT_NEAR(in_face(one("metric_card_value", card)).bottom(), 238 - 16, 0.01);
}

// Across, the panel's 319 px, the 1 px line and the cards' 318 px add up to 638. The vertical line
// is inset by 3% of the height at each end: 238 * 0.03 = 7.14, leaving 223.72.
TEST_F(BlockchainViewTest, MediumFacePutsThePanelBesideTwoCards) {
  ui::DifficultyInfo& difficulty = *globals().difficulty_info;
  difficulty.set_adjustment_b_text(QStringLiteral("-2.10%"));
  difficulty.set_adjustment_date_text(QStringLiteral("in ~ 6 days"));
  difficulty.set_adjustment_eta_text(QStringLiteral("8 days ago"));
  show(1);
  ASSERT_EQ(all("BlockchainDataMedium").size(), 1u);
  EXPECT_EQ(in_face(one("DifficultyView")), QRectF(0, 0, 319, 238));
  const QRectF line = in_face(one("medium_vertical_divider"));
  EXPECT_EQ(line.x(), 319);
  EXPECT_NEAR(line.y(), 7.14, 0.01);
  EXPECT_NEAR(line.height(), 223.72, 0.01);
  const QRectF hash = in_face(one("hash_price_card"));
  const QRectF between = in_face(one("medium_horizontal_divider"));
  const QRectF price = in_face(one("btc_price_card"));
  EXPECT_EQ(hash.x(), 320);
  EXPECT_EQ(hash.width(), 318);
  // Each edge is tied to the next, so the two cards and the line between them must fill the column
  // down to 238 without a gap or an overlap, whatever share each card gets.
  EXPECT_EQ(between.top(), hash.bottom());
  EXPECT_EQ(price.top(), between.bottom());
  EXPECT_EQ(price.bottom(), 238);
  // The previous adjustment and the divider appear; the chart and the
  // day texts stay out at this size.
  EXPECT_EQ(all("PrevAdjustRow").size(), 1u);
  EXPECT_EQ(all("DifficultyDivider").size(), 1u);
  EXPECT_EQ(text(one("change_badge_text", one("prev_adjust_badge"))), QStringLiteral("-2.10%"));
  // Both the date and the "8 days ago" text have values here, so their absence is the choice of
  // this face.
  for (const char* absent : {"TimeframeLabel", "NextAdjustDateText", "PrevAdjustDetailText", "PeriodLabel"}) {
    EXPECT_TRUE(all(absent).empty()) << absent;
  }
  EXPECT_EQ(one("next_adjust_label")->property("font").value<QFont>().pixelSize(), 24);
  // Before any price the second card reads "-- USD" with a red "--" badge;
  // the first card has no badge.
  EXPECT_EQ(text(one("metric_card_value", one("btc_price_card"))), QStringLiteral("-- USD"));
  EXPECT_EQ(text(one("change_badge_text", one("btc_price_card"))), QStringLiteral("--"));
  EXPECT_EQ(one("change_badge_box", one("hash_price_card")), nullptr);
}

// The split differs from the small face: the panel gets 68% of the height, 480 * 0.68 = 326.4, and
// after the 1 px separator the card keeps 480 - 327.4 = 152.6. The separator runs the full width
// here, and the value rests on a bottom padding of 24 px instead of 16.
TEST_F(BlockchainViewTest, LargeFaceShowsEveryDifficultyPartAboveTheCard) {
  ui::DifficultyInfo& difficulty = *globals().difficulty_info;
  difficulty.set_adjustment_date_text(QStringLiteral("in ~ 6 days"));
  difficulty.set_adjustment_eta_text(QStringLiteral("8 days ago"));
  globals().hashrate_info->set_hash_price_text(QStringLiteral("52.1 USD/PH/Day"));
  show(2);
  EXPECT_PRED2(near, in_face(one("DifficultyView")), QRectF(0, 0, 638, 326.4));
  EXPECT_PRED2(near, in_face(one("stacked_separator")), QRectF(0, 326.4, 638, 1));
  EXPECT_PRED2(near, in_face(one("hash_price_card")), QRectF(0, 327.4, 638, 152.6));
  EXPECT_EQ(in_face(one("difficulty_chart")).size(), QSizeF(605, 70));
  EXPECT_EQ(text(one("TimeframeLabel")), QStringLiteral("1 year"));
  EXPECT_EQ(text(one("NextAdjustDateText")), QStringLiteral("in ~ 6 days"));
  EXPECT_EQ(text(one("PrevAdjustDetailText")), QStringLiteral("8 days ago"));
  EXPECT_EQ(one("difficulty_figure")->property("font").value<QFont>().pixelSize(), 48);
  QQuickItem* value = one("metric_card_value", one("hash_price_card"));
  EXPECT_EQ(value->property("font").value<QFont>().pixelSize(), 48);
  EXPECT_NEAR(in_face(value).bottom(), 480 - 24, 0.01);
}

// Placeholder and empty texts come with the up flag false and must take the same red pair as a
// real fall. The box keeps its 105 by 32 size for each text, even the empty one, so a changing
// figure doesn't move its neighbours.
TEST_F(BlockchainViewTest, TheBadgeIsRedUnlessTheChangeIsPositive) {
  ui::DifficultyInfo& difficulty = *globals().difficulty_info;
  show(0);
  struct Case {
    const char* text;
    bool up;
    const char* fill;
    const char* ink;
  } cases[] = {{"--", false, "#2b0b0b", "#ff8384"}, {"+0.50%", true, "#102b19", "#5adf88"},
               {"-2.10%", false, "#2b0b0b", "#ff8384"}, {"", false, "#2b0b0b", "#ff8384"}};
  for (const Case& c : cases) {
    difficulty.set_adjustment_a_text(QString::fromLatin1(c.text));
    difficulty.set_adjustment_a_up(c.up);
    settle();
    QQuickItem* box = one("change_badge_box", one("next_adjust_badge"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("color").value<QColor>(), QColor(c.fill)) << c.text;
    EXPECT_EQ(one("change_badge_text", box)->property("color").value<QColor>(), QColor(c.ink)) << c.text;
    EXPECT_EQ(in_scene(box).size(), QSizeF(105, 32)) << c.text;
  }
}

// The full face: positions relative to the switch, which it covers.
class BlockchainFullTest : public BlockchainViewTest {
 protected:
  // This hides the base class's show(size), which is why the call has to name the base class.
  void show() { BlockchainViewTest::show(3); }
  // Joins pixel size and weight, for example "24/600", so that one comparison checks both and a
  // failure shows both.
  static QString font_text(QQuickItem* item) {
    const QFont font = item->property("font").value<QFont>();
    return QStringLiteral("%1/%2").arg(font.pixelSize()).arg(font.weight());
  }
  // Feeds the three charts the way the widget task does.
  void send_charts() {
    // The ids are those that show() gives the scene and the widget, and the tests call show()
    // first. The price series rises from 60000 to 65000.
    controller().update_blockchain_price_history("s", "w", BtcHistoryData{{{{"a", 60000}, {"b", 65000}}}});
    DiffHashrateData history;
    history.difficulty = {{"a", 1e14}, {"b", 1.1e14}};
    // A falling series: (500 - 550) / 550 gives the -9.1% that the hashrate badge is expected to
    // show, and the red line looked for in the rendered frame.
    history.hashrate = HashrateField{{{{"a", 550}, {"b", 500}}}};
    controller().update_blockchain_difficulty("s", "w", history, kComma);
    controller().update_blockchain_hashrate("s", "w", history);
    settle();
  }
};

// Three columns of 400 px start at 16, 440 and 864, with 24 px between them and 16 px left at the
// right edge. In the outer columns the two frames are 8 px apart and end at 464: 16 + 312 + 8 +
// 128 on the left, 16 + 220 + 8 + 220 on the right.
TEST_F(BlockchainFullTest, ThreeColumnsOfFramedPanelsAndMetricLines) {
  show();
  ASSERT_NE(one("BlockchainDataFull"), nullptr);
  EXPECT_EQ(in_face(one("BlockchainDataFull")), QRectF(0, 0, 1280, 480));
  struct Frame {
    const char* name;
    QRectF at;
  } frames[] = {{"difficulty_frame", {16, 16, 400, 312}},
                {"hash_price_frame", {16, 336, 400, 128}},
                {"price_chart_frame", {864, 16, 400, 220}},
                {"hashrate_chart_frame", {864, 244, 400, 220}}};
  for (const Frame& f : frames) {
    QQuickItem* frame = one(f.name);
    ASSERT_NE(frame, nullptr) << f.name;
    EXPECT_EQ(in_face(frame), f.at) << f.name;
    EXPECT_EQ(frame->property("color").value<QColor>(), QColor("#161616")) << f.name;
    EXPECT_EQ(frame->property("radius").toReal(), 8) << f.name;
    // The border is an object of its own inside the rectangle, so its colour and width take a
    // second property lookup.
    EXPECT_EQ(frame->property("border").value<QObject*>()->property("color").value<QColor>(), QColor("#262626"));
    EXPECT_EQ(frame->property("border").value<QObject*>()->property("width").toReal(), 1);
    // Each panel fills its frame from the frame's corner.
    ASSERT_EQ(frame->childItems().size(), 1);
    EXPECT_EQ(in_face(frame->childItems().front()), f.at) << f.name;
  }
  EXPECT_EQ(in_face(one("full_metrics_column")), QRectF(440, 16, 400, 448));

  const auto lines = all("metric_row");
  ASSERT_EQ(lines.size(), 7u);
  // The column spans 16 to 464, so the first row's top at 32 and the last row's bottom at 448
  // leave 16 px free at each end.
  EXPECT_NEAR(in_face(lines.front()).top(), 32, 0.01);
  EXPECT_NEAR(in_face(lines.back()).bottom(), 448, 0.01);
  // -1 means that no gap has been measured yet. Row 0 has no row above it, row 1 supplies the
  // first gap, and rows 2 to 6 compare theirs with the one before.
  double gap = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const QRectF line = in_face(lines[i]);
    EXPECT_EQ(line.x(), 440);
    EXPECT_EQ(line.width(), 400);
    EXPECT_EQ(line.height(), lines[i]->implicitHeight());
    if (i == 0) continue;
    const double this_gap = line.top() - in_face(lines[i - 1]).bottom();
    if (gap >= 0) EXPECT_NEAR(this_gap, gap, 0.01) << i;  // six equal gaps
    gap = this_gap;
  }
  EXPECT_GT(gap, 0);
}

// The globals are filled before the face exists and the widget's own data after it, so this covers
// both the values a new face picks up and the updates that reach a face already on show.
TEST_F(BlockchainFullTest, TextsComeFromTheGlobalsAndTheRow) {
  ui::DifficultyInfo& difficulty = *globals().difficulty_info;
  difficulty.set_difficulty_text(QStringLiteral("110.45 T"));
  difficulty.set_epoch_block_time_text(QStringLiteral("9m 50s"));
  difficulty.set_block_epoch_text(QStringLiteral("1200/2016"));
  difficulty.set_adjustment_date_text(QStringLiteral("in ~ 6 days"));
  difficulty.set_adjustment_eta_text(QStringLiteral("8 days ago"));
  ui::HashrateInfo& hashrate = *globals().hashrate_info;
  hashrate.set_avg_fees_text(QStringLiteral("0.021 BTC"));
  hashrate.set_fees_percent_text(QStringLiteral("1.3 %"));
  hashrate.set_revenue_text(QStringLiteral("45 M USD"));
  hashrate.set_hash_price_text(QStringLiteral("52.1 USD/PH/Day"));
  hashrate.set_hashrate_text(QStringLiteral("810 EH/s"));
  globals().block_height_info->set_height_text(QStringLiteral("876,543"));
  globals().btc_price_info->set_price_text(QStringLiteral("96,213"));
  globals().btc_price_info->set_change_text(QStringLiteral("-1.84%"));
  show();
  const auto now = std::chrono::system_clock::now();
  // The time is taken from the running clock, in UTC, because the count covers the last 24 hours:
  // a fixed date would drop out of it. Two blocks are an hour old and the third has no time and
  // isn't counted, which gives "2/144" below.
  const std::string recent = cctz::format("%Y-%m-%dT%H:%M:%S", now - std::chrono::hours(1), cctz::utc_time_zone());
  controller().update_blockchain_blocks("s", "w", {{1, recent}, {2, recent}, {3, std::nullopt}});
  send_charts();

  // Listed from top to bottom, since the loop pairs each entry with the row of the same index.
  const std::pair<const char*, const char*> expected[] = {
      {"Avg. Fees per Block", "0.021 BTC"}, {"Fees % of Block Rew.", "1.3 %"}, {"Total Mining Rev.", "45 M USD"},
      {"Curr. Epoch Blk. Time", "9m 50s"},  {"Block Height", "876,543"},      {"Blocks in Last 24h", "2/144"},
      {"Blocks this Epoch", "1200/2016"}};
  const auto lines = all("metric_row");
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    QQuickItem* label = one("metric_row_label", lines[i]);
    QQuickItem* value = one("metric_row_value", lines[i]);
    EXPECT_EQ(text(label), QString::fromUtf8(expected[i].first));
    EXPECT_EQ(text(value), QString::fromUtf8(expected[i].second));
    EXPECT_EQ(font_text(label), QStringLiteral("24/400"));
    EXPECT_EQ(font_text(value), QStringLiteral("24/600"));
    EXPECT_EQ(label->property("color").value<QColor>(), QColor("#a8a8a8"));
    EXPECT_EQ(value->property("color").value<QColor>(), QColor("#ffffff"));
    // Label flush left, value flush right, both the line's full height.
    EXPECT_EQ(in_face(label).left(), 440);
    // The rows start at 440 and are 400 px wide, so their right edge is at 840.
    EXPECT_EQ(in_face(value).right(), 840);
    EXPECT_EQ(value->property("horizontalAlignment").toInt(), Qt::AlignRight);
    EXPECT_EQ(label->height(), lines[i]->height());
  }

  QQuickItem* panel = one("DifficultyView");
  EXPECT_EQ(text(one("difficulty_figure", panel)), QStringLiteral("110.45 T"));
  EXPECT_EQ(text(one("NextAdjustDateText", panel)), QStringLiteral("in ~ 6 days"));
  EXPECT_EQ(font_text(one("NextAdjustDateText", panel)), QStringLiteral("16/400"));
  EXPECT_EQ(text(one("PrevAdjustDetailText", panel)), QStringLiteral("8 days ago"));

  QQuickItem* hash_card = one("hash_price_card");
  EXPECT_EQ(text(one("metric_card_value", hash_card)), QStringLiteral("52.1 USD/PH/Day"));
  EXPECT_EQ(one("change_badge_box", hash_card), nullptr);
  // The value rests on the card's 32 px bottom padding.
  EXPECT_NEAR(in_face(one("metric_card_value", hash_card)).bottom(), 464 - 32, 0.01);

  // The two badges have different origins. The price badge repeats the global's "-1.84%" even
  // though the price series sent to the chart rises, while the hashrate badge is worked out from
  // the series sent by send_charts().
  struct Card {
    const char* name;
    const char* title;
    const char* value;
    const char* badge;
    const char* fill;
  } cards[] = {{"btc_price_chart_card", "BTC-USD", "96,213 USD", "-1.84%", "#2b0b0b"},
               {"hashrate_chart_card", "Hashrate", "810 EH/s", "-9.1%", "#2b0b0b"}};
  for (const Card& c : cards) {
    QQuickItem* card = one(c.name);
    ASSERT_NE(card, nullptr) << c.name;
    EXPECT_EQ(text(one("card_title_text", card)), QString::fromLatin1(c.title));
    EXPECT_EQ(text(one("chart_card_value", card)), QString::fromLatin1(c.value));
    EXPECT_EQ(font_text(one("chart_card_value", card)), QStringLiteral("32/600"));
    EXPECT_EQ(text(one("change_badge_text", card)), QString::fromLatin1(c.badge));
    EXPECT_EQ(one("change_badge_box", card)->property("color").value<QColor>(), QColor(c.fill));
    EXPECT_EQ(text(one("PeriodLabel", card)), QStringLiteral("24h"));
    // The badge sits at the right end of the header, "24h" 8 px before it.
    EXPECT_EQ(in_face(one("change_badge_box", card)).right(), in_face(card).right() - 16);
    EXPECT_EQ(in_face(one("PeriodLabel", card)).right(), in_face(one("change_badge_box", card)).left() - 8);
  }
  // The same figures turned round: (550 - 500) / 500 = +10.0%, so both the text and the colour
  // must switch. The hashrate series travels in the difficulty update here, and an empty
  // difficulty list beside it must not hold the badge back.
  controller().update_blockchain_difficulty("s", "w", DiffHashrateData{{}, HashrateField{{{{"a", 500}, {"b", 550}}}}},
                                            kComma);
  settle();
  EXPECT_EQ(text(one("change_badge_text", one("hashrate_chart_card"))), QStringLiteral("+10.0%"));
  EXPECT_EQ(one("change_badge_box", one("hashrate_chart_card"))->property("color").value<QColor>(),
            QColor("#102b19"));
}

TEST_F(BlockchainFullTest, ChartsShowUnscaledBelowTheValuesAndLeaveTheirPlaceWhenEmpty) {
  show();
  const char* cards[] = {"btc_price_chart_card", "hashrate_chart_card"};
  // Measured before any data arrives and compared again once the charts are filled, and once more
  // after the price chart is emptied, so a picture coming or going can't shift the layout.
  std::vector<QRectF> empty_places;
  for (const char* name : cards) {
    QQuickItem* chart = one("chart_card_chart", one(name));
    ASSERT_NE(chart, nullptr) << name;
    EXPECT_FALSE(chart->property("has_picture").toBool());
    empty_places.push_back(in_face(chart));
  }
  send_charts();
  for (std::size_t i = 0; i < 2; ++i) {
    QQuickItem* card = one(cards[i]);
    QQuickItem* chart = one("chart_card_chart", card);
    EXPECT_EQ(in_face(chart), empty_places[i]) << cards[i];
    EXPECT_EQ(chart->size(), QSizeF(375, 95));
    // Picture and item have the same size in pixels, so the chart is shown without scaling, which
    // would blur its line.
    EXPECT_EQ(chart->property("image").value<QImage>().size(), QSize(375, 95));
    EXPECT_EQ(in_face(chart).x(), in_face(card).x() + 16);
    // 8 px below the value; the card's bottom padding stays 16 px.
    EXPECT_NEAR(in_face(chart).top(), in_face(one("chart_card_value", card)).bottom() + 8, 0.01);
    EXPECT_NEAR(in_face(chart).bottom(), in_face(card).bottom() - 16, 0.01);
  }
  // This face needs a picture of 375 by 95, not the 605 by 70 of the large face, so one drawn for
  // the other size fails here.
  QQuickItem* difficulty_chart = one("difficulty_chart");
  EXPECT_EQ(difficulty_chart->size(), QSizeF(375, 95));
  EXPECT_EQ(difficulty_chart->property("image").value<QImage>().size(), QSize(375, 95));

  // A failed price fetch blanks that chart alone.
  controller().update_blockchain_price_history("s", "w", BtcHistoryData{});
  settle();
  EXPECT_FALSE(one("chart_card_chart", one("btc_price_chart_card"))->property("has_picture").toBool());
  EXPECT_TRUE(one("chart_card_chart", one("hashrate_chart_card"))->property("has_picture").toBool());
  EXPECT_EQ(in_face(one("chart_card_chart", one("btc_price_chart_card"))), empty_places[0]);

  // The rendered frame shows the rising-or-falling line of the hashrate
  // chart inside its card (red: the series falls).
  const QImage frame = window().renderer().image();
  // This face is as large as the whole frame, so its coordinates serve directly as pixel
  // positions.
  const QRectF place = in_face(one("chart_card_chart", one("hashrate_chart_card")));
  int red = 0;
  for (int y = int(place.top()); y < int(place.bottom()); ++y) {
    for (int x = int(place.left()); x < int(place.right()); ++x) {
      const QColor c = frame.pixelColor(x, y);
      // Asks for strong red with little green, which leaves out white text (green 255) and the
      // dark panel (#161616, red 22). The limits are loose enough to count softened edge pixels of
      // the line too.
      if (c.red() > 150 && c.green() < 120) ++red;
    }
  }
  // The area holds 375 * 95 = 35625 pixels. Asking for more than 100 red ones proves that a line
  // was drawn without fixing its exact course or thickness.
  EXPECT_GT(red, 100);
}

}  // namespace
}  // namespace dalk::display::testing
