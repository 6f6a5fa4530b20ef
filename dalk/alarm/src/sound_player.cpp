/*
 * Adapts the daemon's audio player to the AlarmSoundPlayer interface, so the trigger loop can ring
 * without knowing the audio class; the ringing's token is handed through so that its cancellation
 * reaches the player.
 */
#include "dalk/alarm/sound.hpp"
#include "dalk/audio/sound_player.hpp"

namespace dalk::alarm {

namespace {

class DaemonAlarmSound final : public AlarmSoundPlayer {
 public:
  explicit DaemonAlarmSound(audio::SoundPlayer player) : player_(std::move(player)) {}
  boost::asio::awaitable<void> play_alarm_sound(config::Sound sound, CancellationToken token) override {
    co_await audio::play_alarm_sound(player_, sound, std::move(token));
  }

 private:
  audio::SoundPlayer player_;
};

}  // namespace

std::shared_ptr<AlarmSoundPlayer> alarm_sound_player(audio::SoundPlayer player) {
  return std::make_shared<DaemonAlarmSound>(std::move(player));
}

}  // namespace dalk::alarm
