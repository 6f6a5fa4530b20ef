/*
 * Feeds scene records to the controller, lets the window lay them out and reads positions,
 * visibility and the current index back from the live items. The usual order is change, settle(),
 * query, because bindings and layout may lag behind until the events have run and a frame is
 * drawn. Gestures are sent as mouse events to the same window, so they share the scene index with
 * direct calls and the advance timer. The cycling tests fire that timer by hand instead of waiting
 * for its period.
 */
#include "scene_fixture.hpp"

#include <QRectF>

namespace dalk::display::testing {
namespace {

using namespace std::chrono_literals;

// The position is relative to the item's parent, not mapped to the window.
QRectF rect_of(QQuickItem* item) { return QRectF(item->x(), item->y(), item->width(), item->height()); }

// Slots and placeholder cells.

TEST_F(SceneTest, SlotsSitOnTheGridAtTheirSize) {
  // Columns start every 317 + 4 = 321 px and rows every 238 + 4 = 242 px. Size 0 is one cell, 1 is
  // two cells wide (2 * 317 + 4 = 638), 2 is two by two (2 * 238 + 4 = 480 high) and 3 is the
  // whole 1280 x 480. The last case reaches x = 1601, beyond the window.
  struct Case {
    std::uint8_t size, row, col;
    QRectF slot;
  } cases[] = {
      {0, 1, 3, {963, 242, 317, 238}},  {1, 0, 2, {642, 0, 638, 238}}, {2, 0, 1, {321, 0, 638, 480}},
      {3, 0, 0, {0, 0, 1280, 480}},     {0, 0, 0, {0, 0, 317, 238}},   {2, 0, 3, {963, 0, 638, 480}},  // not clamped
  };
  for (const auto& c : cases) {
    controller().set_scenes({scene("s", {widget("w", 2, c.size, c.row, c.col)})});
    settle();
    // one() gives null for several matches too, so this also proves that the previous case's slot
    // is gone.
    QQuickItem* slot = one("widget_slot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(rect_of(slot), c.slot) << int(c.size) << " at " << int(c.row) << "," << int(c.col);
  }
}

TEST_F(SceneTest, PlaceholderGridUnlessTheSceneIsOneFullWidget) {
  // Only a lone size 3 hides the grid; a second widget brings it back, whichever comes first.
  struct Case {
    std::vector<std::uint8_t> sizes;
    bool grid;
  } cases[] = {{{}, true}, {{3}, false}, {{0}, true}, {{2}, true}, {{3, 0}, true}, {{0, 3}, true}};
  for (const auto& c : cases) {
    std::vector<WidgetRecord> widgets;
    // All widgets sit at row 0, column 0 and overlap; the grid depends on their number and size
    // here, not on their place.
    for (std::size_t i = 0; i < c.sizes.size(); ++i) widgets.push_back(widget("w" + std::to_string(i), 2, c.sizes[i]));
    controller().set_scenes({scene("s", widgets)});
    settle();
    auto cells = all("grid_cell");
    EXPECT_EQ(cells.size(), c.grid ? 8u : 0u) << c.sizes.size() << " widgets";
    // EXPECT_EQ doesn't end the test, so the size is checked again before indexing. Cells run row
    // by row: number 7 is row 1, column 3.
    if (c.grid && cells.size() == 8) {
      EXPECT_EQ(rect_of(cells[0]), QRectF(0, 0, 317, 238));
      EXPECT_EQ(rect_of(cells[7]), QRectF(963, 242, 317, 238));
    }
  }
}

TEST_F(SceneTest, GridFollowsTheOnlyWidgetsSizeChanges) {
  controller().set_scenes({scene("s", {widget("w", 2, 3)})});
  settle();
  EXPECT_TRUE(all("grid_cell").empty());
  // Goes through update_widget instead of a new scene list: same id and kind, only the size
  // changes, and the grid must follow in both directions.
  controller().update_widget("s", widget("w", 2, 2));
  settle();
  EXPECT_EQ(all("grid_cell").size(), 8u);
  EXPECT_EQ(rect_of(one("widget_slot")), QRectF(0, 0, 638, 480));
  controller().update_widget("s", widget("w", 2, 3));
  settle();
  EXPECT_TRUE(all("grid_cell").empty());
}

// The kind switch.

TEST_F(SceneTest, EachKindShowsItsOwnViewAlone) {
  // The position in this list is the kind number.
  const char* shown[] = {"clock_widget",           "ticker_widget",          "block_height_widget",
                         "pool_widget",            "remote_image_widget",    "blockchain_widget",
                         "remote_widget"};
  // Kind 7 is one past the list and must show none of the views.
  for (std::uint8_t kind = 0; kind <= 7; ++kind) {
    WidgetRecord w = widget("w", kind, 0);
    w.clock.clock_style = 2;
    controller().set_scenes({scene("s", {w})});
    settle();
    for (std::uint8_t other = 0; other < 7; ++other) {
      EXPECT_EQ(all(shown[other]).size(), other == kind ? 1u : 0u) << "kind " << int(kind) << ": " << shown[other];
    }
  }
}

TEST_F(SceneTest, ViewsAreRebuiltOnlyWhenTheKindChanges) {
  WidgetRecord w = widget("w", 0, 0);
  w.clock.clock_style = 2;
  controller().set_scenes({scene("s", {w})});
  settle();
  QQuickItem* clock = one("clock_widget");
  ASSERT_NE(clock, nullptr);
  // Turns null when the item is destroyed, which the plain pointer can't tell.
  QPointer<QQuickItem> guard(clock);
  // `sys_days{}` is midnight on 1970-01-01, so 5 h later reads 05:00 below, with a default
  // Timezone that adds no offset.
  controller().update_clock_widget("s", "w", time::Timezone().local_time_at(std::chrono::sys_days{} + 5h), "UTC",
                                   true);
  settle();
  EXPECT_EQ(one("clock_widget"), clock) << "a time update keeps the view";
  EXPECT_EQ(text(one("compact_time")), QStringLiteral("05:00"));

  controller().update_widget("s", widget("w", 1, 0));
  settle();
  EXPECT_TRUE(guard.isNull());
  EXPECT_NE(one("ticker_widget"), nullptr);
  // `w` is still the clock record from the start, so this switches the kind back from 1 to 0.
  controller().update_widget("s", w);
  settle();
  EXPECT_NE(one("clock_widget"), nullptr);
  EXPECT_EQ(one("ticker_widget"), nullptr);
}

// The anchor is the slot's middle and the face is centred on it. For size 0 the middle is 317 / 2
// = 158.5 and 238 / 2 = 119, so a 320 x 220 face starts at 158.5 - 160 = -1.5 and 119 - 110 = 9.
// Faces may be larger than their slot, hence the negative offsets.
TEST_F(SceneTest, ClockAnchorAndFacesAreCentredOnTheSlot) {
  struct Case {
    std::uint8_t size, style;
    QPointF anchor;
    QRectF face;  // relative to the slot
  } cases[] = {
      {0, 0, {158.5, 119}, {-1.5, 9, 320, 220}}, {0, 2, {158.5, 119}, {-1.5, -1, 320, 240}},
      {1, 1, {319, 119}, {-1, 9, 640, 220}},     {2, 2, {319, 240}, {-1, 0, 640, 480}},
      {3, 0, {640, 240}, {0, 20, 1280, 440}},    {3, 2, {640, 240}, {0, 0, 1280, 480}},
  };
  // Indexed by the style number.
  const char* faces[] = {"clock_face_round", "clock_face_rect", "clock_face_digital"};
  for (const auto& c : cases) {
    // Row 1, column 3 puts the larger slots partly outside the window; the results hold because
    // they are mapped to the slot.
    WidgetRecord w = widget("w", 0, c.size, 1, 3);
    w.clock.clock_style = c.style;
    controller().set_scenes({scene("s", {w})});
    settle();
    QQuickItem* slot = one("widget_slot");
    QQuickItem* anchor = one("clock_widget");
    QQuickItem* face = one(faces[c.style]);
    ASSERT_TRUE(slot && anchor && face);
    EXPECT_EQ(anchor->mapToItem(slot, QPointF(0, 0)), c.anchor);
    EXPECT_EQ(anchor->width(), 0);
    EXPECT_EQ(QRectF(face->mapToItem(slot, QPointF(0, 0)), face->size()), c.face)
        << "size " << int(c.size) << " style " << int(c.style);
  }
}

TEST_F(SceneTest, ClockStyleOutsideTheThreeShowsNoFace) {
  WidgetRecord w = widget("w", 0, 0);
  // 3 is the first value past the known styles; the clock view itself still has to exist.
  w.clock.clock_style = 3;
  controller().set_scenes({scene("s", {w})});
  settle();
  EXPECT_NE(one("clock_widget"), nullptr);
  for (const char* face : {"clock_face_round", "clock_face_rect", "clock_face_digital"}) {
    EXPECT_EQ(one(face), nullptr) << face;
  }
}

// Pages, cycling and swipes.

TEST_F(SceneTest, SlideStripShowsTheCurrentPage) {
  show_scenes(3);
  window().set_current_scene_index(1);
  settle();
  QQuickItem* strip = one("strip");
  ASSERT_NE(strip, nullptr);
  // Pages lie side by side, 1280 px apart, and the strip moves the other way: page 1 at 1280 plus
  // the strip's -1280 lands at the window's left edge.
  EXPECT_EQ(strip->x(), -1280);
  auto pages = all("scene_page");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0]->x(), 0);
  EXPECT_EQ(pages[1]->x(), 1280);
  EXPECT_EQ(pages[2]->x(), 2560);
}

TEST_F(SceneTest, SlideSwipeFollowsTheFingerAndNeedsMoreThanAQuarter) {
  show_scenes(3);
  window().set_current_scene_index(1);
  settle();
  QQuickItem* strip = one("strip");
  // Leaves the finger down at x = 600, so the strip is checked in mid-drag: -1280 - 100 = -1380.
  drag(QPointF(700, 240), -100);
  settle();
  EXPECT_EQ(strip->x(), -1380);
  EXPECT_TRUE(one("scene_view")->property("swiping").toBool());
  release(QPointF(600, 240));
  settle();
  EXPECT_EQ(index(), 1);
  EXPECT_EQ(strip->x(), -1280);

  // A quarter of 1280 px is 320, and the move must exceed it: -320 stays on scene 1, -321 goes on
  // to scene 2. Moving right goes back, so 330 ends on scene 0.
  struct Case {
    double dx;
    int index_after;
  } cases[] = {{-300, 1}, {-320, 1}, {-321, 2}, {300, 1}, {320, 1}, {330, 0}};
  for (const auto& c : cases) {
    // Starts every case from the middle scene, as the one before may have changed it.
    window().set_current_scene_index(1);
    settle();
    swipe(c.dx);
    EXPECT_EQ(index(), c.index_after) << "moved " << c.dx;
    EXPECT_EQ(strip->x(), -1280.0 * c.index_after);
  }
}

TEST_F(SceneTest, SwipesPastTheEndsAreNotRecognised) {
  show_scenes(3);
  QQuickItem* strip = one("strip");
  drag(QPointF(300, 240), 400);
  EXPECT_EQ(strip->x(), 0) << "first scene: nothing to the left";
  release(QPointF(700, 240));
  settle();
  EXPECT_EQ(index(), 0);

  window().set_current_scene_index(2);
  settle();
  swipe(-400);
  EXPECT_EQ(index(), 2);

  // Started to the left on the first scene, the finger may come back past
  // the press point: the strip follows it, and a release far enough to the
  // right wraps to the last scene.
  window().set_current_scene_index(0);
  settle();
  // The short move left is accepted because a next scene exists. The finger then ends 1000 - 640 =
  // 360 px right of the press point, more than the 320 px needed, so the release steps back from
  // scene 0 to scene 2.
  drag(QPointF(640, 240), -20);
  for (int x = 620; x <= 1000; x += 20) mouse(QEvent::MouseMove, QPointF(x, 240));
  settle();
  EXPECT_EQ(strip->x(), 360);
  release(QPointF(1000, 240));
  settle();
  EXPECT_EQ(index(), 2);
}

TEST_F(SceneTest, FadeLayoutShowsOnlyTheCurrentPageAndChangesOnRelease) {
  cycling(false, 30, true);
  show_scenes(3);
  EXPECT_EQ(one("strip"), nullptr);
  // Indices of the pages fully shown. A page in the middle of a fade has an opacity below 1 and is
  // left out.
  auto visible_pages = [&] {
    std::vector<int> shown;
    auto pages = all("scene_page");
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (pages[i]->isVisible() && pages[i]->opacity() == 1) shown.push_back(static_cast<int>(i));
    }
    return shown;
  };
  EXPECT_EQ(visible_pages(), std::vector<int>{0});
  // 330 px is past the 320 px threshold, so the release at 900 - 330 = 570 changes the scene
  // although no page moved.
  drag(QPointF(900, 240), -330);
  settle();
  for (QQuickItem* page : all("scene_page")) EXPECT_EQ(page->x(), 0) << "dragging moves nothing";
  release(QPointF(570, 240));
  settle();
  EXPECT_EQ(index(), 1);
  EXPECT_EQ(visible_pages(), std::vector<int>{1});

  window().set_current_scene_index(7);  // out of range: black only
  settle();
  EXPECT_TRUE(visible_pages().empty());
}

TEST_F(SceneTest, LayoutSwitchKeepsTheCurrentScene) {
  show_scenes(5);
  window().set_current_scene_index(3);
  settle();
  cycling(true, 30, true);
  EXPECT_NE(one("fade_layout"), nullptr);
  EXPECT_EQ(one("slide_layout"), nullptr);
  EXPECT_EQ(index(), 3);
  cycling(true, 30, false);
  EXPECT_EQ(index(), 3);
  // Looks the strip up anew: the slide layout was gone while fading, and its items with it.
  EXPECT_EQ(one("strip")->x(), -3 * 1280);
}

TEST_F(SceneTest, IndexChangeFromTheWindowCancelsADrag) {
  show_scenes(3);
  window().set_current_scene_index(2);
  settle();
  QQuickItem* strip = one("strip");
  drag(QPointF(400, 240), 200);
  settle();
  EXPECT_EQ(strip->x(), -2560 + 200);
  // Sets the index to 0 while the finger is still down; the strip must drop the 200 px offset as
  // well.
  controller().reset_scene_index();
  settle();
  EXPECT_EQ(strip->x(), 0);
  mouse(QEvent::MouseMove, QPointF(900, 240));
  settle();
  EXPECT_EQ(strip->x(), 0) << "the finger no longer moves the strip";
  // The release is 500 px right of the press point, enough to change the scene if the drag were
  // still alive.
  release(QPointF(900, 240));
  settle();
  EXPECT_EQ(index(), 0) << "no swipe decision for a cancelled drag";
}

// Adds access to the timer that advances the scenes. After a stop the timer starts again only in a
// later event-loop turn, so tests call let_restart() before they expect it to run.
class CyclerTest : public SceneTest {
 protected:
  // Searches the QObject children, because a timer is no visual item and one() wouldn't find it.
  QObject* advance_timer() { return window().root_item().findChild<QObject*>(QStringLiteral("advance_timer")); }
  // A missing timer counts as not running; interval() needs the timer to exist.
  bool running() { return advance_timer() && advance_timer()->property("running").toBool(); }
  int interval() { return advance_timer()->property("interval").toInt(); }
  // Fires the advance timer as if its interval had passed; nothing else
  // runs, so the restart is still pending afterwards.
  void fire() { QMetaObject::invokeMethod(advance_timer(), "triggered"); }
  // The restart takes one event-loop turn; bounded.
  void let_restart() {
    // Gives up after 50 turns without reporting it, so the caller's next check fails instead of
    // the test hanging.
    for (int i = 0; i < 50 && !running(); ++i) QCoreApplication::processEvents();
  }
};

TEST_F(CyclerTest, IntervalIsTheScenesOwnDurationOrTheDefaultAtLeastOneSecond) {
  cycling(true, 30, false);
  // Scene a keeps its 5000 ms, b has no duration and takes the 30 s default, c's 500 ms is raised
  // to 1000, and d's zero counts as no duration.
  controller().set_scenes({scene("a", {}, 5000ms), scene("b"), scene("c", {}, 500ms), scene("d", {}, 0ms)});
  settle();
  const int expected[] = {5000, 30000, 1000, 30000};
  for (int i = 0; i < 4; ++i) {
    window().set_current_scene_index(i);
    settle();
    let_restart();
    EXPECT_EQ(interval(), expected[i]) << "scene " << i;
  }
  // Scene b falls back to the default, now 0, which the lower limit raises to 1000 ms.
  cycling(true, 0, false);
  window().set_current_scene_index(1);
  settle();
  EXPECT_EQ(interval(), 1000);
}

TEST_F(CyclerTest, AdvancesAndWrapsWithAFreshPeriodAfterEachChange) {
  cycling(true, 30, false);
  show_scenes(3);
  let_restart();
  ASSERT_TRUE(running());
  window().set_current_scene_index(2);
  drain();
  // From the last of three scenes the advance wraps to 0. No events run between this and the
  // checks, so the stopped timer can be seen before it restarts.
  fire();
  EXPECT_EQ(index(), 0);
  EXPECT_FALSE(running()) << "stopped until the next event-loop turn";
  let_restart();
  EXPECT_TRUE(running());
  fire();
  EXPECT_EQ(index(), 1);
}

TEST_F(CyclerTest, StopsForNightModeCyclingOffOneSceneAndSwipes) {
  cycling(true, 30, false);
  show_scenes(3);
  let_restart();
  EXPECT_TRUE(running());

  controller().set_night_mode(true);
  settle();
  EXPECT_FALSE(running());
  controller().set_night_mode(false);
  settle();
  let_restart();
  EXPECT_TRUE(running());

  cycling(false, 30, false);
  EXPECT_FALSE(running());
  cycling(true, 30, false);
  let_restart();
  EXPECT_TRUE(running());

  // 100 px is too short to change the scene; only the pause during the touch and the restart after
  // it are tested.
  drag(QPointF(640, 240), -100);
  EXPECT_FALSE(running()) << "no advance during a swipe";
  release(QPointF(540, 240));
  settle();
  let_restart();
  EXPECT_TRUE(running());

  // With a single scene there is nothing to advance to, even with cycling on.
  show_scenes(1);
  EXPECT_FALSE(running());
}

TEST_F(SceneTest, PreviewShowsTheWidgetsOfThePreviewedScene) {
  // The scenes have one and two widgets, so two slots in the frame can only be those of scene b.
  controller().set_scenes({scene("a", {widget("w1", 2, 0)}), scene("b", {widget("w2", 2, 1), widget("w3", 2, 0, 1, 0)})});
  controller().set_preview_scene("b");
  settle();
  QQuickItem* frame = one("preview_frame");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(all("widget_slot", frame).size(), 2u);
  // The normal scene view is gone during a preview, not just covered.
  EXPECT_EQ(one("scene_view"), nullptr);
}

}  // namespace
}  // namespace dalk::display::testing
