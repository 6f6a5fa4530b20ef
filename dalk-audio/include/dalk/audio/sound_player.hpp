#pragma once
// The built-in sounds and how the daemon plays them: one-shot for the API,
// looped for a ringing alarm, at the volume the system manager applied.

#include "dalk/audio/audio_player.hpp"
#include "dalk/config/alarm.hpp"
#include "dalk/config/config_file.hpp"
#include "dalk/config/shared_config.hpp"
#include "dalk/config/sounds.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace dalk::audio {

using config::Sound;

using config::SharedConfig;

// The file in the sounds directory.
std::string_view sound_file_name(Sound sound);

// Cheap to copy: the copies share the configuration and the player.
class SoundPlayer {
 public:
  // Creates the one AudioPlayer, at the default volume.
  SoundPlayer(std::filesystem::path sounds_dir, SharedConfig config, std::string program = "madplay");

  const std::filesystem::path& sounds_dir() const { return sounds_dir_; }
  const std::shared_ptr<AudioPlayer>& audio() const { return audio_; }

  // The configured day volume: the document's, else the default (60).
  boost::asio::awaitable<std::uint8_t> current_sound_volume() const;
  // Stores the day volume in the configuration and saves it; the caller
  // has checked that it is at most 100. The save's error is returned and
  // the document in memory stays as it was.
  boost::asio::awaitable<Status> save_volume(std::uint8_t volume_pct) const;
  // Makes the player use this volume from its next playback on.
  boost::asio::awaitable<tl::expected<void, VolumeError>> apply_volume(std::uint8_t volume_pct) const;

 private:
  std::filesystem::path sounds_dir_;
  SharedConfig config_;
  std::shared_ptr<AudioPlayer> audio_;
};

// Plays the sound's file once; cancelling `stop` ends it (a success).
boost::asio::awaitable<Status> play_sound(SoundPlayer player, Sound sound, CancellationToken stop);

// The body of a ringing alarm's sound task: plays the sound again and again
// until `stop` is cancelled. A failed play is logged and retried after
// `retry_pause` (5 s in the daemon); the pause runs to its end. A normal
// pass is followed at once by the next; a pass shorter than `shortest_pass`
// waits out the rest of it first (ended early by `stop`).
boost::asio::awaitable<void> play_alarm_sound(SoundPlayer player, Sound sound, CancellationToken stop,
                                              std::chrono::milliseconds retry_pause = std::chrono::seconds(5),
                                              std::chrono::milliseconds shortest_pass = std::chrono::seconds(1));

}  // namespace dalk::audio
