// The swipe-up control panel in the real window: opened and closed with
// mouse events as a finger gives them, its buttons sending the display
// tasks' commands, its texts and pictures following the globals.
#include "scene_fixture.hpp"

#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

namespace dalk::display::testing {
namespace {

constexpr double kBottomStrip = 470;  // inside the closed panel's 50 px strip
constexpr double kSheetBackground = 190;  // between the top row and the controls

class ControlPanelTest : public SceneTest {
 protected:
  QObject* panel() { return item("control_panel"); }
  double open_offset() { return prop(panel(), "open_offset"); }
  bool is_open() { return open_offset() == 480; }
  bool is_closed() { return open_offset() == 0; }
  QObject* timer() { return item("auto_close_timer"); }

  // Presses at (640, y), moves by each of `moves` in turn (positive is
  // down) and releases where the finger is.
  void vertical_swipe(double y, std::vector<double> moves) {
    QPointF at(640, y);
    mouse(QEvent::MouseButtonPress, at);
    for (double dy : moves) {
      at += QPointF(0, dy);
      mouse(QEvent::MouseMove, at);
    }
    release(at);
    settle();
  }
  void open_panel() {
    vertical_swipe(kBottomStrip, {-100, -100});
    ASSERT_TRUE(is_open());
  }
  QPointF centre_of(const char* name) {
    QQuickItem* target = one(name);
    EXPECT_NE(target, nullptr) << name;
    if (target == nullptr) return {};
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  }
  void tap(const char* name) {
    const QPointF at = centre_of(name);
    mouse(QEvent::MouseButtonPress, at);
    release(at);
    settle();
  }
  QRectF scene_rect(const char* name) {
    QQuickItem* target = one(name);
    if (target == nullptr) return {};
    return target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
  }
};

TEST_F(ControlPanelTest, SwipeUpFromTheStripOpensAndTheSheetFollowsTheFinger) {
  settle();
  EXPECT_TRUE(is_closed());
  EXPECT_EQ(scene_rect("swipe_area"), QRectF(0, 430, 1280, 50));
  // Closed, the sheet is not built at all.
  EXPECT_EQ(one("sheet"), nullptr);

  // Mid-swipe the sheet is as far up as the finger went.
  mouse(QEvent::MouseButtonPress, QPointF(640, kBottomStrip));
  mouse(QEvent::MouseMove, QPointF(640, kBottomStrip - 60));
  mouse(QEvent::MouseMove, QPointF(640, kBottomStrip - 150));
  settle();
  EXPECT_EQ(open_offset(), 150);
  EXPECT_EQ(one("sheet")->y(), 330);
  // Below the closed position the sheet stops closed.
  mouse(QEvent::MouseMove, QPointF(640, 479));
  EXPECT_EQ(open_offset(), 0);
  mouse(QEvent::MouseMove, QPointF(640, kBottomStrip - 150));
  release(QPointF(640, kBottomStrip - 150));
  settle();
  EXPECT_TRUE(is_open());
  EXPECT_EQ(count_in_log("UP: Dragged up enough, opening"), 1);
  EXPECT_EQ(scene_rect("sheet"), QRectF(0, 0, 1280, 480));
  EXPECT_EQ(scene_rect("swipe_area"), QRectF(0, 0, 1280, 480));
  EXPECT_EQ(scene_rect("close_cell"), QRectF(1206, 25, 48, 48));

  // Past the top the sheet stops fully open.
  mouse(QEvent::MouseButtonPress, QPointF(640, kSheetBackground));
  mouse(QEvent::MouseMove, QPointF(640, kSheetBackground - 100));
  EXPECT_EQ(open_offset(), 480);
  release(QPointF(640, kSheetBackground - 100));
  EXPECT_TRUE(is_open());

  // Swipe down on the sheet's background closes it.
  vertical_swipe(kSheetBackground, {40, 60});
  EXPECT_TRUE(is_closed());
  EXPECT_EQ(scene_rect("swipe_area"), QRectF(0, 430, 1280, 50));
}

TEST_F(ControlPanelTest, ReleaseJudgesTheTravelAgainstTwentyPixels) {
  struct Case {
    const char* what;
    bool start_open;
    std::vector<double> moves;
    bool ends_open;
  };
  const std::vector<Case> cases{
      {"up 19 from closed snaps back", false, {-19}, false},
      {"up exactly 20 opens", false, {-20}, true},
      {"a press without moving changes nothing (closed)", false, {}, false},
      {"up 300 then down 150 still opens", false, {-300, 150}, true},
      {"down from closed stays closed", false, {-5, 40}, false},
      {"down 19 from open snaps back", true, {19}, true},
      {"down exactly 20 closes", true, {20}, false},
      {"a press without moving changes nothing (open)", true, {}, true},
      {"up on the open sheet keeps it open", true, {-50}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.start_open) open_panel();
    vertical_swipe(c.start_open ? kSheetBackground : kBottomStrip, c.moves);
    EXPECT_EQ(is_open(), c.ends_open);
    EXPECT_EQ(is_closed(), !c.ends_open);
    EXPECT_FALSE(panel()->property("dragging").toBool());
    // Back to closed for the next case.
    panel()->setProperty("open_offset", 0);
    settle();
  }
}

TEST_F(ControlPanelTest, ACancelledTouchIsJudgedLikeARelease) {
  settle();
  mouse(QEvent::MouseButtonPress, QPointF(640, kBottomStrip));
  mouse(QEvent::MouseMove, QPointF(640, kBottomStrip - 25));
  one("swipe_area")->ungrabMouse();
  settle();
  EXPECT_TRUE(is_open());
  EXPECT_FALSE(panel()->property("dragging").toBool());
}

TEST_F(ControlPanelTest, CloseButtonAndTheSixtySecondTimerClose) {
  open_panel();
  tap("close_area");
  EXPECT_TRUE(is_closed());
  EXPECT_FALSE(timer()->property("running").toBool());

  open_panel();
  EXPECT_TRUE(timer()->property("running").toBool());
  EXPECT_EQ(timer()->property("interval").toInt(), 60000);
  QSignalSpy restarts(timer(), SIGNAL(runningChanged()));
  // Button taps leave the countdown alone; a touch of the background stops
  // it while the finger is down and starts it afresh.
  tap("volume_up_button");
  EXPECT_EQ(restarts.count(), 0);
  mouse(QEvent::MouseButtonPress, QPointF(640, kSheetBackground));
  EXPECT_FALSE(timer()->property("running").toBool());
  release(QPointF(640, kSheetBackground));
  EXPECT_TRUE(timer()->property("running").toBool());
  EXPECT_EQ(restarts.count(), 2);

  // Left alone, the sheet closes when the timer fires (shortened here).
  timer()->setProperty("interval", 20);
  for (int i = 0; i < 500 && !is_closed(); ++i) QTest::qWait(10);
  EXPECT_TRUE(is_closed());
  EXPECT_FALSE(timer()->property("running").toBool());
}

TEST_F(ControlPanelTest, EachButtonSendsItsCommandOnceAndTheSheetStaysOpen) {
  auto brightness = controller().brightness_events();
  auto volume = controller().sound_volume_events();
  auto restart = controller().restart_events();
  auto night = controller().night_mode_toggle_events();
  open_panel();

  tap("volume_down_button");
  tap("volume_up_button");
  tap("brightness_down_button");
  tap("brightness_up_button");
  tap("night_mode_button");
  tap("restart_button");
  EXPECT_EQ(volume.try_recv(), AdjustEvent::Decrease);
  EXPECT_EQ(volume.try_recv(), AdjustEvent::Increase);
  EXPECT_EQ(volume.try_recv(), std::nullopt);
  EXPECT_EQ(brightness.try_recv(), AdjustEvent::Decrease);
  EXPECT_EQ(brightness.try_recv(), AdjustEvent::Increase);
  EXPECT_EQ(brightness.try_recv(), std::nullopt);
  EXPECT_TRUE(night.try_recv());
  EXPECT_FALSE(night.try_recv());
  EXPECT_TRUE(restart.try_recv());
  EXPECT_FALSE(restart.try_recv());
  EXPECT_TRUE(is_open());

  // Pressing, sliding off the button and releasing sends nothing.
  const QPointF on = centre_of("volume_up_button");
  mouse(QEvent::MouseButtonPress, on);
  mouse(QEvent::MouseMove, on + QPointF(0, 80));
  release(on + QPointF(0, 80));
  EXPECT_EQ(volume.try_recv(), std::nullopt);
}

// The alarm layer lies over the panel: while it rings nothing beneath it
// reacts, only its own buttons do.
TEST_F(ControlPanelTest, ARingingAlarmTakesEveryTouchFromThePanel) {
  auto volume = controller().sound_volume_events();
  auto restart = controller().restart_events();
  auto night = controller().night_mode_toggle_events();
  auto alarm = controller().alarm_events();
  controller().set_alarm_screen_visible(true);
  settle();

  // Over the closed panel: a swipe up from the bottom strip opens nothing.
  vertical_swipe(kBottomStrip, {-100, -100});
  EXPECT_TRUE(is_closed());

  // Over the open panel: taps where its buttons lie (on the time text and
  // the rings) and a swipe down on its background reach none of it.
  controller().set_alarm_screen_visible(false);
  settle();
  open_panel();
  controller().set_alarm_screen_visible(true);
  settle();
  for (const char* button : {"volume_up_button", "night_mode_button", "restart_button"}) tap(button);
  vertical_swipe(kSheetBackground, {100});
  EXPECT_TRUE(is_open());
  EXPECT_EQ(volume.try_recv(), std::nullopt);
  EXPECT_FALSE(night.try_recv());
  EXPECT_FALSE(restart.try_recv());

  // The alarm's own button still takes its tap.
  tap("stop_button");
  EXPECT_EQ(alarm.try_recv(), AlarmUiEvent::Stop);
}

TEST_F(ControlPanelTest, ClosedPanelTakesTheBottomStripOnly) {
  auto volume = controller().sound_volume_events();
  settle();
  // The closed sheet's buttons lie below the screen: a tap where the
  // volume button sits when open does nothing.
  mouse(QEvent::MouseButtonPress, QPointF(210, 295));
  release(QPointF(210, 295));
  EXPECT_EQ(volume.try_recv(), std::nullopt);
  EXPECT_TRUE(is_closed());
}

TEST_F(ControlPanelTest, LayoutOfTheOpenSheet) {
  controller().set_device_address("192.168.1.100");
  controller().set_wifi_ssid("Home Network");
  controller().set_wifi_signal(3);
  controller().set_sound_volume(80);
  controller().set_brightness(100);
  controller().set_night_mode_status(false, "Until 07:00");
  open_panel();

  EXPECT_EQ(scene_rect("qr_box"), QRectF(32, 33, 106, 106));
  EXPECT_EQ(scene_rect("qr_picture"), QRectF(40, 41, 90, 90));
  EXPECT_FALSE(one("qr_picture")->property("image").value<QImage>().isNull());
  EXPECT_EQ(scene_rect("address_label").x(), 162);
  EXPECT_EQ(text(one("address_line")), QStringLiteral("192.168.1.100"));
  EXPECT_EQ(scene_rect("wifi_group").right(), 1174);
  EXPECT_EQ(text(one("network_name")), QStringLiteral("Home Network"));
  EXPECT_EQ(scene_rect("signal_picture").size(), QSizeF(32, 32));

  // Controls: groups from x 154, 68 apart; the fixed ones first.
  EXPECT_EQ(scene_rect("controls_row"), QRectF(32, 239, 1142, 209));
  const QRectF volume = scene_rect("volume_group");
  const QRectF brightness = scene_rect("brightness_group");
  const QRectF night = scene_rect("night_mode_group");
  const QRectF restart = scene_rect("restart_group");
  EXPECT_EQ(volume, QRectF(154, 239, 236, 209));
  EXPECT_EQ(brightness.x(), volume.right() + 68);
  EXPECT_EQ(brightness.width(), 236);
  EXPECT_EQ(night.x(), brightness.right() + 68);
  EXPECT_EQ(night.width(), 173);
  EXPECT_EQ(restart.x(), night.right() + 68);
  EXPECT_GE(restart.right(), 1119);
  EXPECT_EQ(scene_rect("volume_down_button"), QRectF(154, 239, 112, 112));
  EXPECT_EQ(scene_rect("volume_up_button"), QRectF(278, 239, 112, 112));
  EXPECT_EQ(scene_rect("night_mode_button").center().x(), night.center().x());
  // A 48 x 48 picture sits at 32, 32 of its button; the 49 px moon at 31.5.
  QQuickItem* moon = one("picture", one("night_mode_button"));
  EXPECT_EQ(moon->position(), QPointF(31.5, 32));
  EXPECT_EQ(one("picture", one("restart_button"))->position(), QPointF(32, 32));

  auto value_of = [&](const char* group) { return text(one("value_line", one(group))); };
  auto label_of = [&](const char* group) { return text(one("label_line", one(group))); };
  EXPECT_EQ(value_of("volume_group"), QStringLiteral("80"));
  EXPECT_EQ(value_of("brightness_group"), QStringLiteral("100"));
  EXPECT_EQ(value_of("night_mode_group"), QStringLiteral("Night Mode: Off"));
  EXPECT_EQ(value_of("restart_group"), QStringLiteral("Restart"));
  EXPECT_EQ(label_of("volume_group"), QStringLiteral("Volume"));
  EXPECT_EQ(label_of("brightness_group"), QStringLiteral("Brightness"));
  EXPECT_EQ(label_of("night_mode_group"), QStringLiteral("Until 07:00"));
  EXPECT_EQ(label_of("restart_group"), QStringLiteral("your device"));

  // A value line re-centres in its cell when its width changes.
  controller().set_sound_volume(0);
  settle();
  QQuickItem* zero = one("value_line", one("volume_group"));
  EXPECT_EQ(text(zero), QStringLiteral("0"));
  EXPECT_DOUBLE_EQ(zero->x(), (236 - zero->implicitWidth()) / 2);
}

TEST_F(ControlPanelTest, NightModeButtonFillAndTextFollowTheState) {
  open_panel();
  QQuickItem* disc = one("disc", one("night_mode_button"));
  QQuickItem* moon = one("picture", one("night_mode_button"));
  auto fill_of = [](QQuickItem* d) {
    return std::pair(d->property("top_colour").value<QColor>().rgba(), d->property("bottom_colour").value<QColor>().rgba());
  };
  const std::pair<QRgb, QRgb> kDefault{0x4cffffff, 0x2dffffff};
  const std::pair<QRgb, QRgb> kPressed{0xe5ffffff, 0x89ffffff};
  const std::pair<QRgb, QRgb> kNight{0xff1043cd, 0xff1043cd};
  EXPECT_EQ(fill_of(disc), kDefault);
  controller().set_night_mode_status(true, "Until 06:30");
  settle();
  EXPECT_EQ(fill_of(disc), kNight);
  EXPECT_EQ(text(one("value_line", one("night_mode_group"))), QStringLiteral("Night Mode: On"));

  // Held: the static fill stays, the picture keeps white.
  mouse(QEvent::MouseButtonPress, centre_of("night_mode_button"));
  EXPECT_EQ(fill_of(disc), kNight);
  EXPECT_EQ(moon->property("tint").value<QColor>(), QColor(Qt::white));
  release(centre_of("night_mode_button"));

  // An ordinary button lightens and darkens its picture while held.
  QQuickItem* volume_disc = one("disc", one("volume_up_button"));
  QQuickItem* speaker = one("picture", one("volume_up_button"));
  mouse(QEvent::MouseButtonPress, centre_of("volume_up_button"));
  EXPECT_EQ(fill_of(volume_disc), kPressed);
  EXPECT_EQ(speaker->property("tint").value<QColor>(), QColor(Qt::black));
  release(centre_of("volume_up_button"));
  EXPECT_EQ(fill_of(volume_disc), kDefault);
  EXPECT_EQ(speaker->property("tint").value<QColor>(), QColor(Qt::white));

  controller().set_night_mode_status(false, "");
  settle();
  EXPECT_EQ(fill_of(disc), kDefault);
  // An empty end time leaves the label empty; the group keeps 173 px.
  EXPECT_EQ(text(one("label_line", one("night_mode_group"))), QString());
  EXPECT_EQ(scene_rect("night_mode_group").width(), 173);
}

TEST_F(ControlPanelTest, SignalPictureByLevelAndALongNetworkNameGrowsLeftward) {
  open_panel();
  QQuickItem* picture = one("signal_picture");
  const std::vector<std::pair<int, const char*>> levels{{0, "wifi_no_signal.svg"},
                                                        {1, "wifi_signal_weak.svg"},
                                                        {2, "wifi_signal_moderate.svg"},
                                                        {3, "wifi_signal_strong.svg"},
                                                        {7, "wifi_signal_strong.svg"}};
  for (const auto& [level, file] : levels) {
    controller().set_wifi_signal(static_cast<std::uint8_t>(level));
    settle();
    EXPECT_TRUE(picture->property("source").toUrl().toString().endsWith(QLatin1String(file))) << level;
    EXPECT_EQ(picture->property("status").toInt(), 1) << "loaded, level " << level;
  }

  controller().set_wifi_ssid(std::string(60, 'W'));
  settle();
  EXPECT_EQ(scene_rect("wifi_group").right(), 1174);
  EXPECT_LT(scene_rect("wifi_group").left(), 500);
  EXPECT_EQ(one("network_name")->property("lineCount").toInt(), 1);
}

}  // namespace
}  // namespace dalk::display::testing
