#pragma once
// What the ringing runtime needs of the sound player: play one alarm sound
// over and over until the ringing's token is cancelled. The daemon's sound
// player is adapted to this at start-up; tests pass their own.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "dalk/config/alarm.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::audio {
class SoundPlayer;
}

namespace dalk::alarm {

class AlarmSoundPlayer {
 public:
  virtual ~AlarmSoundPlayer() = default;
  // Loops `sound` until `token` is cancelled, then returns. A failed play
  // is the player's to log and retry; it never ends the ringing.
  virtual boost::asio::awaitable<void> play_alarm_sound(config::Sound sound, CancellationToken token) = 0;
};

// The daemon's sound player as the ringing runtime uses it.
std::shared_ptr<AlarmSoundPlayer> alarm_sound_player(audio::SoundPlayer player);

}  // namespace dalk::alarm
