/*
 * Exercises the loops that apply brightness, volume and night mode. A real GenericBacklightDriver
 * works on a temporary directory and a FakeScreen records the calls it gets, so a test can see
 * both the raw value in the brightness file and the percentage shown. The night flag and the
 * notifications drive the loops. Before checking results, the loop tests wait either with until()
 * for a recorded call or by joining a loop that ends.
 */
#include "dalk/system/system_manager.hpp"

#include "dalk/test_support/async.hpp"
#include "dalk/test_support/fake_screen.hpp"
#include "dalk/test_support/log_capture.hpp"
#include "dalk/openwrt/generic_backlight_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace dalk::system {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

class SystemManagerTest : public dalk::testing::AsyncTest {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dalk-sm-" + std::to_string(::getpid()));
  SharedConfig config;
  SharedBacklightDriver driver;
  std::shared_ptr<dalk::testing::FakeScreen> display = std::make_shared<dalk::testing::FakeScreen>();
  watch::Sender<bool> night = watch::channel<bool>(false).first;

  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "bl");
    std::ofstream(dir / "bl" / "max_brightness") << "255\n";
    auto generic = std::make_unique<openwrt::GenericBacklightDriver>(dir / "bl");
    // The limit starts at 0 and would make the driver refuse every level above it, so it is read
    // before the driver is handed to the loops.
    ASSERT_TRUE(generic->read_max_brightness());
    driver = std::make_shared<Mutex<std::unique_ptr<BacklightDriver>>>(std::move(generic));
    config::ConfigFile file;
    file.path = dir / "dalk_config.json";
    config = std::make_shared<RwLock<config::ConfigFile>>(std::move(file));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string brightness_file() {
    std::ifstream in(dir / "bl" / "brightness");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Waits (bounded) until the display has seen `n` calls starting with `prefix`.
  awaitable<void> until(const std::string& prefix, std::size_t n) {
    // Gives up after 400 waits of 5 ms, about 2 s, without failing by itself; the checks that
    // follow have to notice. n counts all calls since the display was created, not new ones since
    // the last wait.
    for (int i = 0; i < 400 && display->calls->count_starting(prefix) < n; ++i) co_await sleep_for(5ms);
  }
};

TEST_F(SystemManagerTest, LoopsApplyDayThenNightLevels) {
  audio::SoundPlayer sound("/s/", config);
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto manager = SystemManager::start(ex, Backlight(config, driver), sound, night_mode_source(night, config), display);
    // The loops run independently, so each one's first pass needs its own wait.
    co_await until("set_sound_volume", 1);
    co_await until("set_brightness", 1);
    co_await until("set_night_mode", 1);
    // 255 * 60 / 100 = 153, from the day level of 60 percent.
    EXPECT_EQ(brightness_file(), "153");
    EXPECT_EQ(co_await sound.audio()->volume(), 60);
    EXPECT_EQ(display->calls->count_starting("reset_scene_index"), 0u);

    night.send(true);  // no night levels configured: the defaults
    co_await until("set_sound_volume", 2);
    co_await until("set_brightness", 2);
    co_await until("set_night_mode", 2);
    // 255 * 25 / 100 is 63.75 and is cut to 63.
    EXPECT_EQ(brightness_file(), "63");
    EXPECT_EQ(co_await sound.audio()->volume(), 40);

    night.send(true);  // the same value again still makes a pass
    co_await until("set_night_mode", 3);
    co_await until("set_brightness", 3);
    // One reset for each of the two night passes, none for the day pass. The display loop calls
    // reset_scene_index before set_night_mode, so the third set_night_mode means both resets are
    // recorded.
    EXPECT_EQ(display->calls->count_starting("reset_scene_index"), 2u);
  }());
  auto calls = display->calls->entries();
  // The display is given the percentage, not the raw 63 of the file.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_brightness 25"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "set_sound_volume 40"), calls.end());
}

TEST_F(SystemManagerTest, EachNotificationWakesOnlyItsLoop) {
  audio::SoundPlayer sound("/s/", config);
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto manager = SystemManager::start(ex, Backlight(config, driver), sound, night_mode_source(night, config), display);
    co_await until("set_sound_volume", 1);
    co_await until("set_brightness", 1);
    auto saved = co_await manager.backlight().save_brightness(100);
    EXPECT_TRUE(saved);
    // Saving and waking are separate steps here: the notification starts the pass that picks up
    // the new 100 percent, raw 255.
    manager.brightness_notify()->notify_one();
    co_await until("set_brightness", 2);
    EXPECT_EQ(brightness_file(), "255");
    auto volume_saved = co_await sound.save_volume(10);
    EXPECT_TRUE(volume_saved);
    manager.volume_notify()->notify_one();
    co_await until("set_sound_volume", 2);
    EXPECT_EQ(co_await sound.audio()->volume(), 10);
  }());
  // One starting pass and one notified pass each; a notification reaching the wrong loop would
  // raise another count. set_night_mode stays at its first pass.
  EXPECT_EQ(display->calls->count_starting("set_brightness"), 2u);
  EXPECT_EQ(display->calls->count_starting("set_sound_volume"), 2u);
  EXPECT_EQ(display->calls->count_starting("set_night_mode"), 1u);
}

TEST_F(SystemManagerTest, FailedApplyStillShowsTheValue) {
  (void)dalk::testing::LogCapture::instance("info");
  // A directory where the brightness file should be: every write fails.
  std::filesystem::create_directories(dir / "bl" / "brightness");
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // Spawned alone, so the list of display calls below holds nothing from the other loops.
    auto loop = spawn(ex, "brightness", brightness_loop(Backlight(config, driver), night_mode_source(night, config),
                                                        display, std::make_shared<Notify>()));
    co_await until("set_brightness", 1);
    // The night sender is still alive, so the loop would not end by itself.
    loop.abort();
  }());
  EXPECT_EQ(display->calls->entries(), std::vector<std::string>{"set_brightness 60"});
  EXPECT_EQ(dalk::testing::LogCapture::instance().occurrences("Failed to set display brightness error=\"Is a directory (os error 21)\" "
                                     "brightness=60 night_mode_active=false"),
            1u)
      << dalk::testing::LogCapture::instance().text();
}

// A night mode whose flag has lost its sender.
class ClosedNightMode final : public NightModeSource {
 public:
  // The sender half of the pair is destroyed when the statement ends, leaving a receiver that
  // holds true but is already closed.
  watch::Receiver<bool> subscribe_night_mode() const override { return watch::channel<bool>(true).second; }
  awaitable<NightLevels> read_night_levels() const override { co_return NightLevels{}; }
};

TEST_F(SystemManagerTest, LoopsEndWhenTheFlagCloses) {
  (void)dalk::testing::LogCapture::instance("info");
  audio::SoundPlayer sound("/s/", config);
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto source = std::make_shared<ClosedNightMode>();
    auto notify = std::make_shared<Notify>();
    // Each makes its first pass, then sees the closed flag and ends.
    auto display_loop = spawn(ex, "display", display_state_loop(source, display));
    // Joining each loop before starting the next fixes the order of the calls compared below, and
    // a loop that failed to end would never let join return.
    co_await display_loop.join();
    auto brightness = spawn(ex, "brightness", brightness_loop(Backlight(config, driver), source, display, notify));
    co_await brightness.join();
    auto volume = spawn(ex, "volume", sound_volume_loop(sound, source, display, notify));
    co_await volume.join();
  }());
  // The true flag makes the first passes use the default night levels, 25 and 40.
  EXPECT_EQ(display->calls->entries(), (std::vector<std::string>{"reset_scene_index", "set_night_mode true", "set_brightness 25", "set_sound_volume 40"}));
  for (std::string loop : {"display", "brightness", "sound volume"}) {
    EXPECT_EQ(dalk::testing::LogCapture::instance().occurrences("Night mode receiver closed, stopping " + loop + " update loop"), 1u) << loop;
  }
}

TEST(RawBrightness, MultipliesThenDivides) {
  EXPECT_EQ(raw_brightness(255, 60), 153);
  EXPECT_EQ(raw_brightness(255, 25), 63);
  EXPECT_EQ(raw_brightness(255, 100), 255);
  EXPECT_EQ(raw_brightness(0, 80), 0);
  // The result, 510, is capped at 255, the 8-bit limit and not the maximum passed in, which is why
  // the next case gives 200.
  EXPECT_EQ(raw_brightness(255, 200), 255);  // never wraps round to a low value
  EXPECT_EQ(raw_brightness(100, 200), 200);  // refused by the driver (above 100)
}

}  // namespace
}  // namespace dalk::system
