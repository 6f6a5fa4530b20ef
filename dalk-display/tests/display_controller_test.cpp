/*
 * Drives the display controller against a window and checks what arrives in its scene models and
 * in the globals. Controller calls queue closures for the UI thread, so a test makes its calls,
 * runs drain() and then reads the result; a check before drain() would still see the old values.
 * Commands travel the other way: invoking a callback of a global or of the window puts an event
 * into a receiver taken from the controller. Tests that close or remove the event loop proxy
 * install it again, because later tests post through the same one.
 */
#include "ui_fixture.hpp"

#include "../src/bridge.hpp"
#include "dalk/config/scene.hpp"
#include "dalk/display/format.hpp"

#include <QAbstractItemModelTester>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <QSignalSpy>

#include <thread>

namespace dalk::display::testing {
namespace {

using namespace std::chrono_literals;

// The defaults describe a scene without widgets and without a cycle duration of its own.
SceneRecord scene(const char* id, bool enabled, std::vector<WidgetRecord> widgets = {},
                  std::optional<std::chrono::milliseconds> duration = std::nullopt) {
  return SceneRecord{id, enabled, duration, std::move(widgets)};
}

// Kind 2 with the other fields left at their defaults is enough for tests that look at ids and
// order; clock tests pass kind 0 and fill in the settings themselves.
WidgetRecord widget(const char* id, std::uint8_t kind = 2) {
  WidgetRecord w;
  w.id = id;
  w.kind = kind;
  return w;
}

// Reads through the generic model interface, so the full list and the enabled view can share it. A
// null model gives the same empty result as a model without rows; a test that must tell them apart
// compares the pointer.
std::vector<std::string> scene_ids(QAbstractItemModel* model) {
  std::vector<std::string> out;
  for (int i = 0; model && i < model->rowCount(); ++i) {
    out.push_back(model->index(i, 0).data(ui::IndexMapModelBase::RowRole).value<ui::Scene>().id.toStdString());
  }
  return out;
}

// Each scene row holds its own widget model, and the pointer returned here is only borrowed from
// that row. An unknown scene id yields null, so callers assert on the pointer before using it.
ui::WidgetModel* widgets_of(ui::MainWindow& w, const char* scene_id) {
  auto row = w.scene_model()->with_value(ui::SceneId{QString::fromLatin1(scene_id)},
                                         [](const ui::Scene& s) { return s.widgets.get(); });
  return row.value_or(nullptr);
}

using Strings = std::vector<std::string>;

// --- posting ------------------------------------------------------------------

using UiPosting = UiTest;

// Order is promised within one posting thread, not between threads. Each closure records its
// thread and sequence number, and next[t] holds the number due from thread t, so a swapped or
// repeated closure shows up as a mismatch while any interleaving of the threads passes.
TEST_F(UiPosting, ClosuresFromSeveralThreadsRunInPostingOrderPerThread) {
  constexpr int kThreads = 4;
  constexpr int kPosts = 500;
  std::vector<std::pair<int, int>> ran;  // touched only on the UI thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ran] {
      for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(post_to_ui([t, i, &ran] { ran.emplace_back(t, i); }));
    });
  }
  // With all posters joined, the single drain() below finds all 4 x 500 = 2000 closures already
  // queued.
  for (auto& thread : threads) thread.join();
  drain();
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kPosts));
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : ran) ASSERT_EQ(i, next[t]++) << "thread " << t;
}

// The setters are called off the UI thread, as tasks do. Each pair ends on a different value from
// its first call, so a reversed or merged order would show.
TEST_F(UiPosting, TwoCallsFromOneTaskTakeEffectInOrder) {
  std::thread task([&] {
    controller().set_brightness(10);
    controller().set_brightness(20);
    controller().set_ready(true);
    controller().set_ready(false);
  });
  task.join();
  drain();
  EXPECT_EQ(globals().brightness_control->get_brightness(), 20);
  EXPECT_FALSE(globals().screen_state->get_ready());
}

TEST_F(UiPosting, AGoneWindowChangesNothing) {
  // QPointer becomes null when its object is destroyed, which proves that the closure still
  // waiting in the queue does not keep the window alive.
  QPointer<ui::MainWindow> weak = created.window.get();
  controller().set_brightness(42);
  created.window.reset();  // the strong window is released before the closure runs
  ASSERT_TRUE(weak.isNull());
  drain();  // the guard finds no window: nothing runs, nothing crashes
}

// A post can fail in two distinct ways: the loop has been closed, or no proxy is installed. Both
// are provoked here without a window.
TEST(UiPostErrors, ReportTheirKind) {
  detail::close_event_loop_proxy();
  auto after_end = post_to_ui([] { FAIL() << "ran after the event loop ended"; });
  detail::install_event_loop_proxy(nullptr);
  auto without_proxy = post_to_ui([] { FAIL() << "ran without a proxy"; });
  // The working proxy goes back before the first assertion, since a failing ASSERT leaves the test
  // at once and would strand the tests that follow.
  detail::install_event_loop_proxy(QCoreApplication::instance());
  ASSERT_FALSE(after_end);
  EXPECT_EQ(after_end.error(), PostError::EventLoopTerminated);
  EXPECT_EQ(to_string(after_end.error()), "event loop terminated");
  ASSERT_FALSE(without_proxy);
  EXPECT_EQ(without_proxy.error(), PostError::NoEventLoopProxy);
  // Runs anything still queued, so a closure that was accepted in spite of the reported error
  // would hit its FAIL().
  QCoreApplication::sendPostedEvents();
}

TEST(UiPostErrors, AreLoggedOnceAtDebugAndTheCallerContinues) {
  // The empty handle is enough here, because both posts fail before a closure could look for its
  // window.
  const DisplayController orphan(UiHandle{});
  // Counts are taken relative to the log so far, so that lines written by earlier tests do not
  // matter.
  const int terminated_before = count_in_log("err=event loop terminated");
  const int missing_before = count_in_log("err=no event-loop proxy installed");
  detail::close_event_loop_proxy();
  orphan.set_brightness(1);
  detail::install_event_loop_proxy(nullptr);
  orphan.set_offline(true);
  detail::install_event_loop_proxy(QCoreApplication::instance());
  EXPECT_EQ(count_in_log("err=event loop terminated"), terminated_before + 1);
  EXPECT_EQ(count_in_log("err=no event-loop proxy installed"), missing_before + 1);
  EXPECT_NE(log_text().find("DEBUG dalk_display::display_controller: Failed to run function"), std::string::npos)
      << log_text();
}

// A request wakes those who are waiting at that moment and is not remembered for later ones. The
// counter therefore goes 2, 2, 3: two early waiters, then one that arrives after the first request
// and sleeps until the second.
TEST_F(UiPosting, CloseRequestWakesOnlyCurrentWaiters) {
  boost::asio::io_context tasks;
  auto keep_running = boost::asio::make_work_guard(tasks);  // poll() again after idle moments
  int woken = 0;
  auto wait = [&]() -> boost::asio::awaitable<void> {
    co_await created.handle.close_notifier->notified();
    ++woken;
  };
  boost::asio::co_spawn(tasks, wait(), boost::asio::detached);
  boost::asio::co_spawn(tasks, wait(), boost::asio::detached);
  // Coroutines advance only inside poll(). Without this call neither would have reached its wait
  // when the request comes, and both would miss it.
  tasks.poll();
  window().request_close();
  tasks.poll();
  EXPECT_EQ(woken, 2);
  boost::asio::co_spawn(tasks, wait(), boost::asio::detached);  // comes after the request
  tasks.poll();
  EXPECT_EQ(woken, 2);
  window().request_close();
  tasks.poll();
  EXPECT_EQ(woken, 3);
}

// True when the receiver reports the end of its channel (nothing queued).
// Only for channels expected to have ended: a waiter left behind would
// outlive its io_context.
template <typename T>
bool channel_ended(mpsc::Receiver<T>& rx) {
  boost::asio::io_context tasks;
  // The outer optional tells whether recv() finished at all; the inner one is empty when the
  // channel has ended. A queued event fills the inner one, and an open, idle channel leaves the
  // outer one unset, so both of these return false.
  std::optional<std::optional<T>> got;
  boost::asio::co_spawn(
      tasks, [&]() -> boost::asio::awaitable<void> { got = co_await rx.recv(); }, boost::asio::detached);
  tasks.poll();
  return got.has_value() && !got->has_value();
}

// --- on-screen commands ---------------------------------------------------------

using OnScreenCommands = UiTest;

TEST_F(OnScreenCommands, PressesReachTheirChannels) {
  auto alarm = controller().alarm_events();
  auto brightness = controller().brightness_events();
  auto volume = controller().sound_volume_events();
  auto restart = controller().restart_events();
  auto night = controller().night_mode_toggle_events();
  // The buttons are connected by closures that the calls above posted, so those must run before
  // the first press. The presses themselves call their handlers directly, and the events can be
  // read without another drain().
  drain();

  globals().alarm_screen_state->invoke_stop_alarm();
  globals().alarm_screen_state->invoke_snooze_alarm();
  globals().brightness_control->invoke_brightness_increase();
  globals().brightness_control->invoke_brightness_decrease();
  globals().volume_control->invoke_volume_decrease();
  window().invoke_restart();
  globals().night_mode_control->invoke_night_mode_toggle();

  // Both alarm buttons share one channel and keep the order of the presses; the empty third read
  // shows that each press sent a single event.
  EXPECT_EQ(alarm.try_recv(), AlarmUiEvent::Stop);
  EXPECT_EQ(alarm.try_recv(), AlarmUiEvent::Snooze);
  EXPECT_EQ(alarm.try_recv(), std::nullopt);
  EXPECT_EQ(brightness.try_recv(), AdjustEvent::Increase);
  EXPECT_EQ(brightness.try_recv(), AdjustEvent::Decrease);
  EXPECT_EQ(volume.try_recv(), AdjustEvent::Decrease);
  EXPECT_EQ(volume.try_recv(), std::nullopt);
  // Restart and night mode carry no value, so their receivers answer with plain true or false.
  EXPECT_TRUE(restart.try_recv());
  EXPECT_TRUE(night.try_recv());
  EXPECT_FALSE(night.try_recv());
  for (const char* line : {"Stop alarm clicked!", "Snooze alarm clicked!", "Brightness increase clicked!",
                           "Brightness decrease clicked!", "Sound volume decrease clicked!", "Restart clicked!",
                           "Night mode toggle clicked!"}) {
    EXPECT_NE(log_text().find(std::string("dalk_display::display_controller::callback: ") + line),
              std::string::npos)
        << line;
  }
}

// A command has one consumer at a time: the latest call takes over the buttons, and the earlier
// receiver learns of it through the end of its channel.
TEST_F(OnScreenCommands, ASecondCallMovesTheButtonsAndEndsTheFirstChannel) {
  auto first = controller().alarm_events();
  drain();
  auto second = controller().alarm_events();
  // The takeover happens when this closure runs. It has to come before channel_ended(), which must
  // not be used on a channel that is still open.
  drain();
  globals().alarm_screen_state->invoke_stop_alarm();
  EXPECT_EQ(second.try_recv(), AlarmUiEvent::Stop);
  EXPECT_TRUE(channel_ended(first));
}

TEST_F(OnScreenCommands, PressesAfterTheConsumerLeftAreDiscarded) {
  { auto gone = controller().brightness_events(); }
  // The receiver was destroyed before this connects the button, so the press below meets a channel
  // that nobody reads.
  drain();
  const int before = count_in_log("Brightness increase clicked!");
  globals().brightness_control->invoke_brightness_increase();  // logs, sends nowhere, returns
  EXPECT_EQ(count_in_log("Brightness increase clicked!"), before + 1);
}

// With the loop closed no button can be connected. The receiver must then report its end, or a
// task would wait for a press that can never arrive.
TEST(OnScreenCommandsWithoutLoop, AFailedPostEndsTheChannelAtOnce) {
  detail::close_event_loop_proxy();
  DisplayController orphan(UiHandle{});
  auto rx = orphan.restart_events();
  detail::install_event_loop_proxy(QCoreApplication::instance());
  EXPECT_TRUE(channel_ended(rx));
}

// --- scenes and widgets ---------------------------------------------------------------

using SceneRows = UiTest;

// Both indexes start from other values so that the reset is visible: 0 is the first scene, and -1
// stands for no preview.
TEST_F(SceneRows, SetScenesFillsBothListsAndResetsTheIndexes) {
  window().set_current_scene_index(2);
  window().set_preview_scene_index(1);
  controller().set_scenes({scene("s1", true, {}, 30s), scene("s2", false, {}, 1500ms), scene("s3", true)});
  drain();
  EXPECT_EQ(scene_ids(window().get_scenes()), (Strings{"s1", "s2", "s3"}));
  EXPECT_EQ(scene_ids(window().get_enabled_scenes()), (Strings{"s1", "s3"}));
  EXPECT_EQ(window().get_current_scene_index(), 0);
  EXPECT_EQ(window().get_preview_scene_index(), -1);
  auto duration = [&](const char* id) {
    return window().scene_model()->with_value(ui::SceneId{QString::fromLatin1(id)},
                                             [](const ui::Scene& s) { return s.cycle_duration; });
  };
  // Durations reach the row in milliseconds, 1500ms as 1500 and 30s as 30000, and an absent one
  // becomes -1.
  EXPECT_EQ(duration("s1"), 30000);
  EXPECT_EQ(duration("s2"), 1500);
  EXPECT_EQ(duration("s3"), -1);
}

TEST_F(SceneRows, EnabledViewFollowsEveryEdit) {
  controller().set_scenes({scene("a", true), scene("b", false), scene("c", true), scene("d", true)});
  drain();
  // The tester listens to the model's change signals and aborts when they contradict its rows. A
  // badly announced insert, move or removal thus fails even if the final ids look right.
  QAbstractItemModelTester tester(window().get_enabled_scenes(),
                                  QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Taken once and used to the end: edits change the rows of this model and do not put another in
  // its place.
  QAbstractItemModel* enabled = window().get_enabled_scenes();

  controller().update_scene("a", false, std::nullopt);  // disable the one on show
  drain();
  EXPECT_EQ(scene_ids(enabled), (Strings{"c", "d"}));
  EXPECT_EQ(scene_ids(window().get_scenes()).size(), 4u);

  // The scene returns in front of c because its place comes from the full list a, b, c, d. The
  // unknown id in the next call adds no row.
  controller().update_scene("a", true, config::Duration{5, 0});  // comes back at its place
  controller().update_scene("nope", true, std::nullopt);
  drain();
  EXPECT_EQ(scene_ids(enabled), (Strings{"a", "c", "d"}));

  // Positions count the full list, disabled scenes included: d goes from row 3 to row 0, and the
  // view follows.
  controller().move_scene(3, 0);
  drain();
  EXPECT_EQ(scene_ids(window().get_scenes()), (Strings{"d", "a", "b", "c"}));
  EXPECT_EQ(scene_ids(enabled), (Strings{"d", "a", "c"}));

  // Starting from d, a, b, c, the new e goes to the end, f lands at row 1 between d and a, and c
  // leaves. The view never shows f, as it is disabled.
  controller().add_scene(scene("e", true));
  controller().insert_scene(1, scene("f", false));
  controller().remove_scene("c");
  drain();
  EXPECT_EQ(scene_ids(window().get_scenes()), (Strings{"d", "f", "a", "b", "e"}));
  EXPECT_EQ(scene_ids(enabled), (Strings{"d", "a", "e"}));
}

// The preview index counts rows of the full list, which is why the disabled b can be shown, at 1.
// An unknown id leaves the present preview alone, while nullopt ends it with -1.
TEST_F(SceneRows, PreviewFindsAnySceneByIdAndIgnoresUnknownOnes) {
  controller().set_scenes({scene("a", true), scene("b", false)});
  controller().set_preview_scene("b");
  drain();
  EXPECT_EQ(window().get_preview_scene_index(), 1);
  controller().set_preview_scene("missing");
  drain();
  EXPECT_EQ(window().get_preview_scene_index(), 1);
  controller().set_preview_scene(std::nullopt);
  drain();
  EXPECT_EQ(window().get_preview_scene_index(), -1);
}

// Until the first set_scenes() there is no model at all, so the edits have nothing to work on and
// must not create one: the list stays null, not merely empty.
TEST_F(SceneRows, EditsBeforeTheSceneListIsSetAreIgnored) {
  controller().add_scene(scene("a", true));
  controller().update_scene("a", false, std::nullopt);
  controller().move_scene(0, 1);
  controller().remove_scene("a");
  controller().add_widget("a", widget("w"));
  controller().update_clock_widget("a", "w", time::Timezone().now(), "UTC", true);
  controller().set_preview_scene("a");
  drain();
  EXPECT_EQ(window().get_scenes(), nullptr);
  EXPECT_EQ(window().get_preview_scene_index(), -1);
}

// Ids are unique in the list. Adding a present one overwrites the row where it stands, so a stays
// in front of b, and its old widgets w1 and w2 are replaced by w3, not merged with it.
TEST_F(SceneRows, AddSceneWithAPresentIdReplacesTheRowAndItsWidgets) {
  controller().set_scenes({scene("a", true, {widget("w1"), widget("w2")}), scene("b", true)});
  controller().add_scene(scene("a", false, {widget("w3")}));
  drain();
  EXPECT_EQ(scene_ids(window().get_scenes()), (Strings{"a", "b"}));
  ui::WidgetModel* widgets = widgets_of(window(), "a");
  ASSERT_NE(widgets, nullptr);
  EXPECT_EQ(widgets->row_count(), 1);
  EXPECT_EQ(widgets->row_data(0)->id, QStringLiteral("w3"));
}

TEST_F(SceneRows, WidgetRowsFollowAddUpdateAndRemove) {
  WidgetRecord clock = widget("clock", 0);
  clock.row = 1;
  clock.col = 2;
  clock.size = 1;
  clock.clock = ClockSettings{2, 1, true, false, true};
  controller().set_scenes({scene("s", true, {clock, widget("bh")})});
  drain();
  ui::WidgetModel* widgets = widgets_of(window(), "s");
  ASSERT_NE(widgets, nullptr);
  // This is a copy of the row, so it keeps the first state while the model is edited further down.
  const ui::Widget row = *widgets->row_data(0);
  EXPECT_EQ(row.row, 1);
  EXPECT_EQ(row.col, 2);
  EXPECT_EQ(row.size, 1);
  EXPECT_EQ(row.clock.clock_style, 2);
  EXPECT_EQ(row.clock.numbers_font_style, 1);
  EXPECT_TRUE(row.clock.show_date);
  EXPECT_TRUE(row.clock.show_timezone);

  // Live data goes away when the row is rebuilt.
  widgets->update(ui::WidgetId{QStringLiteral("clock")}, [](ui::Widget& w) { w.clock.time.minute = 7; });
  // A present id is rebuilt in its place and an unknown one is appended, so clock, bh and new make
  // 3 rows. The rebuilt clock starts from default time, which takes the minute from 7 back to 0;
  // the widget for the unknown scene is dropped.
  controller().update_widget("s", clock);
  controller().update_widget("s", widget("new", 1));
  controller().add_widget("nope", widget("lost"));
  drain();
  EXPECT_EQ(widgets->row_count(), 3);
  EXPECT_EQ(widgets->row_data(0)->clock.time.minute, 0);
  EXPECT_EQ(widgets->row_data(2)->id, QStringLiteral("new"));

  controller().remove_widget("s", "clock");
  controller().remove_widget("s", "bh");
  controller().remove_widget("s", "new");
  // Removing an absent id changes nothing, and a scene whose last widget has gone stays in the
  // list.
  controller().remove_widget("s", "absent");
  drain();
  EXPECT_EQ(widgets->row_count(), 0);
  EXPECT_EQ(scene_ids(window().get_scenes()), Strings{"s"});
}

TEST_F(SceneRows, ResetSceneIndex) {
  window().set_current_scene_index(3);
  controller().reset_scene_index();
  drain();
  EXPECT_EQ(window().get_current_scene_index(), 0);
}

// The conversion from the configuration is plain data work, so it runs without a window, a fixture
// or a drain().
TEST(DisplayConfigRows, ScenesAndWidgetsFromTheConfiguration) {
  config::Widget clock{"c1", 1, 2, config::WidgetSize::Medium,
                       config::ClockWidget{config::ClockStyle::AnalogRect, config::FontStyle::Bold, true, false,
                                           true, time::Timezone::from_name("Europe/Prague").value()}};
  const WidgetRecord row = widget_row_from_config(clock);
  EXPECT_EQ(row.id, "c1");
  EXPECT_EQ(row.row, 1);
  EXPECT_EQ(row.col, 2);
  // Enumerations arrive as the small numbers that the UI rows carry: here Medium is 1, the clock
  // kind 0, AnalogRect 1 and Bold 2.
  EXPECT_EQ(row.size, 1);
  EXPECT_EQ(row.kind, 0);
  EXPECT_EQ(row.clock.clock_style, 1);
  EXPECT_EQ(row.clock.numbers_font_style, 2);
  EXPECT_TRUE(row.clock.show_date);
  EXPECT_FALSE(row.clock.show_seconds);

  config::Widget pool{"p", 0, 0, config::WidgetSize::Full,
                      config::OrvanePoolWidget{config::OrvanePoolStyle::BigChart, config::ChartFrame::Days7, "acc"}};
  const WidgetRecord pool_row = widget_row_from_config(pool);
  EXPECT_EQ(pool_row.kind, 3);
  EXPECT_EQ(pool_row.pool_style, 1);
  // Days7 maps to chart frame 3 and BigChart to pool style 1.
  EXPECT_EQ(pool_row.pool_chart_frame, 3);
  EXPECT_EQ(widget_row_from_config(config::Widget{"r", 0, 0, config::WidgetSize::Small, config::RemoteWidget{}}).kind,
            6);

  config::Scene scene;
  scene.id = "s";
  scene.enabled = false;
  scene.cycle_duration = config::Duration{1, 500000000};
  scene.widgets.insert_or_assign("c1", clock);
  scene.widgets.insert_or_assign("p", pool);
  const SceneRecord record = scene_row_from_config(scene);
  // One second plus 500000000 ns makes 1500 ms.
  EXPECT_EQ(record.cycle_duration, std::chrono::milliseconds(1500));
  ASSERT_EQ(record.widgets.size(), 2u);
  // Widgets keep the order in which they were inserted, c1 and then p.
  EXPECT_EQ(record.widgets[1].id, "p");
  scene.cycle_duration.reset();
  EXPECT_FALSE(scene_row_from_config(scene).cycle_duration);
  EXPECT_EQ(to_milliseconds(config::Duration{30, 0}).count(), 30000);
  // The nanosecond part is cut to whole milliseconds, so 999000 ns, just under one, gives 0. A
  // count of seconds too large for milliseconds stops at the maximum instead of wrapping round.
  EXPECT_EQ(to_milliseconds(config::Duration{0, 999000}).count(), 0);
  EXPECT_EQ(to_milliseconds(config::Duration{UINT64_MAX, 0}), std::chrono::milliseconds::max());
}

// This overload takes the configuration's ordered map instead of scene records. The rows come out
// in insertion order, and y alone passes the enabled filter.
TEST_F(SceneRows, ConfiguredScenesReachTheWindow) {
  config::OrderedMap<config::Scene> scenes;
  for (const char* id : {"x", "y"}) {
    config::Scene s;
    s.id = id;
    s.enabled = std::string(id) == "y";
    scenes.insert_or_assign(id, s);
  }
  controller().set_scenes(scenes);
  drain();
  EXPECT_EQ(scene_ids(window().get_scenes()), (Strings{"x", "y"}));
  EXPECT_EQ(scene_ids(window().get_enabled_scenes()), Strings{"y"});
}

// --- status globals ---------------------------------------------------------------

using StatusGlobals = UiTest;

TEST_F(StatusGlobals, ScreenStatesUseTheUiValues) {
  controller().set_upgrade_state(UpgradeState::Failed);
  controller().set_setup_state(SetupState::Ready);
  controller().set_connection_state(ConnectionState::Connecting);
  drain();
  // The globals hold plain integers, so these checks pin the number that belongs to each state.
  EXPECT_EQ(globals().screen_state->get_upgrade_state(), 4);
  EXPECT_EQ(globals().screen_state->get_setup_state(), 5);
  EXPECT_EQ(globals().screen_state->get_connection_state(), 2);
  controller().set_setup_state(SetupState::Restarting);
  controller().set_connection_state(ConnectionState::Hidden);
  drain();
  EXPECT_EQ(globals().screen_state->get_setup_state(), 6);
  // Connecting had set this to 2 before, so the 0 comes from Hidden and not from an untouched
  // default.
  EXPECT_EQ(globals().screen_state->get_connection_state(), 0);
}

TEST_F(StatusGlobals, BtcPrice) {
  const Separators comma_dot = separators_for(std::uint8_t{1});
  // A price of 2016.5 rounds up to 2017, where rounding halves to even would give 2016. A change
  // of exactly zero gets a plus sign and counts as positive.
  controller().set_btc_price(BitcoinData{2016.5f, 0.0f}, comma_dot);
  drain();
  EXPECT_EQ(globals().btc_price_info->get_price_text(), QStringLiteral("2,017"));
  EXPECT_EQ(globals().btc_price_info->get_change_text(), QStringLiteral("+0.0%"));
  EXPECT_TRUE(globals().btc_price_info->get_change_positive());

  // The sign follows the value before rounding: -0.04 is shown as 0.0 but keeps its minus and is
  // not positive. The missing price turns into dashes without touching the change text.
  controller().set_btc_price(BitcoinData{std::nullopt, -0.04f}, comma_dot);
  drain();
  EXPECT_EQ(globals().btc_price_info->get_price_text(), QStringLiteral("--"));
  EXPECT_EQ(globals().btc_price_info->get_change_text(), QStringLiteral("-0.0%"));
  EXPECT_FALSE(globals().btc_price_info->get_change_positive());

  controller().set_btc_price(BitcoinData{}, comma_dot);
  drain();
  // An absent change is not treated as zero: it shows dashes and is not positive.
  EXPECT_EQ(globals().btc_price_info->get_change_text(), QStringLiteral("--"));
  EXPECT_FALSE(globals().btc_price_info->get_change_positive());
}

TEST_F(StatusGlobals, BlockHeight) {
  controller().set_block_height(BlockheightData{840000u, "2024-03-05T07:09:00"},
                                time::Timezone::from_name("Europe/Prague").value(), true, std::uint8_t{0},
                                std::uint8_t{0});
  drain();
  EXPECT_EQ(globals().block_height_info->get_height_text(), QStringLiteral("840 000"));
  // The block's time is read as UTC and shown in the given zone. Prague is one hour ahead in early
  // March, so 07:09 becomes 08:09.
  EXPECT_EQ(globals().block_height_info->get_timestamp_text(), QStringLiteral("05.03.2024, 08:09"));
}

TEST_F(StatusGlobals, DeviceAddressDrawsItsQrCode) {
  controller().set_device_address("10.0.0.1");
  drain();
  QImage qr = globals().device_address->get_qr_image();
  EXPECT_EQ(qr.size(), QSize(100, 100));
  EXPECT_EQ(qr.pixelColor(8, 8), QColor(Qt::black));    // top-left finder pattern
  EXPECT_EQ(qr.pixelColor(4, 4), QColor(Qt::white));    // margin
  EXPECT_EQ(globals().device_address->get_url_text(), QStringLiteral("10.0.0.1"));

  controller().set_device_address("192.168.1.100");
  drain();
  EXPECT_EQ(globals().device_address->get_qr_image().size(), QSize(86, 86));

  // An IPv6 address is shown as it is and its QR code opens it in brackets.
  controller().set_device_address("2001:db8::1");
  drain();
  EXPECT_EQ(globals().device_address->get_url_text(), QStringLiteral("2001:db8::1"));
  qr = globals().device_address->get_qr_image();
  // Brackets keep the colons of the address apart from the one that would introduce a port. The
  // expected picture is built from the bracketed URL and compared pixel by pixel.
  auto bracketed = make_qr_image("http://[2001:db8::1]", QrEcc::Low, 86);
  ASSERT_TRUE(bracketed);
  ASSERT_EQ(qr.size(), QSize(86, 86));
  for (int y = 0; y < 86; ++y) {
    for (int x = 0; x < 86; ++x) {
      // The expected grey values lie row after row, one for each pixel, so row y starts at y * 86.
      ASSERT_EQ(qGray(qr.pixel(x, y)), bracketed->pixels[static_cast<std::size_t>(y) * 86 + x]) << x << "," << y;
    }
  }

  controller().set_device_address(std::nullopt);  // black square, no address
  drain();
  qr = globals().device_address->get_qr_image();
  EXPECT_EQ(qr.size(), QSize(100, 100));
  EXPECT_EQ(qr.pixelColor(50, 50), QColor(Qt::black));
  // This corner falls in the white margin of a real code, so black here tells the blank square
  // from one.
  EXPECT_EQ(qr.pixelColor(2, 2), QColor(Qt::black));
  EXPECT_EQ(globals().device_address->get_url_text(), QString());
}

TEST_F(StatusGlobals, DownloadCyclingAndPlainValues) {
  // Sizes are rounded to one decimal, and 12.34 / 45.678 is about 0.270, shown as 27%.
  controller().set_download_progress(12.34f, 45.678f);
  // The duration of 999000 ns is less than a millisecond and therefore reaches the global as 0.
  controller().set_scene_cycling(config::SceneCycling{true, config::Duration{0, 999000}, config::SceneCyclingTransition::Fade});
  controller().set_brightness(255);
  controller().set_sound_volume(70);
  controller().set_wifi_signal(7);  // not range-checked
  controller().set_wifi_ssid("Home");
  controller().set_offline(true);
  controller().set_night_mode(true);
  controller().set_night_mode_status(true, "Until 07:00");
  controller().set_ringing_alarm("Alarm", true);
  controller().set_alarm_screen_visible(true);
  drain();
  const ui::Globals& g = globals();
  EXPECT_EQ(g.download_progress_state->get_size_text(), QStringLiteral("12.3 MB of 45.7 MB"));
  EXPECT_EQ(g.download_progress_state->get_status_text(), QStringLiteral("Downloading firmware 27%..."));
  EXPECT_TRUE(g.scene_cycling_state->get_automatic_cycling_enabled());
  EXPECT_EQ(g.scene_cycling_state->get_cycle_duration(), 0);
  EXPECT_TRUE(g.scene_cycling_state->get_fade_transition());
  EXPECT_EQ(g.brightness_control->get_brightness(), 255);
  EXPECT_EQ(g.volume_control->get_volume(), 70);
  EXPECT_EQ(g.wifi_info->get_signal_level(), 7);
  EXPECT_EQ(g.wifi_info->get_ssid(), QStringLiteral("Home"));
  EXPECT_TRUE(g.connectivity_state->get_offline());
  EXPECT_TRUE(window().get_night_mode());
  EXPECT_EQ(g.night_mode_control->get_until_text(), QStringLiteral("Until 07:00"));
  EXPECT_EQ(g.alarm_screen_state->get_ringing_label(), QStringLiteral("Alarm"));
  EXPECT_TRUE(g.alarm_screen_state->get_snooze_available());
  EXPECT_TRUE(g.screen_state->get_alarm_visible());

  controller().set_scene_cycling(config::SceneCycling{false, config::Duration{1, 500000000}, config::SceneCyclingTransition::Slide});
  // With a total of 0 there is no ratio to form; the progress must come out as 0 and not as the
  // result of a division by zero.
  controller().set_download_progress(5, 0);
  drain();
  EXPECT_EQ(g.scene_cycling_state->get_cycle_duration(), 1500);
  EXPECT_FALSE(g.scene_cycling_state->get_fade_transition());
  EXPECT_EQ(g.download_progress_state->get_progress(), 0.0f);
}

TEST_F(StatusGlobals, NextAlarmUsesTheClockSettingsOfTheCurrentTime) {
  const auto prague = time::Timezone::from_name("Europe/Prague").value();
  // Prague is at UTC+1 on both days, so 11h gives noon and the alarm's 5h gives 06:00 on the next
  // day.
  const auto noon = prague.local_time_at(std::chrono::sys_days{std::chrono::March / 5 / 2025} + 11h);
  // The alarm call passes only a time. Its zone name and 12-hour style come from this call, which
  // therefore has to go first.
  controller().set_current_time(noon, "Europe/Prague", false);
  controller().set_next_alarm(prague.local_time_at(std::chrono::sys_days{std::chrono::March / 6 / 2025} + 5h));
  drain();
  const ui::DateTimeInfo next = globals().alarm_screen_state->get_next_alarm();
  EXPECT_TRUE(globals().alarm_screen_state->get_has_next_alarm());
  EXPECT_EQ(next.short_time_12, QStringLiteral("06:00"));
  EXPECT_EQ(next.time_zone, QStringLiteral("Europe/Prague"));
  EXPECT_FALSE(next.is_24_hour);

  controller().set_next_alarm(std::nullopt);  // the old record stays behind the flag
  drain();
  EXPECT_FALSE(globals().alarm_screen_state->get_has_next_alarm());
  // Readers have to check the flag first, since the record alone does not tell that the alarm is
  // gone.
  EXPECT_EQ(globals().alarm_screen_state->get_next_alarm(), next);
}

}  // namespace
}  // namespace dalk::display::testing
