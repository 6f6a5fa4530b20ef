#include "scene_fixture.hpp"

#include "dalk/display/ui/canvas_part.hpp"
#include "dalk/display/ui/clock_hands.hpp"
#include "dalk/display/ui/image_item.hpp"

#include <QPainter>

namespace dalk::display::testing {
namespace {

using namespace std::chrono;
namespace name = ui::picture_name;

time::LocalDateTime utc_time(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  const time::Timezone utc;  // Etc/GMT
  return utc.local_time_at(sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s});
}

TEST(DateTimeInfo, NumbersAndTexts) {
  const auto info = ui::DateTimeInfo::from_local_time(utc_time(2025, 3, 5, 0, 7, 9), QStringLiteral("UTC"), true);
  EXPECT_EQ(info.day, 5);
  EXPECT_EQ(info.month, 3);
  EXPECT_EQ(info.year, 2025);
  EXPECT_EQ(info.hour_24, 0);
  EXPECT_EQ(info.hour_12, 12);
  EXPECT_EQ(info.date_text, QStringLiteral("05. 03. 2025"));
  EXPECT_EQ(info.time_24, QStringLiteral("00:07:09"));
  EXPECT_EQ(info.time_12, QStringLiteral("12:07:09"));
  EXPECT_EQ(info.short_time_12, QStringLiteral("12:07"));
  EXPECT_EQ(info.short_time_24, QStringLiteral("00:07"));
  EXPECT_EQ(info.weekday, QStringLiteral("Wed"));
  EXPECT_EQ(info.time_zone, QStringLiteral("UTC"));
  EXPECT_TRUE(info.is_24_hour);
  EXPECT_FALSE(info.is_pm);
}

TEST(DateTimeInfo, NoonBoundaryAndPassThroughFlags) {
  struct Case {
    int h, m, s;
    bool pm;
    int hour_12;
  } cases[] = {{12, 0, 0, true, 12}, {11, 59, 59, false, 11}, {23, 59, 59, true, 11}, {13, 5, 0, true, 1}};
  for (const auto& c : cases) {
    const auto info = ui::DateTimeInfo::from_local_time(utc_time(2025, 3, 5, c.h, c.m, c.s), QString(), false);
    EXPECT_EQ(info.is_pm, c.pm) << c.h;
    EXPECT_EQ(info.hour_12, c.hour_12) << c.h;
    EXPECT_FALSE(info.is_24_hour);
    EXPECT_TRUE(info.time_zone.isEmpty());
  }
  // Texts are the same whichever clock the caller uses.
  const auto a = ui::DateTimeInfo::from_local_time(utc_time(2025, 3, 5, 19, 5, 9), QString(), true);
  const auto b = ui::DateTimeInfo::from_local_time(utc_time(2025, 3, 5, 19, 5, 9), QString(), false);
  EXPECT_EQ(a.time_12, b.time_12);
  EXPECT_EQ(a.time_24, QStringLiteral("19:05:09"));
  EXPECT_EQ(b.time_12, QStringLiteral("07:05:09"));
}

TEST(ClockHands, Angles) {
  EXPECT_EQ(ui::hour_angle(23, 59), 719);
  EXPECT_EQ(ui::minute_angle(59), 354);
  EXPECT_EQ(ui::hour_angle(6, 30), 195);
  EXPECT_EQ(ui::minute_angle(30), 180);
  EXPECT_EQ(ui::hour_angle(13, 45), 412);
}

// A hand as the whole canvas it stands for.
QImage on_canvas(const QImage& part) {
  QImage canvas(ui::canvas_size(part), QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  QPainter painter(&canvas);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(part.offset(), part);
  return canvas;
}

TEST(ClockHands, RotatedHandIsDrawnAtTheCanvasSize) {
  const ui::HandDocument& doc = ui::hand_document(ui::ClockHand::RoundSecond);
  const QImage up = on_canvas(ui::rotate_clock_hand_svg(doc.svg, 0, doc.pivot_x, doc.pivot_y));
  const QImage right = on_canvas(ui::rotate_clock_hand_svg(doc.svg, 90, doc.pivot_x, doc.pivot_y));
  ASSERT_EQ(up.size(), QSize(398, 398));
  // Pointing up the needle crosses the top half above the centre; turned by
  // 90 degrees it lies to the right of the centre instead.
  EXPECT_GT(qAlpha(up.pixel(199, 60)), 0);
  EXPECT_EQ(qAlpha(up.pixel(330, 199)), 0);
  EXPECT_GT(qAlpha(right.pixel(330, 198)), 0);
  EXPECT_EQ(qAlpha(right.pixel(199, 60)), 0);
  EXPECT_TRUE(ui::rotate_clock_hand_svg("<svg", 0, 0, 0).isNull());
}

// Only the part a hand covers is kept, and it is exactly that part of the
// whole canvas: every pixel left out is transparent.
TEST(ClockHands, TheDrawnPartIsTheCanvasWithoutItsTransparentRest) {
  for (const ui::ClockHand hand : {ui::ClockHand::RoundHour, ui::ClockHand::RoundMinute, ui::ClockHand::RoundSecond,
                                   ui::ClockHand::RectHour, ui::ClockHand::RectMinute, ui::ClockHand::RectSecond}) {
    const ui::HandDocument& doc = ui::hand_document(hand);
    for (const int angle : {0, 1, 29, 45, 90, 133, 180, 211, 270, 314, 359, 412, 719}) {
      SCOPED_TRACE(::testing::Message() << "hand " << static_cast<int>(hand) << " at " << angle << " degrees");
      const QImage part = ui::rotate_clock_hand_svg(doc.svg, angle, doc.pivot_x, doc.pivot_y);
      const QImage whole = ui::rotate_clock_hand_svg(doc.svg, angle, doc.pivot_x, doc.pivot_y, ui::HandArea::WholeCanvas);
      ASSERT_EQ(ui::canvas_size(part), whole.size());
      EXPECT_LT(part.width() * part.height() * 2, whole.width() * whole.height());
      EXPECT_TRUE(on_canvas(part) == whole);
    }
  }
}

TEST(ClockHands, NarrowDocumentsKeepTheirProportions) {
  // The round hour hand's blade is 24 units wide in a 63-unit-wide viewBox on
  // a 290-pixel canvas: drawn at one pixel per unit, not stretched to 290.
  const ui::HandDocument& doc = ui::hand_document(ui::ClockHand::RoundHour);
  const QImage up = on_canvas(ui::rotate_clock_hand_svg(doc.svg, 0, doc.pivot_x, doc.pivot_y));
  ASSERT_EQ(up.size(), QSize(290, 290));
  int opaque = 0;
  for (int x = 0; x < up.width(); ++x) opaque += qAlpha(up.pixel(x, 80)) > 128 ? 1 : 0;
  EXPECT_GE(opaque, 22);
  EXPECT_LE(opaque, 26);
}

class ClockRows : public UiTest {
 protected:
  void add_clock(std::uint8_t style) {
    WidgetRecord clock;
    clock.id = "c";
    clock.kind = 0;
    clock.clock.clock_style = style;
    controller().set_scenes({SceneRecord{"s", true, std::nullopt, {clock}}});
    drain();
    widgets = window().scene_model()->with_value(ui::SceneId{QStringLiteral("s")},
                                                [](const ui::Scene& s) { return s.widgets.get(); }).value();
    QObject::connect(widgets, &QAbstractItemModel::dataChanged, [this] { ++changes; });
  }
  ui::ClockWidgetData clock() { return widgets->row_data(0)->clock; }
  QImage hand(QLatin1String hand_name) { return stored_picture("s", "c", hand_name); }
  void tick(int h, int m, int s) {
    controller().update_clock_widget("s", "c", utc_time(2025, 3, 5, h, m, s), "Etc/GMT", true);
    drain();
  }

  ui::WidgetModel* widgets = nullptr;
  int changes = 0;
};

TEST_F(ClockRows, SameSecondNotifiesOnce) {
  add_clock(0);
  tick(10, 15, 30);
  tick(10, 15, 30);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(clock().time.time_24, QStringLiteral("10:15:30"));
  EXPECT_FALSE(hand(name::kHourHandRound).isNull());
  EXPECT_FALSE(hand(name::kSecondHandRound).isNull());
  EXPECT_TRUE(hand(name::kHourHandRect).isNull());  // the other face is never drawn
}

TEST_F(ClockRows, ASecondOnlyChangeRedrawsOnlyTheSecondHand) {
  add_clock(1);
  tick(10, 15, 30);
  const qint64 hour = hand(name::kHourHandRect).cacheKey();
  const qint64 minute = hand(name::kMinuteHandRect).cacheKey();
  const qint64 second = hand(name::kSecondHandRect).cacheKey();
  tick(10, 15, 31);
  EXPECT_EQ(hand(name::kHourHandRect).cacheKey(), hour);
  EXPECT_EQ(hand(name::kMinuteHandRect).cacheKey(), minute);
  EXPECT_NE(hand(name::kSecondHandRect).cacheKey(), second);
  EXPECT_EQ(ui::canvas_size(hand(name::kHourHandRect)), QSize(299, 299));
}

TEST_F(ClockRows, FirstUpdateAtMinuteAndSecondZeroStillDrawsTheHands) {
  add_clock(0);
  tick(9, 0, 0);
  EXPECT_FALSE(hand(name::kHourHandRound).isNull());
  EXPECT_FALSE(hand(name::kMinuteHandRound).isNull());
  EXPECT_FALSE(hand(name::kSecondHandRound).isNull());
  const qint64 hour_hand = hand(name::kHourHandRound).cacheKey();
  tick(10, 0, 1);  // same minute, another hour (a change of zone)
  EXPECT_NE(hand(name::kHourHandRound).cacheKey(), hour_hand);
}

TEST_F(ClockRows, DigitalDrawsNoHand) {
  add_clock(2);
  tick(8, 1, 2);
  EXPECT_EQ(clock().time.minute, 1);
  EXPECT_EQ(window().pictures().count(), 0);
}

// Each tick replaces the second hand: one picture per hand is kept.
TEST_F(ClockRows, HandsAreReplacedNotAddedAndGoWithTheirRow) {
  add_clock(0);
  tick(10, 15, 30);
  const qint64 first = hand(name::kSecondHandRound).cacheKey();
  tick(10, 15, 31);
  EXPECT_NE(hand(name::kSecondHandRound).cacheKey(), first);
  EXPECT_EQ(window().pictures().count(), 3);
  // A replaced widget row starts without hands.
  WidgetRecord digital;
  digital.id = "c";
  digital.kind = 0;
  digital.clock.clock_style = 2;
  controller().update_widget("s", digital);
  drain();
  EXPECT_EQ(window().pictures().count(), 0);
}

TEST_F(ClockRows, UnknownWidgetChangesNothing) {
  add_clock(0);
  controller().update_clock_widget("s", "other", utc_time(2025, 3, 5, 1, 2, 3), "Etc/GMT", true);
  controller().update_clock_widget("other", "c", utc_time(2025, 3, 5, 1, 2, 3), "Etc/GMT", true);
  drain();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(clock().time, ui::DateTimeInfo{});
}

// Hands are drawn only for a face that can be seen; a face out of view
// shows its latest time as soon as its scene comes into view, before the
// next frame.
class HiddenClocks : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    std::vector<SceneRecord> scenes;
    for (const char* id : {"shown", "hidden", "previewed"}) {
      WidgetRecord clock;
      clock.id = "c";
      clock.kind = 0;
      clock.clock.clock_style = 0;
      scenes.push_back(SceneRecord{id, true, std::nullopt, {clock}});
    }
    controller().set_scenes(scenes);
    drain();
  }
  void tick_all(int s) {
    for (const char* scene : {"shown", "hidden", "previewed"}) {
      controller().update_clock_widget(scene, "c", utc_time(2025, 3, 5, 10, 15, s), "Etc/GMT", true);
    }
    drain();
  }
  QString shown_time(const char* scene) {
    return window()
        .scene_model()
        ->with_value(ui::SceneId{QString::fromLatin1(scene)},
                     [](const ui::Scene& s) { return s.widgets->row_data(0)->clock.time.time_24; })
        .value();
  }
  bool has_hands(const char* scene) { return !stored_picture(scene, "c", name::kSecondHandRound).isNull(); }
};

TEST_F(HiddenClocks, OnlyScenesInViewDrawAndOthersCatchUpWhenShown) {
  tick_all(1);
  EXPECT_TRUE(has_hands("shown"));
  EXPECT_FALSE(has_hands("hidden"));
  EXPECT_EQ(shown_time("hidden"), QString());

  controller().set_preview_scene(std::string("previewed"));
  drain();
  EXPECT_TRUE(has_hands("previewed"));
  EXPECT_EQ(shown_time("previewed"), QStringLiteral("10:15:01"));

  tick_all(2);
  window().set_current_scene_index(1);  // as the cycler or a swipe does
  drain();
  EXPECT_TRUE(has_hands("hidden"));
  EXPECT_EQ(shown_time("hidden"), QStringLiteral("10:15:02"));
  // The scene left behind keeps the time it showed last.
  tick_all(3);
  EXPECT_EQ(shown_time("shown"), QStringLiteral("10:15:02"));
  EXPECT_EQ(shown_time("hidden"), QStringLiteral("10:15:03"));
}

TEST_F(HiddenClocks, AMovingStripKeepsEveryClockCurrent) {
  tick_all(1);
  window().set_scenes_moving(true);
  drain();
  EXPECT_TRUE(has_hands("hidden"));
  tick_all(2);
  EXPECT_EQ(shown_time("hidden"), QStringLiteral("10:15:02"));
  window().set_scenes_moving(false);
  tick_all(3);
  EXPECT_EQ(shown_time("hidden"), QStringLiteral("10:15:02"));
}

// A finger on the scenes shows their neighbours: the strip counts as moving
// until it lifts.
TEST_F(HiddenClocks, ASwipeMovesTheStrip) {
  tick_all(1);
  drag(QPointF(640, 240), -200);
  EXPECT_TRUE(window().get_scenes_moving());
  EXPECT_TRUE(has_hands("hidden"));
  release(QPointF(440, 240));
  EXPECT_FALSE(window().get_scenes_moving());
}

// A view shows a hand's part where it lies on its canvas: the frame is the
// one the whole canvas gives, scaled smoothly to half at a fractional place
// as a medium clock face shows its hands, and unscaled.
class HandPictures : public UiTest {};

TEST_F(HandPictures, APartIsShownWhereItLiesOnItsCanvas) {
  const ui::HandDocument& doc = ui::hand_document(ui::ClockHand::RectMinute);
  const QImage part = ui::rotate_clock_hand_svg(doc.svg, 133, doc.pivot_x, doc.pivot_y);
  const QImage whole = ui::rotate_clock_hand_svg(doc.svg, 133, doc.pivot_x, doc.pivot_y, ui::HandArea::WholeCanvas);
  auto* view = new ui::ImageItem(&window().root_item());
  view->set_smooth_scaling(true);
  for (const qreal scale : {0.5, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    view->setPosition(QPointF(245.25, 17.5));
    view->setSize(QSizeF(whole.width() * scale, whole.height() * scale));
    view->set_image(QImage());
    window().renderer().render_now();
    const QImage empty = sink.last_frame();
    view->set_image(whole);
    EXPECT_EQ(view->implicitWidth(), whole.width());
    window().renderer().render_now();
    const QImage with_whole = sink.last_frame();
    view->set_image(part);
    EXPECT_EQ(view->implicitWidth(), whole.width());
    window().renderer().render_now();
    const QImage with_part = sink.last_frame();
    EXPECT_FALSE(with_whole == empty);
    EXPECT_TRUE(with_part == with_whole);
  }
}

}  // namespace
}  // namespace dalk::display::testing
