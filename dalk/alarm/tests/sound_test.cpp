// The ringing runtime with the daemon's sound player and a stand-in for the
// player program: the sound loops while the alarm rings and its process is
// killed when the alarm stops.
#include <cstdlib>

#include "alarm_rig.hpp"
#include "dalk/audio/sound_player.hpp"

namespace dalk::testing {
namespace {

std::size_t line_count(const fs::path& file) {
  const std::string text = read_text(file);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(AlarmTest, RingsWithTheDaemonSoundPlayer) {
  const fs::path plays = fs::temp_directory_path() / ("dalk-alarm-plays-" + std::to_string(::getpid()));
  fs::remove(plays);
  ::setenv("FAKE_MADPLAY_LOG", plays.c_str(), 1);
  ::setenv("FAKE_MADPLAY_SLEEP", "30", 1);
  run([&]() -> awaitable<void> {
    audio::SoundPlayer sound(fs::temp_directory_path(), shared_config(config::Config{}),
                             std::string(DALK_AUDIO_FAKES) + "/madplay");
    scheduler::Scheduler scheduler = co_await start_scheduler();
    const Executor executor = co_await boost::asio::this_coro::executor;
    auto manager = alarm::start_alarm_runtime(executor, scheduler, bus_, tz_tx_.subscribe(), view_.view(),
                                              alarm::alarm_sound_player(sound), short_timings());
    auto events = bus_.subscribe();
    const auto loud = make_alarm("loud", 7, 0, {}, std::nullopt, config::Sound::HashrateMelody);
    CO_ASSERT_TRUE(co_await alarm::schedule_alarm(manager, loud));
    co_await fire(manager, loud);
    EXPECT_TRUE(is_started(co_await next_within(events), "loud"));
    CO_EXPECT_EVENTUALLY(line_count(plays) == 1);
    EXPECT_NE(read_text(plays).find(std::string(audio::sound_file_name(config::Sound::HashrateMelody))),
              std::string::npos);

    // Stopped only comes once the playing process is gone: well before its 30 s.
    bus_.stop_all();
    EXPECT_TRUE(is_stopped(co_await next_within(events, 5s), "loud"));
    co_await sleep_for(300ms);
    EXPECT_EQ(line_count(plays), 1u);  // no further play after the stop
  }());
  ::unsetenv("FAKE_MADPLAY_SLEEP");
  ::unsetenv("FAKE_MADPLAY_LOG");
  fs::remove(plays);
}

}  // namespace
}  // namespace dalk::testing
