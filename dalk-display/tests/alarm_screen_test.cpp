// The ringing alarm's screen in the real window: its texts, its buttons
// tapped with mouse events, the snooze button's presence and the pulse
// rings' geometry and fade.
#include "scene_fixture.hpp"

#include "dalk/testing/time_scale.hpp"
#include "dalk/time/timezone.hpp"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <set>

#include <string>
#include <vector>

namespace dalk::display::testing {
namespace {

class AlarmScreenTest : public SceneTest {
 protected:
  void ring(const std::string& label, bool snooze) {
    controller().set_ringing_alarm(label, snooze);
    controller().set_alarm_screen_visible(true);
    settle();
  }
  void time_is(int hour, int minute, bool is_24_hour) {
    auto zone = time::Timezone::from_name("Etc/GMT");
    const auto instant = std::chrono::sys_days{std::chrono::year{2025} / 3 / 5} + std::chrono::hours(hour) +
                         std::chrono::minutes(minute);
    controller().set_current_time(zone->local_time_at(instant), "Etc/GMT", is_24_hour);
    settle();
  }
  QPointF centre_of(QQuickItem* target) {
    return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
  }
  void tap(QPointF at) {
    mouse(QEvent::MouseButtonPress, at);
    release(at);
  }
  double scene_x(const char* name) { return one(name)->mapToScene(QPointF(0, 0)).x(); }
  // Holds the animation clock first: under load it may step between the
  // tick written here and the frame a test reads, and move the rings.
  void show_tick(int tick) {
    item("pulse_clock")->setProperty("running", false);
    for (const char* name : {"pulse_ring_0", "pulse_ring_1", "pulse_ring_2"}) one(name)->setProperty("tick", tick);
    settle();
  }

  int stops = 0;
  int snoozes = 0;
  void count_callbacks() {
    globals().alarm_screen_state->on_stop_alarm([this] { ++stops; });
    globals().alarm_screen_state->on_snooze_alarm([this] { ++snoozes; });
  }
};

TEST_F(AlarmScreenTest, ShowsTheLabelAndTheTimeInEitherClock) {
  time_is(0, 5, true);
  ring("Wake up", true);
  ASSERT_NE(one("AlarmScreen"), nullptr);
  EXPECT_EQ(text(one("label_text")), QStringLiteral("Wake up"));
  EXPECT_EQ(text(one("time_text")), QStringLiteral("00:05"));
  time_is(0, 5, false);
  EXPECT_EQ(text(one("time_text")), QStringLiteral("12:05"));
  controller().set_ringing_alarm("Meeting", true);
  settle();
  EXPECT_EQ(text(one("label_text")), QStringLiteral("Meeting"));

  // Label, time and buttons are one block centred on the screen, on whole
  // pixels.
  QQuickItem* column = one("content_column");
  const double block = one("label_text")->height() + one("time_text")->height() + 68;
  EXPECT_DOUBLE_EQ(column->height(), block);
  EXPECT_DOUBLE_EQ(column->y(), std::floor((480 - block) / 2));
  const double stop_y = one("stop_button")->mapToScene(QPointF(0, 0)).y();
  EXPECT_DOUBLE_EQ(stop_y, std::round(stop_y));

  // A label wider than the screen stays one line.
  controller().set_ringing_alarm(std::string(120, 'M'), false);
  settle();
  EXPECT_EQ(one("label_text")->property("lineCount").toInt(), 1);
  EXPECT_GT(one("label_text")->property("implicitWidth").toDouble(), 1280);
}

TEST_F(AlarmScreenTest, StopAndSnoozeSendTheirEventsAndNothingElseTakesTaps) {
  auto events = controller().alarm_events();
  // The log is the whole run's: other tests tap these buttons too.
  const int stops_before = count_in_log("Stop alarm clicked!");
  const int snoozes_before = count_in_log("Snooze alarm clicked!");
  ring("Wake up", true);
  tap(centre_of(one("stop_button")));
  tap(centre_of(one("SnoozeButton")));
  // Label, time and rings take no taps.
  tap(centre_of(one("label_text")));
  tap(centre_of(one("time_text")));
  tap(QPointF(20, 240));
  EXPECT_EQ(events.try_recv(), AlarmUiEvent::Stop);
  EXPECT_EQ(events.try_recv(), AlarmUiEvent::Snooze);
  EXPECT_EQ(events.try_recv(), std::nullopt);
  EXPECT_EQ(count_in_log("Stop alarm clicked!") - stops_before, 1);
  EXPECT_EQ(count_in_log("Snooze alarm clicked!") - snoozes_before, 1);
}

TEST_F(AlarmScreenTest, SnoozeOnlyWhileAvailableAndTheStopButtonRecentres) {
  count_callbacks();
  ring("Wake up", false);
  EXPECT_EQ(one("SnoozeButton"), nullptr);
  EXPECT_EQ(scene_x("stop_button"), 531);

  controller().set_ringing_alarm("Wake up", true);
  settle();
  ASSERT_NE(one("SnoozeButton"), nullptr);
  EXPECT_EQ(scene_x("stop_button"), 406);
  EXPECT_EQ(scene_x("SnoozeButton"), 656);
  EXPECT_EQ(one("SnoozeButton")->mapToScene(QPointF(0, 0)).y(), one("stop_button")->mapToScene(QPointF(0, 0)).y());
  const QPointF snooze_at = centre_of(one("SnoozeButton"));

  controller().set_ringing_alarm("Wake up", false);
  settle();
  EXPECT_EQ(one("SnoozeButton"), nullptr);
  EXPECT_EQ(scene_x("stop_button"), 531);
  tap(snooze_at);
  EXPECT_EQ(snoozes, 0);

  // Hidden and shown again: a new screen, snooze as the flag says then.
  controller().set_alarm_screen_visible(false);
  settle();
  EXPECT_EQ(one("AlarmScreen"), nullptr);
  ring("Again", true);
  ASSERT_NE(one("SnoozeButton"), nullptr);
  tap(centre_of(one("SnoozeButton")));
  EXPECT_EQ(snoozes, 1);
  EXPECT_EQ(stops, 0);
}

TEST_F(AlarmScreenTest, ButtonCaptionsSitCentredBetweenTheirPaddings) {
  ring("Wake up", true);
  for (const char* name : {"stop_caption", "snooze_caption"}) {
    SCOPED_TRACE(name);
    QQuickItem* caption = one(name);
    ASSERT_NE(caption, nullptr);
    EXPECT_EQ(caption->y(), 17);
    EXPECT_EQ(caption->height(), 36);
    EXPECT_DOUBLE_EQ(caption->x(), 48 + std::max(122 - caption->implicitWidth(), 0.0) / 2);
  }
}

TEST_F(AlarmScreenTest, PulseRingsGrowAndFadeOverTwoSeconds) {
  ring("Wake up", false);
  struct Case {
    int tick;
    const char* ring;
    double radius;
    int alpha;
  };
  const std::vector<Case> cases{
      {0, "pulse_ring_0", 350, 255},        {0, "pulse_ring_1", 424.925, 170},
      {0, "pulse_ring_2", 499.9625, 85},    {1999, "pulse_ring_0", 574.8875, 0},
      {2000, "pulse_ring_0", 350, 255},     {1000, "pulse_ring_0", 462.5, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ring) + " at " + std::to_string(c.tick));
    QQuickItem* ring = one(c.ring);
    ASSERT_NE(ring, nullptr);
    ring->setProperty("tick", c.tick);
    EXPECT_NEAR(ring->property("radius_now").toDouble(), c.radius, 1e-9);
    EXPECT_EQ(ring->property("alpha").toInt(), c.alpha);
    EXPECT_NEAR(ring->x(), 640 - c.radius, 1e-9);
    EXPECT_NEAR(ring->y(), 240 - c.radius, 1e-9);
    EXPECT_NEAR(ring->width(), 2 * c.radius, 1e-9);
    const QColor border = ring->property("line_color").value<QColor>();
    EXPECT_EQ(border.rgb(), QColor(0xfe, 0x84, 0x31).rgb());
    EXPECT_EQ(border.alpha(), c.alpha);
  }
  // Growing past the fade distance keeps the alpha at 0.
  QQuickItem* ring = one("pulse_ring_0");
  ring->setProperty("fade_distance", 100);
  ring->setProperty("tick", 1500);
  EXPECT_EQ(ring->property("alpha").toInt(), 0);
}

// The window presenting as on the device: the rings move with the frame
// clock alone, frame after frame, and the buttons look the same in every
// frame.
TEST_F(AlarmScreenTest, RingsFollowTheFrameClockAndTheButtonsHoldStill) {
  ring("Wake up", true);
  QQuickItem* screen = one("AlarmScreen");
  ASSERT_NE(screen, nullptr);
  const QRect stop = one("stop_button")->mapRectToScene(QRectF(0, 0, 218, 68)).toAlignedRect();
  const QRect snooze = one("SnoozeButton")->mapRectToScene(QRectF(0, 0, 218, 68)).toAlignedRect();
  EXPECT_EQ(stop.size(), QSize(218, 68));
  EXPECT_EQ(snooze.size(), QSize(218, 68));
  // With a pixel of background around each.
  const QRect areas[] = {stop.adjusted(-1, -1, 1, 1), snooze.adjusted(-1, -1, 1, 1)};

  window().renderer().set_presenting(true);
  std::set<int> ticks;
  QImage previous;
  int frames = 0;
  int seen = sink.frames_presented();
  QElapsedTimer waited;
  waited.start();
  while (frames < 8 && waited.elapsed() < 10000 * dalk::testing::time_scale()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (sink.frames_presented() == seen) continue;
    seen = sink.frames_presented();
    ++frames;
    const int tick = screen->property("pulse_tick").toInt();
    ticks.insert(tick);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("ring " + std::to_string(i) + " at " + std::to_string(tick));
      const double phase = std::trunc(std::fmod(tick + i / 3.0 * 2000, 2000));
      EXPECT_NEAR(one(("pulse_ring_" + std::to_string(i)).c_str())->property("radius_now").toDouble(),
                  350 + 225 * phase / 2000, 1e-9);
    }
    const QImage frame = sink.last_frame();
    EXPECT_EQ(frame.pixel(stop.center().x(), stop.bottom()), QColor(0xEB, 0x63, 0x07).rgba());
    if (!previous.isNull()) {
      for (const QRect& area : areas) EXPECT_EQ(frame.copy(area), previous.copy(area)) << "frame " << frames;
    }
    previous = frame;
  }
  window().renderer().set_presenting(false);
  EXPECT_EQ(frames, 8);
  EXPECT_GT(ticks.size(), 4u);
}

// Each frame repaints the rings only near their lines: after a run of
// frames (ring 0 growing to its end and jumping back) the window must hold
// exactly what the same moment drawn from scratch shows.
TEST_F(AlarmScreenTest, RingFramesLeaveWhatAWholeFrameShows) {
  ring("Wake up", false);
  for (int tick : {1500, 1700, 1900, 1990, 100, 0}) show_tick(tick);
  const QImage after_frames = sink.last_frame();
  struct Fresh : AlarmScreenTest {
    void TestBody() override {}
    QImage first_frame_at(int tick) {
      SetUp();
      ring("Wake up", false);
      show_tick(tick);
      return sink.last_frame();
    }
  };
  EXPECT_EQ(after_frames, Fresh().first_frame_at(0));

  // At tick 0 ring 0 is opaque with radius 350: its line covers x 290 to
  // 292 on the centre row, in the ring's colour, with black either side.
  const QColor orange(0xFE, 0x84, 0x31);
  for (int x : {290, 291}) {
    const QColor px = after_frames.pixelColor(x, 240);
    EXPECT_NEAR(px.red(), orange.red(), 8) << x;
    EXPECT_NEAR(px.green(), orange.green(), 8) << x;
    EXPECT_NEAR(px.blue(), orange.blue(), 8) << x;
  }
  EXPECT_EQ(after_frames.pixelColor(287, 240), QColor(Qt::black));
  EXPECT_EQ(after_frames.pixelColor(295, 240), QColor(Qt::black));
}

// Without anyone writing `tick`, the rings follow the animation clock, at
// most 30 steps for each second of that clock.
TEST_F(AlarmScreenTest, PulseFollowsTheFrameClockAtMostThirtyStepsASecond) {
  ring("Wake up", false);
  QObject* screen = item("AlarmScreen");
  QObject* clock = item("pulse_clock");
  ASSERT_NE(screen, nullptr);
  ASSERT_NE(clock, nullptr);
  window().renderer().set_presenting(true);
  const double start_s = clock->property("elapsedTime").toDouble();
  int last = screen->property("pulse_tick").toInt();
  int steps = 0;
  QElapsedTimer waited;
  waited.start();
  while (steps < 8 && waited.elapsed() < 10'000 * dalk::testing::time_scale()) {
    QTest::qWait(5);
    const int tick = screen->property("pulse_tick").toInt();
    if (tick == last) continue;
    ++steps;
    last = tick;
    EXPECT_NEAR(one("pulse_ring_0")->property("radius_now").toDouble(), 350 + 225 * (tick / 2000.0), 1e-9);
  }
  const double clock_ms = (clock->property("elapsedTime").toDouble() - start_s) * 1000;
  window().renderer().set_presenting(false);
  EXPECT_EQ(steps, 8);
  EXPECT_LE(steps, clock_ms / (1000.0 / 30) + 1);
}

TEST_F(AlarmScreenTest, CoversTheConnectionScreenAndLeavesItUnchanged) {
  controller().set_connection_state(ConnectionState::Connecting);
  settle();
  QObject* connection = item("connection_layer")->property("item").value<QObject*>();
  ring("Wake up", true);
  QQuickItem* branch = item("alarm_layer")->property("item").value<QQuickItem*>();
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(branch->property("color").value<QColor>(), QColor(Qt::black));
  EXPECT_EQ(branch->size(), QSizeF(1280, 480));
  controller().set_alarm_screen_visible(false);
  settle();
  EXPECT_EQ(item("connection_layer")->property("item").value<QObject*>(), connection);
}

}  // namespace
}  // namespace dalk::display::testing
