// The display tasks against the real window on the test's UI thread: what
// a task posts through the display controller shows in the window's
// globals.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "../../stats_client/tests/stats_server.hpp"
#include "dalk/display/ui/globals.hpp"
#include "dalk/display/ui/picture_names.hpp"
#include "dalk/widget_tasks/registry.hpp"
#include "display_fakes.hpp"
#include "ui_fixture.hpp"

namespace dalk::display_tasks {
namespace {

using namespace std::chrono_literals;

// The window's model keys scenes by a QString-based id, so plain ids are converted before a
// lookup.
display::ui::SceneId ui_scene_id(const char* id) { return display::ui::SceneId{QString::fromLatin1(id)}; }

// Work that a task posts runs only when the test's own thread drains it, so expectations poll
// through shown_within instead of checking once.
class TasksOnWindowTest : public display::testing::UiTest {
 protected:
  // Runs the UI thread's posted work until `done` holds, bounded.
  bool shown_within(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    // The steady clock keeps the limit true when the wall clock is set meanwhile.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      drain();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    // One last pass counts work posted during the final sleep, and gives even a zero limit one
    // check.
    drain();
    return done();
  }
};

TEST_F(TasksOnWindowTest, StatusTasksReachTheWindow) {
  dalk::testing::StatsServer server;
  // 2016.5 has to show as "2,017": rounded to a whole number and grouped by the comma that the
  // configuration below chooses.
  server.reply("/v1/price-stats", dalk::testing::StatsReply{200, R"({"price":2016.5,"percent_change_24h":1.0})"});
  stats::StatsSettings settings;
  settings.base_url = server.base_url();
  config::Config comma_dot;
  comma_dot.set_number_format(config::NumberFormat::CommaGroupDotDecimal);
  auto cfg = dalk::testing::memory_config(comma_dot);
  auto device = std::make_shared<testing::FakeDevice>();
  device->state = device::DeviceState::FactoryDefault;

  Runtime rt{2};
  const auto shown = std::make_shared<const display::DisplayController>(controller());
  // Holding the pair keeps the sender alive, so the price task's receiver stays open during the
  // test.
  auto formats = watch::channel<std::uint64_t>(0);
  auto price = spawn(rt.executor(), "btc price", btc_price_task(shown, cfg, settings, formats.second));
  auto screens = spawn(rt.executor(), "connection screen", connection_screen_task(shown, device, Timings{}));

  EXPECT_TRUE(shown_within([&] { return globals().btc_price_info->get_price_text() == QStringLiteral("2,017"); }));
  EXPECT_TRUE(shown_within([&] {
    return globals().screen_state->get_setup_state() == 1 &&
           globals().wifi_info->get_ssid() == QStringLiteral("Tavlo-AB12");
  }));
  price.abort();
  screens.abort();
}

TEST_F(TasksOnWindowTest, WidgetTasksWriteTheirRows) {
  dalk::testing::StatsServer server;
  server.reply("/v1/price-history", dalk::testing::StatsReply{200, R"({"price":[{"x":"a","y":1},{"x":"b","y":3}]})"});
  config::Scene scene;
  scene.id = "s";
  config::ClockWidget tokyo;
  tokyo.timezone = time::Timezone::from_name("Asia/Tokyo").value();
  config::Widget clock{"c", 0, 0, config::WidgetSize::Small, tokyo};
  config::Widget ticker{"t", 0, 1, config::WidgetSize::Medium, config::TickerBtcWidget{config::TimeFrame::Week1}};
  scene.widgets.insert_or_assign("c", clock);
  scene.widgets.insert_or_assign("t", ticker);
  config::OrderedMap<config::Scene> scenes;
  scenes.insert_or_assign("s", scene);
  // The scene must be in the window before the tasks start, since the lookups below reach a row
  // only through its scene.
  controller().set_scenes(scenes);
  drain();

  stats::StatsSettings settings;
  settings.base_url = server.base_url();
  // Only the receivers are kept. Their senders die with the temporary pairs, so neither the time
  // zone nor the formats count changes during the test.
  const widget_tasks::WidgetTaskRegistry registry(widget_tasks::WidgetTaskContext{
      std::make_shared<const display::DisplayController>(controller()), watch::channel<time::Timezone>(time::Timezone()).second,
      watch::channel<std::uint64_t>(0).second, dalk::testing::memory_config(), settings});
  Runtime rt{2};
  rt.block_on(registry.start_scene_tasks("s", {clock, ticker}), 5s);

  // Goes from the scene to its widgets model, then to the row, and applies `read` there. Whatever
  // is not there yet gives an empty optional, which equals no expected value, so shown_within
  // simply polls again.
  auto row = [&](const char* id, auto read) {
    auto scene_widgets = window().scene_model()->with_value(ui_scene_id("s"), [](const auto& s) { return s.widgets.get(); });
    // A missing scene becomes a null model here and is caught by the check below.
    auto* model = display::ui::downcast_index_map_model<display::ui::WidgetId, display::ui::Widget>(
        scene_widgets.value_or(nullptr));
    using Value = decltype(read(std::declval<const display::ui::Widget&>()));
    if (model == nullptr) return std::optional<Value>();
    return model->with_value(display::ui::WidgetId{QString::fromLatin1(id)}, read);
  };
  EXPECT_TRUE(shown_within([&] {
    return row("c", [](const display::ui::Widget& w) { return w.clock.time.time_zone; }) ==
           std::optional<QString>(QStringLiteral("Asia/Tokyo"));
  }));
  // The ticker's result is a picture kept under scene, widget and picture name, not a field of its
  // row, so a non-null picture is the sign that it was drawn.
  EXPECT_TRUE(shown_within([&] {
    return !window()
                .pictures()
                .picture(QStringLiteral("s"), QStringLiteral("t"), display::ui::picture_name::kTickerChart)
                .isNull();
  }));
  // Ended here, while the server and window that the tasks use still exist.
  rt.block_on(registry.abort_scene_tasks("s"), 5s);
}

}  // namespace
}  // namespace dalk::display_tasks
