/*
 * Tests SoundPlayer with a configuration held in memory and the fake player: volume reading and
 * saving, the path and gain of a single sound, and the alarm loop. The loop tests spawn the ring
 * as a task, poll the fake's log for starts, then cancel the token and join. Their pause and pass
 * lengths are chosen so that just one of the two waits can explain the number of starts seen.
 */
#include "dalk/audio/sound_player.hpp"

#include "audio_test_support.hpp"

#include <gtest/gtest.h>

namespace dalk::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

TEST(SoundTable, EachSoundHasItsFile) {
  EXPECT_EQ(sound_file_name(Sound::Confirmation), "kelvoran-menu-select-reverberant-beep.mp3");
}

class SoundPlayerTest : public testing::FakePlayerTest {
 protected:
  // Only the path is set and no file is created; the document starts empty, so the volume read
  // first is the default of 60.
  SharedConfig make_config(std::filesystem::path file) {
    config::ConfigFile doc;
    doc.path = std::move(file);
    return std::make_shared<RwLock<config::ConfigFile>>(std::move(doc));
  }
};

TEST_F(SoundPlayerTest, VolumeFromConfigurationAndSaved) {
  auto cfg = make_config(dir / "dalk_config.json");
  SoundPlayer player("/usr/share/dalk/sounds/", cfg);
  EXPECT_EQ(run(player.current_sound_volume()), 60);
  ASSERT_TRUE(run(player.save_volume(35)));
  EXPECT_EQ(run(player.current_sound_volume()), 35);
  // Loading the file again shows that the value reached the disk and not just the document in
  // memory.
  auto saved = config::load_config_sync(dir / "dalk_config.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->sound_volume_pct, 35);

  // A failed save is returned and changes nothing in memory.
  auto unsaved = make_config(dir / "missing" / "dalk_config.json");
  // The directory "missing" is never created, so the save has nowhere to write its temporary file.
  SoundPlayer other("/s/", unsaved);
  EXPECT_FALSE(run(other.save_volume(20)));
  EXPECT_EQ(run(other.current_sound_volume()), 60);
}

TEST_F(SoundPlayerTest, PlaysTheSoundsFileAtTheAppliedVolume) {
  SoundPlayer player("/usr/share/dalk/sounds/", make_config(dir / "c.json"));
  SoundPlayer copy = player;
  EXPECT_TRUE(run(copy.apply_volume(60)));
  // The refused 150 must not disturb the applied 60, whose gain is 60 * 0.4 - 40 = -16.
  EXPECT_FALSE(run(copy.apply_volume(150)));
  EXPECT_TRUE(run(play_sound(player, Sound::PriceUp, CancellationToken())));
  EXPECT_EQ(calls(), std::vector<std::string>{"/usr/share/dalk/sounds/dalk-price-up-sound.mp3|-A|-16"});
}

TEST_F(SoundPlayerTest, AlarmSoundLoopsUntilStopped) {
  SoundPlayer player(dir, make_config(dir / "c.json"));
  // The closure holds the captured references and lives until the end of this full expression, so
  // they stay valid for the whole run.
  run([&]() -> awaitable<void> {
    CancellationToken stop;
    auto ex = co_await boost::asio::this_coro::executor;
    auto ringing = spawn(ex, "alarm sound", play_alarm_sound(player, Sound::OgStyleWakingUp, stop, 5s, 10ms));
    // Polls for at most about 2 seconds. The retry pause is 5 seconds, so three starts in that
    // time can only come from successful passes.
    for (int i = 0; i < 200 && calls().size() < 3; ++i) co_await sleep_for(10ms);
    stop.cancel();
    co_await ringing.join();
  }());
  EXPECT_GE(calls().size(), 3u);
}

TEST_F(SoundPlayerTest, AlarmSoundThatEndsAtOnceWaitsOutItsPass) {
  // The fake player exits 0 at once; with a pass of an hour the next start
  // could come only after it, and stopping ends the wait.
  SoundPlayer player(dir, make_config(dir / "c.json"));
  run([&]() -> awaitable<void> {
    CancellationToken stop;
    auto ex = co_await boost::asio::this_coro::executor;
    auto ringing = spawn(ex, "alarm sound", play_alarm_sound(player, Sound::PriceDown, stop, 5s, std::chrono::hours(1)));
    // The second start is not expected, so this normally watches for the full 50 polls, about half
    // a second, before stopping.
    for (int i = 0; i < 50 && calls().size() < 2; ++i) co_await sleep_for(10ms);
    stop.cancel();
    co_await ringing.join();
  }());
  EXPECT_EQ(calls().size(), 1u);
}

TEST_F(SoundPlayerTest, AlarmSoundRetriesAFailingPlayer) {
  behave(0, 1);
  SoundPlayer player(dir, make_config(dir / "c.json"));
  run([&]() -> awaitable<void> {
    CancellationToken stop;
    auto ex = co_await boost::asio::this_coro::executor;
    auto ringing = spawn(ex, "alarm sound", play_alarm_sound(player, Sound::PriceDown, stop, 50ms));
    // About 2 seconds of polling leaves ample room for the 50 ms retry pause.
    for (int i = 0; i < 200 && calls().size() < 2; ++i) co_await sleep_for(10ms);
    stop.cancel();
    co_await ringing.join();
  }());
  // One start at once, then one after each pause: the failure does not end the task.
  EXPECT_GE(calls().size(), 2u);
}

}  // namespace
}  // namespace dalk::audio
