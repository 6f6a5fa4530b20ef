/*
 * Runs the real main window on a headless sink and checks it from three sides: the globals as C++
 * sees them, the same globals as QML reads them, and the frames that come out. Tests built on
 * UiTest share its window, globals, controller and sink; changes made through the controller are
 * drained before the item tree is read. The remaining tests cover window creation on a foreign
 * thread and font lookup. The event loop tests come last and depend on order: presenting must be
 * on before a change, and the quit must be posted before the loop starts.
 */
#include "ui_fixture.hpp"

#include "dalk/display/ui/fonts.hpp"
#include "dalk/display/ui_platform.hpp"

#include <QMetaProperty>
#include <QQmlEngine>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QQmlComponent>

#include <thread>

namespace dalk::display::testing {
namespace {

// Reads a property by name through the meta-object, as QML does.
QVariant read(const QObject* global, const char* name) {
  // indexOfProperty gives -1 for an unknown name. The expectation then names the class and
  // property, and the invalid QVariant lets the remaining cases run.
  const int index = global->metaObject()->indexOfProperty(name);
  EXPECT_GE(index, 0) << global->metaObject()->className() << "." << name;
  return index < 0 ? QVariant() : global->metaObject()->property(index).read(global);
}

using UiGlobals = UiTest;

TEST_F(UiGlobals, FreshWindowShowsTheDeclaredDefaults) {
  const ui::Globals& g = globals();
  // The window stands in the same table as the globals, since its properties are also read through
  // the meta-object. Note the differing starting values: price and height texts begin as "--",
  // others as empty strings, and preview_scene_index begins at -1 where current_scene_index begins
  // at 0.
  struct Case {
    const QObject* global;
    const char* property;
    QVariant expected;
  } cases[] = {
      {g.alarm_screen_state, "ringing_label", QString()},
      {g.alarm_screen_state, "has_next_alarm", false},
      {g.alarm_screen_state, "snooze_available", false},
      {g.btc_price_info, "price_text", QStringLiteral("--")},
      {g.btc_price_info, "change_text", QStringLiteral("--")},
      {g.btc_price_info, "change_positive", false},
      {g.block_height_info, "height_text", QStringLiteral("--")},
      {g.block_height_info, "timestamp_text", QStringLiteral("--")},
      {g.brightness_control, "brightness", 0},
      {g.device_address, "url_text", QString()},
      {g.difficulty_info, "difficulty_text", QString()},
      {g.difficulty_info, "adjustment_a_up", false},
      {g.hashrate_info, "revenue_text", QString()},
      {g.night_mode_control, "active", false},
      {g.night_mode_control, "until_text", QString()},
      {g.scene_cycling_state, "cycle_duration", qint64{0}},
      {g.scene_cycling_state, "automatic_cycling_enabled", false},
      {g.scene_cycling_state, "fade_transition", false},
      {g.screen_state, "alarm_visible", false},
      {g.screen_state, "connection_state", 0},
      {g.screen_state, "setup_state", 0},
      {g.screen_state, "ready", false},
      {g.screen_state, "upgrade_state", 0},
      {g.volume_control, "volume", 0},
      {g.connectivity_state, "alarm_set", false},
      {g.connectivity_state, "offline", false},
      {g.download_progress_state, "size_text", QStringLiteral("0 MB of 0 MB")},
      {g.download_progress_state, "progress", 0.0f},
      {g.download_progress_state, "status_text", QStringLiteral("Downloading firmware 0%...")},
      {g.wifi_info, "signal_level", 0},
      {g.wifi_info, "ssid", QString()},
      {&window(), "current_scene_index", 0},
      {&window(), "preview_scene_index", -1},
      {&window(), "night_mode", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.global, c.property), c.expected) << c.global->metaObject()->className() << "." << c.property;
  }
  EXPECT_TRUE(g.device_address->get_qr_image().isNull());
  EXPECT_EQ(g.alarm_screen_state->get_next_alarm(), ui::DateTimeInfo{});
  EXPECT_EQ(window().get_current_time(), ui::DateTimeInfo{});
  // Both scene models are null until they are set, so code that reads them from a fresh window has
  // to allow for null.
  EXPECT_EQ(window().get_scenes(), nullptr);
  EXPECT_EQ(window().get_enabled_scenes(), nullptr);
}

TEST_F(UiGlobals, PaletteHoldsItsThirtyOpaqueColours) {
  const QObject* palette = globals().color_palette;
  const std::pair<const char*, const char*> colours[] = {
      {"black", "#000000"},     {"blue_200", "#a9c7ff"},   {"blue_500", "#2460ff"},  {"blue_700", "#1043cd"},
      {"grey_950", "#161616"},  {"grey_100", "#e0e0e0"},   {"grey_200", "#c6c6c6"},  {"grey_300", "#a8a8a8"},
      {"grey_400", "#8d8d8d"},  {"grey_500", "#6f6f6f"},   {"grey_700", "#393939"},  {"grey_800", "#262626"},
      {"green_950", "#061912"}, {"green_300", "#5adf88"},  {"green_400", "#34c06a"}, {"green_500", "#13a454"},
      {"green_600", "#168042"}, {"green_900", "#102b19"},  {"orange_300", "#ffb689"}, {"orange_500", "#fe8431"},
      {"orange_700", "#eb6307"}, {"purple", "#a72dea"},    {"red_950", "#2b0b0b"},   {"red_300", "#ff8384"},
      {"red_500", "#f95355"},   {"red_700", "#d9222c"},    {"cyan", "#56d8e0"},      {"violet_300", "#8b7cff"},
      {"violet_500", "#6b50ff"}, {"white", "#ffffff"},
  };
  for (auto [name, hex] : colours) {
    const QColor colour = read(palette, name).value<QColor>();
    // QColor::name() gives only "#rrggbb" by default and leaves alpha out, so opacity needs its
    // own check.
    EXPECT_EQ(colour.name(), QLatin1String(hex)) << name;
    EXPECT_EQ(colour.alpha(), 255) << name;
  }
}

TEST_F(UiGlobals, ChartSizes) {
  using ui::BlockchainChartSize;
  using ui::PoolChartSize;
  EXPECT_EQ(BlockchainChartSize::chart_size_for(2), QSize(605, 70));
  EXPECT_EQ(BlockchainChartSize::chart_size_for(3), QSize(375, 95));
  // A size without a blockchain chart answers with an empty QSize, not with an error.
  EXPECT_EQ(BlockchainChartSize::chart_size_for(0), QSize(0, 0));
  EXPECT_EQ(BlockchainChartSize::chart_size_for(1), QSize(0, 0));
  const QSize big[] = {{306, 132}, {488, 160}, {488, 345}, {1054, 370}};
  const QSize overview[] = {{0, 0}, {0, 0}, {608, 121}, {927, 214}};
  // Both arrays are indexed by the size code. Codes 0 and 1 have a chart only when the flag is
  // true; with false they give 0 x 0.
  for (int size = 0; size < 4; ++size) {
    EXPECT_EQ(globals().pool_chart_size->invoke_chart_size(size, true), big[size]);
    EXPECT_EQ(globals().pool_chart_size->invoke_chart_size(size, false), overview[size]);
  }
  // A code past the table also gives an empty size, so callers need no range check of their own.
  EXPECT_EQ(PoolChartSize::chart_size_for(7, true), QSize(0, 0));
}

using UiCallbacks = UiTest;

TEST_F(UiCallbacks, UninstalledCallbacksDoNothingAndAnswerZero) {
  // Built apart from the window, so it has none of the handlers that window creation installs.
  ui::WidgetGeometry geometry(nullptr);  // a global before its handlers are installed
  EXPECT_EQ(geometry.invoke_widget_width(3), 0);
  EXPECT_EQ(geometry.invoke_widget_height(3), 0);
  ui::AlarmScreenState alarm(nullptr);
  // A void callback has no answer to compare; the check is that the call returns.
  alarm.invoke_stop_alarm();
  window().invoke_restart();
}

TEST_F(UiCallbacks, WindowCreationInstallsTheGeometryHandlers) {
  // Code 3 fills the whole panel. Two widths of 638 come to 1276, which leaves 4 px of the 1280.
  EXPECT_EQ(globals().widget_geometry->invoke_widget_width(3), 1280);
  EXPECT_EQ(globals().widget_geometry->invoke_widget_height(3), 480);
  EXPECT_EQ(globals().widget_geometry->invoke_widget_width(1), 638);
  EXPECT_EQ(globals().widget_geometry->invoke_widget_width(2), 638);
}

// Each callback holds one handler, not a list: installing another drops the earlier one. The
// counters are not reset between the two halves, so second goes from 1 to 2 while first stays at
// 0.
TEST_F(UiCallbacks, ASecondHandlerReplacesTheFirst) {
  int first = 0, second = 0;
  globals().volume_control->on_volume_increase([&] { ++first; });
  globals().volume_control->on_volume_increase([&] { ++second; });
  globals().volume_control->invoke_volume_increase();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  window().on_restart([&] { ++first; });
  window().on_restart([&] { ++second; });
  window().invoke_restart();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
}

TEST_F(UiCallbacks, QmlReachesTheGlobalsOfItsOwnWindow) {
  int presses = 0;
  // The handler and the price are set before the component is created, because create() evaluates
  // the bindings and runs Component.onCompleted before it returns.
  globals().night_mode_control->on_night_mode_toggle([&] { ++presses; });
  globals().btc_price_info->set_price_text(QStringLiteral("12,345"));
  // The component has to use the window's own engine, since that engine decides which globals the
  // names in the QML text refer to.
  QQmlEngine* engine = qmlEngine(&window().root_item());
  ASSERT_NE(engine, nullptr);
  QQmlComponent component(engine);
  component.setData(R"(
      import QtQml
      import Dalk.Display
      QtObject {
          property int width: WidgetGeometry.widget_width(0)
          property string price: BtcPriceInfo.price_text
          Component.onCompleted: NightModeControl.night_mode_toggle()
      })",
                    QUrl());
  // create() hands the object to the caller, hence the unique_ptr. It is null when the QML does
  // not compile, for example after a global or method is renamed, and errorString() then says why.
  std::unique_ptr<QObject> object(component.create());
  ASSERT_NE(object, nullptr) << component.errorString().toStdString();
  // The QML asked for the width of code 0, answered by the handler installed with the window.
  EXPECT_EQ(object->property("width").toInt(), 317);
  EXPECT_EQ(object->property("price").toString(), QStringLiteral("12,345"));
  EXPECT_EQ(presses, 1);
  globals().btc_price_info->set_price_text(QStringLiteral("1"));  // bindings follow
  EXPECT_EQ(object->property("price").toString(), QStringLiteral("1"));
}

// The first call replaces the default "--" and signals; the second sets an equal text and stays
// silent. This keeps bindings from being evaluated again for nothing.
TEST_F(UiCallbacks, SettersNotifyOnlyOnChange) {
  int changes = 0;
  QObject::connect(globals().btc_price_info, &ui::BtcPriceInfo::price_text_changed, [&] { ++changes; });
  globals().btc_price_info->set_price_text(QStringLiteral("1,000"));
  globals().btc_price_info->set_price_text(QStringLiteral("1,000"));
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace dalk::display::testing

namespace dalk::display::testing {
namespace {

TEST(MainWindowConstruction, FailsOnAThreadWithoutThePlatform) {
  ui::HeadlessSink sink;
  std::optional<dalk::Error> error;
  // The error is copied out and read after join(), so the two threads never touch it at the same
  // time. The sink is declared first and outlives the thread.
  std::thread other([&] {
    auto made = create_main_window(1280, 480, sink);
    if (!made) error = made.error();
  });
  other.join();
  ASSERT_TRUE(error);
  // The message is searched for in the whole chain, so context added around it does not break the
  // test.
  EXPECT_NE(error->chain().find("No UI platform"), std::string::npos) << error->chain();
}

TEST(DisplayFonts, FamiliesAndWeightsResolveToTheBundledFaces) {
  // The family names below resolve only through what this call sets up, so it has to come before
  // the first QFont.
  ASSERT_TRUE(ui::register_fonts());
  struct Case {
    const char* family;
    int weight;
    const char* style;
  } cases[] = {
      {"Orvane Sans", 400, "Regular"},       {"Orvane Sans", 600, "Semi Bold"},
      {"Orvane Sans", 700, "Bold"},          {"Orvane Tavlo Sans", 400, "Regular"},
      {"Orvane Tavlo Sans", 600, "Semi Bold"}, {"Orvane Tavlo Sans", 700, "Bold"},
  };
  for (const auto& c : cases) {
    QFont font{QString::fromLatin1(c.family)};
    font.setWeight(static_cast<QFont::Weight>(c.weight));
    // QFontInfo describes the font that was matched, not the one requested. That is how a lookup
    // of "Orvane Sans" can report "Inter".
    const QFontInfo info(font);
    EXPECT_TRUE(info.family().startsWith(QLatin1String("Inter"))) << c.family << " -> " << info.family().toStdString();
    // Spaces are removed on both sides, so "SemiBold" and "Semi Bold" count as the same style.
    EXPECT_EQ(info.styleName().remove(u' '), QString::fromLatin1(c.style).remove(u' '))
        << c.family << " " << c.weight;
  }
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Orvane Sans"))).family(), QStringLiteral("Inter"));
  // The second family also starts with "Inter" but must be a different one; the prefix check above
  // cannot tell them apart.
  EXPECT_NE(QFontInfo(QFont(QStringLiteral("Orvane Tavlo Sans"))).family(), QStringLiteral("Inter"));
}

using MainWindowItems = UiTest;

TEST_F(MainWindowItems, AccessScreenShowsTheAddressAndItsQrCode) {
  // The view exists only while the access screen is shown: item() finds nothing before the state
  // is set, and nothing again once it is Hidden.
  EXPECT_EQ(item("AccessInfoView"), nullptr);
  controller().set_device_address("192.168.1.100");
  controller().set_connection_state(ConnectionState::AccessInfo);
  // The item tree is read only after draining, when the controller's changes have reached the
  // window.
  drain();
  ASSERT_NE(item("AccessInfoView"), nullptr);
  // The text on screen ends in a slash, which device_url itself does not add.
  EXPECT_EQ(item("access_url")->property("text").toString(), QStringLiteral("http://192.168.1.100/"));
  EXPECT_EQ(item("access_qr")->property("image").value<QImage>().size(), QSize(86, 86));
  controller().set_connection_state(ConnectionState::Hidden);
  drain();
  EXPECT_EQ(item("AccessInfoView"), nullptr);
}

TEST_F(MainWindowItems, FramesReachTheSinkAtThePanelSize) {
  window().renderer().render_now();
  // At least one, not exactly one, so a frame drawn earlier does no harm.
  EXPECT_GE(sink.frames_presented(), 1);
  const QImage frame = sink.last_frame();
  EXPECT_EQ(frame.size(), QSize(1280, 480));
  EXPECT_EQ(frame.format(), QImage::Format_ARGB32_Premultiplied);
}

}  // namespace
}  // namespace dalk::display::testing

namespace dalk::display::testing {
namespace {

using EventLoop = UiTest;

TEST_F(EventLoop, SceneChangesScheduleFramesWhilePresenting) {
  window().renderer().set_presenting(true);
  // Taken after presenting is switched on and before the changes, so that any later frame counts.
  const int before = sink.frames_presented();
  globals().btc_price_info->set_price_text(QStringLiteral("9"));
  controller().set_current_time(time::Timezone().now(), "Etc/GMT", true);
  QElapsedTimer waited;
  waited.start();
  // Polls until a new frame arrives, for at most five seconds; a timeout shows up as a failure in
  // the final comparison.
  while (sink.frames_presented() == before && waited.elapsed() < 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  window().renderer().set_presenting(false);
  EXPECT_GT(sink.frames_presented(), before);
}

TEST_F(EventLoop, RunReturnsWhenTheLoopQuitsAndReleasesTheWindow) {
  // Taken before the move below, which leaves created.window empty.
  QPointer<ui::MainWindow> weak = created.window.get();
  // Posted before the loop runs, so the quit is already waiting when run_main_window starts it;
  // otherwise the next call would not return.
  ASSERT_TRUE(post_to_ui([] { UiPlatform::quit(); }));
  EXPECT_TRUE(run_main_window(std::move(created.window)));
  // QPointer turns null when its object is destroyed, which proves that run_main_window took
  // ownership and deleted the window before returning.
  EXPECT_TRUE(weak.isNull());
}

}  // namespace
}  // namespace dalk::display::testing
