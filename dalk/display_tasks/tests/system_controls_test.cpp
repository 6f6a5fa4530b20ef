/*
 * Checks the real system controls end to end: levels are set through them, saved to a
 * configuration file in a temporary directory, and read back. Each save must also wake the loop
 * that applies the level, through one notifier for brightness and one for volume. The counterpart
 * is a save that fails, after which the values in memory are unchanged and neither notifier has
 * fired. The fixture builds the configuration, scheduler and night-mode controller in that order,
 * as each is needed by the next step.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "dalk/display_tasks/system_controls.hpp"
#include "dalk/scheduler/scheduler.hpp"
#include "task_test_support.hpp"

namespace dalk::display_tasks {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
namespace fs = std::filesystem;

boost::asio::awaitable<bool> fired(std::shared_ptr<Notify> notify) {
  // The first of the two to finish wins and the other is cancelled; index 0 is the notification.
  // Callers start waiting only after the save has returned, so this relies on the notifier keeping
  // a wake that nobody was waiting for.
  auto r = co_await (notify->notified() || sleep_for(300ms));
  co_return r.index() == 0;
}

// Real configuration files in a temporary directory, a real scheduler and
// night-mode controller.
class SystemControlsTest : public ::testing::Test {
 protected:
  SystemControlsTest() {
    (void)dalk::testing::task_log();
    // The process id keeps test programs running at the same time out of each other's directories.
    dir = fs::temp_directory_path() / ("dalk-controls-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~SystemControlsTest() override { fs::remove_all(dir); }

  std::shared_ptr<const SystemControls> controls(const fs::path& path) {
    config = std::make_shared<RwLock<config::ConfigFile>>(config::ConfigFile{{}, path, {}});
    // Captures nothing and takes what it needs as parameters, which stay in the coroutine's frame
    // across the two waits below.
    auto make = [](std::shared_ptr<RwLock<config::ConfigFile>> cfg, watch::Receiver<time::Timezone> tz,
                   std::shared_ptr<Notify> b,
                   std::shared_ptr<Notify> v) -> boost::asio::awaitable<std::shared_ptr<const SystemControls>> {
      auto scheduler = co_await scheduler::start_scheduler(std::nullopt, tz);
      auto night = co_await night_mode::NightModeController::create(cfg, scheduler, tz);
      co_return system_controls(cfg, night, b, v);
    };
    return rt.block_on(make(config, tz_rx, brightness, volume), 10s);
  }

  fs::path dir;
  Runtime rt{2};
  std::shared_ptr<RwLock<config::ConfigFile>> config;
  // The sender is dropped at once, so the zone never changes during a test; the receiver still
  // holds the initial one.
  watch::Receiver<time::Timezone> tz_rx = watch::channel<time::Timezone>(time::Timezone()).second;
  std::shared_ptr<Notify> brightness = std::make_shared<Notify>();
  std::shared_ptr<Notify> volume = std::make_shared<Notify>();
};

TEST_F(SystemControlsTest, SavedLevelsWakeTheirLoop) {
  auto system = controls(dir / "dalk_config.json");
  EXPECT_EQ(rt.block_on(system->current_brightness(), 5s), 60);
  EXPECT_TRUE(rt.block_on(system->set_brightness(70), 5s));
  EXPECT_TRUE(rt.block_on(system->set_night_mode_volume(10), 5s));
  EXPECT_TRUE(rt.block_on(fired(brightness), 5s));
  // The night volume was saved while night mode is off, and its loop is woken all the same.
  EXPECT_TRUE(rt.block_on(fired(volume), 5s));
  EXPECT_EQ(rt.block_on(system->current_brightness(), 5s), 70);
  EXPECT_EQ(rt.block_on(system->read_night_mode_config(), 5s).volume_pct, 10);
  EXPECT_NE(dalk::testing::read_text(dir / "dalk_config.json").find("70"), std::string::npos);
  EXPECT_FALSE(current_night_mode_state(*system));
}

TEST_F(SystemControlsTest, AFailedSaveChangesNothingAndWakesNothing) {
  // The parent directory does not exist, so the configuration file can't be written and the save
  // fails.
  auto system = controls(dir / "missing" / "dalk_config.json");
  auto saved = rt.block_on(system->set_night_mode_brightness(90), 5s);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().display().find("Failed to replace config file"), std::string::npos);
  EXPECT_FALSE(rt.block_on(system->set_sound_volume(20), 5s));
  // A false result takes the full 300 ms, as the timer has to run out first.
  EXPECT_FALSE(rt.block_on(fired(brightness), 5s));
  EXPECT_FALSE(rt.block_on(fired(volume), 5s));
  // Still the defaults, 60 and 25 rather than the requested 20 and 90: a value that could not be
  // saved must not stay in memory either.
  EXPECT_EQ(rt.block_on(system->current_sound_volume(), 5s), 60);
  EXPECT_EQ(rt.block_on(system->read_night_mode_config(), 5s).brightness_pct, 25);
}

}  // namespace
}  // namespace dalk::display_tasks
