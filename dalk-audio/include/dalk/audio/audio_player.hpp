#pragma once
// Playback of one sound file through the external MP3 player, at the one
// output volume the device keeps. Every playback is its own player process.

#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace dalk::audio {

// The volume the player starts with, before the configured one is applied.
inline constexpr std::uint8_t kDefaultVolumePct = 50;

// The player's gain in dB for a volume percent: linear, 0.4 dB per percent,
// 0 % is -40 dB and 100 % plays the file at its own level.
std::int8_t volume_to_attenuation(std::uint8_t volume_pct);

// A volume above 100 %.
struct VolumeError {
  std::uint8_t value;
  // "Volume value 101 is out of range (0-100)".
  std::string text() const;
};

// Shared by reference among all users (see SoundPlayer); not copyable.
class AudioPlayer {
 public:
  // `program` is looked up in PATH.
  explicit AudioPlayer(std::string program = "madplay");

  // Waits until no playback is running, then stores the volume; values
  // above 100 are refused and leave the volume as it was.
  boost::asio::awaitable<tl::expected<void, VolumeError>> set_volume(std::uint8_t volume_pct);
  boost::asio::awaitable<std::uint8_t> volume();

  // Plays the file once at the current volume, holding the volume for the
  // whole playback. Cancelling `stop` kills the player; that playback counts
  // as a success. Errors: "Failed to spawn madplay: ...", "Failed to play
  // audio: exit status: N" (or "signal: N (NAME)"), "Failed to wait on
  // madplay: ...".
  boost::asio::awaitable<Status> play(std::filesystem::path file, CancellationToken stop);

 private:
  std::string program_;
  // Playbacks hold it for reading while they play; a volume change writes.
  RwLock<std::uint8_t> volume_{kDefaultVolumePct};
};

}  // namespace dalk::audio
