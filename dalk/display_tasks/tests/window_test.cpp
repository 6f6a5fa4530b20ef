// The display tasks against the real window on the test's UI thread: what
// a task posts through the forwarding display shows in the window's
// globals.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <thread>

#include "../../stats_client/tests/stats_server.hpp"
#include "dalk/display/ui/globals.hpp"
#include "display_fakes.hpp"
#include "ui_fixture.hpp"

namespace dalk::display_tasks {
namespace {

using namespace std::chrono_literals;

class TasksOnWindowTest : public display::testing::UiTest {
 protected:
  // Runs the UI thread's posted work until `done` holds, bounded.
  bool shown_within(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      drain();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    drain();
    return done();
  }
};

TEST_F(TasksOnWindowTest, StatusTasksReachTheWindow) {
  dalk::testing::StatsServer server;
  server.reply("/v1/price-stats", dalk::testing::StatsReply{200, R"({"price":2016.5,"percent_change_24h":1.0})"});
  stats::StatsSettings settings;
  settings.base_url = server.base_url();
  config::Config comma_dot;
  comma_dot.set_number_format(config::NumberFormat::CommaGroupDotDecimal);
  auto cfg = dalk::testing::memory_config(comma_dot);
  auto device = std::make_shared<testing::FakeDevice>();
  device->state = device::DeviceState::FactoryDefault;

  Runtime rt{2};
  const auto shown = status_display(controller());
  auto price = spawn(rt.executor(), "btc price", btc_price_task(shown, cfg, settings));
  auto screens = spawn(rt.executor(), "connection screen", connection_screen_task(shown, device, Timings{}));

  EXPECT_TRUE(shown_within([&] { return globals().btc_price_info->get_price_text() == QStringLiteral("2,017"); }));
  EXPECT_TRUE(shown_within([&] {
    return globals().screen_state->get_setup_state() == 1 &&
           globals().wifi_info->get_ssid() == QStringLiteral("Tavlo-AB12");
  }));
  price.abort();
  screens.abort();
}

}  // namespace
}  // namespace dalk::display_tasks
