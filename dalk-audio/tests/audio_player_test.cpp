/*
 * Tests AudioPlayer against a fake player program: the gain it passes, the errors it reports, and
 * how stopping and volume changes act on a running playback. Each test sets the fake's sleep and
 * exit code with behave() before the playback starts, then inspects the returned status or the
 * logged arguments.
 */
#include "dalk/audio/audio_player.hpp"

#include "audio_test_support.hpp"

#include <gtest/gtest.h>

namespace dalk::audio {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::FakePlayerTest;

// The expected gain is volume * 0.4 - 40, rounded to the nearest integer: 1 gives -39.6 and so
// -40, 99 gives -0.4 and so 0. Values above 100 follow the same line, since the limit is enforced
// by set_volume and not by this function.
TEST(VolumeToAttenuation, LinearFromMinusFortyToZero) {
  const std::pair<int, int> cases[] = {{0, -40}, {1, -40}, {2, -39},  {25, -30}, {50, -20},
                                       {60, -16}, {98, -1}, {99, 0}, {100, 0},  {200, 40}, {255, 62}};
  for (auto [volume, gain] : cases) {
    EXPECT_EQ(volume_to_attenuation(static_cast<std::uint8_t>(volume)), gain) << "volume " << volume;
  }
}

using AudioPlayerTest = FakePlayerTest;

TEST_F(AudioPlayerTest, PassesPathAndGainOfTheCurrentVolume) {
  auto results = run([&]() -> awaitable<std::vector<std::string>> {
    AudioPlayer player;
    std::vector<std::string> errors;
    // No volume has been set yet, so this start shows the initial gain of -20, which is that of
    // volume 50.
    auto first = co_await player.play("/s/a.mp3", CancellationToken());
    EXPECT_TRUE(first);
    auto zero = co_await player.set_volume(0);
    EXPECT_TRUE(zero);
    co_await player.play("/s/b.mp3", CancellationToken());
    auto full = co_await player.set_volume(100);
    EXPECT_TRUE(full);
    co_await player.play("/s/c.mp3", CancellationToken());
    // The refused value must leave the gain of volume 100 in place, which is why the last start is
    // expected with 0 again.
    auto refused = co_await player.set_volume(101);
    if (!refused) errors.push_back(refused.error().text());
    co_await player.play("/s/d.mp3", CancellationToken());
    co_return errors;
  }());
  EXPECT_EQ(results, std::vector<std::string>{"Volume value 101 is out of range (0-100)"});
  EXPECT_EQ(calls(), (std::vector<std::string>{"/s/a.mp3|-A|-20", "/s/b.mp3|-A|-40", "/s/c.mp3|-A|0",
                                               "/s/d.mp3|-A|0"}));
}

TEST_F(AudioPlayerTest, ReportsFailuresOfThePlayer) {
  behave(0, 3);
  auto exited = run(AudioPlayer().play("/s/a.mp3", CancellationToken()));
  ASSERT_FALSE(exited);
  EXPECT_EQ(exited.error().chain(), "Failed to play audio: exit status: 3");

  // The error text says madplay even though another program name was given here.
  auto missing = run(AudioPlayer("dalk-no-such-player").play("/s/a.mp3", CancellationToken()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), "Failed to spawn madplay: No such file or directory (os error 2)");
}

TEST_F(AudioPlayerTest, StopKillsThePlayerAndCountsAsSuccess) {
  // A sleep of 30 seconds makes the cancellation, not a natural end, the reason the playback
  // returns early.
  behave(30, 0);
  auto played = run([&]() -> awaitable<Status> {
    AudioPlayer player;
    CancellationToken stop;
    auto ex = co_await boost::asio::this_coro::executor;
    auto playing = spawn(ex, "play", player.play("/s/a.mp3", stop));
    // Gives the player time to start, so that the cancellation meets a running process.
    co_await sleep_for(100ms);
    stop.cancel();
    co_return co_await playing.join();
  }());
  EXPECT_TRUE(played);

  // A token cancelled before the start still starts the player, then stops it.
  CancellationToken stopped;
  stopped.cancel();
  EXPECT_TRUE(run(AudioPlayer().play("/s/b.mp3", stopped)));
}

TEST_F(AudioPlayerTest, VolumeChangeWaitsForThePlaybackInProgress) {
  behave(30, 0);
  run([&]() -> awaitable<void> {
    AudioPlayer player;
    CancellationToken stop;
    auto ex = co_await boost::asio::this_coro::executor;
    auto playing = spawn(ex, "play", player.play("/s/a.mp3", stop));
    co_await sleep_for(100ms);
    auto change = spawn(ex, "volume", player.set_volume(80));
    // Even reading the volume has to wait while the playback runs with a change queued behind it.
    EXPECT_FALSE(co_await finishes_soon(player.volume()));
    stop.cancel();
    auto changed = co_await change.join();
    EXPECT_TRUE(changed);
    EXPECT_EQ(co_await player.volume(), 80);
    // The playback task uses the local player, so it is joined before that object goes out of
    // scope.
    co_await playing.join();
  }());
}

}  // namespace
}  // namespace dalk::audio
