#include "scene_fixture.hpp"

#include "dalk/display/ui/globals.hpp"

#include <QColor>
#include <QFont>
#include <QRectF>

namespace dalk::display::testing {
namespace {

constexpr std::uint8_t kBlockchain = 5;

class BlockchainViewTest : public SceneTest {
 protected:
  void show(std::uint8_t size) {
    controller().set_scenes({scene("s", {widget("w", kBlockchain, size)})});
    settle();
  }
  QRectF in_face(QQuickItem* item) {
    QQuickItem* face = one("blockchain_widget");
    if (!item || !face) return {};
    return item->mapRectToItem(face, QRectF(0, 0, item->width(), item->height()));
  }
  // Rectangles of fractional layouts, equal to a hundredth of a pixel.
  static bool near(QRectF a, QRectF b) {
    return std::abs(a.x() - b.x()) < 0.01 && std::abs(a.y() - b.y()) < 0.01 && std::abs(a.width() - b.width()) < 0.01 &&
           std::abs(a.height() - b.height()) < 0.01;
  }
  QRectF in_scene(QQuickItem* item) {
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  }
};

TEST_F(BlockchainViewTest, TheFaceHasTheWidgetSizeAndSwapsWithIt) {
  const QSizeF sizes[] = {{317, 238}, {638, 238}, {638, 480}, {1280, 480}};
  for (std::uint8_t size : {0, 1, 2, 3, 0}) {
    show(size);
    QQuickItem* face = one("blockchain_widget");
    ASSERT_NE(face, nullptr) << int(size);
    EXPECT_EQ(in_scene(face), in_scene(one("widget_slot"))) << int(size);
    EXPECT_EQ(in_scene(face).size(), sizes[size]);
    const char* faces[] = {"BlockchainDataSmall", "BlockchainDataMedium", "BlockchainDataLarge"};
    for (std::uint8_t other = 0; other < 3; ++other) {
      EXPECT_EQ(all(faces[other]).size(), other == size ? 1u : 0u) << int(size) << " " << faces[other];
    }
  }
}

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
  EXPECT_EQ(in_face(one("difficulty_chart")).size(), QSizeF(0, 0));
  for (const char* absent :
       {"TimeframeLabel", "NextAdjustDateText", "PeriodLabel", "PrevAdjustRow", "DifficultyDivider"}) {
    EXPECT_TRUE(all(absent).empty()) << absent;
  }
  QQuickItem* card = one("hash_price_card");
  EXPECT_EQ(text(one("card_title_text", card)), QStringLiteral("Hash Price"));
  EXPECT_EQ(text(one("metric_card_value", card)), QStringLiteral("52.1 USD/PH/Day"));
  // The value sits on the card's 16 px bottom padding.
  EXPECT_NEAR(in_face(one("metric_card_value", card)).bottom(), 238 - 16, 0.01);
}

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
  EXPECT_EQ(between.top(), hash.bottom());
  EXPECT_EQ(price.top(), between.bottom());
  EXPECT_EQ(price.bottom(), 238);
  // The previous adjustment and the divider appear; the chart and the
  // day texts stay out at this size.
  EXPECT_EQ(all("PrevAdjustRow").size(), 1u);
  EXPECT_EQ(all("DifficultyDivider").size(), 1u);
  EXPECT_EQ(text(one("change_badge_text", one("prev_adjust_badge"))), QStringLiteral("-2.10%"));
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

}  // namespace
}  // namespace dalk::display::testing
