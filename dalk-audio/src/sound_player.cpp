/*
 * Turns a Sound into a file path and plays it once or as a repeating alarm, and reads, stores and
 * applies the sound volume. Storing and applying are separate: save_volume touches only the shared
 * configuration, apply_volume only the audio player, so a lasting change that is also heard needs
 * both calls. Copies of a SoundPlayer share one AudioPlayer, so a volume applied through one copy
 * holds for the others. Playback runs until the file ends or the token is cancelled.
 */
#include "dalk/audio/sound_player.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>

namespace dalk::audio {

namespace {

constexpr std::string_view kSoundPlayerTarget = "dalk::sound";

// The file of each sound, in the order of config::Sound.
constexpr std::array<std::string_view, config::kSoundCount> kSoundFiles{
    "just-sound-effects-smartphone-ui-synth-clock-alarm.mp3",
    "ni-sound-emotion-loops-puzzle-solving-music-mysterious.mp3",
    "just-sound-effects-smartphone-ui-strings-and-pops-clock-alarm.mp3",
    "just-sound-effects-smartphone-ui-plucks-ringtone.mp3",
    "mirelda-clock-suspenseful-creepy-distorted.mp3",
    "just-sound-effects-smartphone-ui-common-alert-clock-alarm.mp3",
    "ni-sound-cute-interface-synth-bleep-notification.mp3",
    "airborne-sound-app-and-menu-alert-or-notification-subtle-panning-clean-tone.mp3",
    "dalk-price-up-sound.mp3",
    "dalk-price-down-sound.mp3",
    "kelvoran-menu-select-reverberant-beep.mp3",
    "kelvoran-menu-error-synth-bass-double-note.mp3",
};

}  // namespace

// The enumerator's value is the index, so Sound::Confirmation, value 10, picks the eleventh entry.
// Reordering either list alone would silently swap sounds; a value past the table makes at()
// throw.
std::string_view sound_file_name(Sound sound) { return kSoundFiles.at(static_cast<std::size_t>(sound)); }

SoundPlayer::SoundPlayer(std::filesystem::path sounds_dir, SharedConfig config, std::string program)
    : sounds_dir_(std::move(sounds_dir)),
      config_(std::move(config)),
      audio_(std::make_shared<AudioPlayer>(std::move(program))) {}

boost::asio::awaitable<std::uint8_t> SoundPlayer::current_sound_volume() const {
  auto file = co_await config_->read();
  co_return config::day_levels(*file).volume_pct;
}

boost::asio::awaitable<Status> SoundPlayer::save_volume(std::uint8_t volume_pct) const {
  // The write lock is held until the coroutine returns, covering both the change and the save,
  // because saves of one path share a temporary file.
  auto file = co_await config_->write();
  std::function<void(config::Config&)> change = [volume_pct](config::Config& c) { c.sound_volume_pct = volume_pct; };
  auto saved = co_await config::change_and_save(file, change);
  if (!saved) co_return saved;
  log::info(kSoundPlayerTarget, "Sound volume configuration updated", {log::disp("volume_pct", volume_pct)});
  co_return Status{};
}

boost::asio::awaitable<tl::expected<void, VolumeError>> SoundPlayer::apply_volume(std::uint8_t volume_pct) const {
  auto applied = co_await audio_->set_volume(volume_pct);
  if (applied) log::info(kSoundPlayerTarget, "Audio sound volume applied", {log::disp("volume_pct", volume_pct)});
  co_return applied;
}

// The player is taken by value so that the coroutine keeps its own share of the AudioPlayer while
// it is suspended.
boost::asio::awaitable<Status> play_sound(SoundPlayer player, Sound sound, CancellationToken stop) {
  std::filesystem::path file = player.sounds_dir() / sound_file_name(sound);
  co_return co_await player.audio()->play(std::move(file), std::move(stop));
}

boost::asio::awaitable<void> play_alarm_sound(SoundPlayer player, Sound sound, CancellationToken stop,
                                              std::chrono::milliseconds retry_pause,
                                              std::chrono::milliseconds shortest_pass) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Only the token ends the ring. A cancelled playback counts as success, so it skips the rest
  // below and leaves through this condition.
  while (!stop.is_cancelled()) {
    const auto started = Clock::now();
    auto played = co_await play_sound(player, sound, stop);
    if (played) {
      // A player that ends at once (an empty or unreadable file) would
      // otherwise be restarted hundreds of times a second for the whole ring.
      const auto rest = shortest_pass - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
      // With a shortest pass of 1000 ms, a playback of 300 ms leaves a rest of 700 ms; one of 1200
      // ms gives -200 and the next pass starts at once.
      if (rest > std::chrono::milliseconds::zero() && !stop.is_cancelled()) {
        auto stopped = stop.cancelled();
        auto waited = sleep_for(rest);
        // The wait ends with whichever finishes first, so a stop does not have to sit out the
        // rest.
        co_await (std::move(stopped) || std::move(waited));
      }
      continue;
    }
    log::warn(kSoundPlayerTarget, "Failed to play sound",
              {log::str("error", played.error().chain()), log::disp("sound", config::sound_id(sound))});
    co_await sleep_for(retry_pause);
  }
}

}  // namespace dalk::audio
