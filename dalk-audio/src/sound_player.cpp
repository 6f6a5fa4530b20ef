#include "dalk/audio/sound_player.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"

#include <fmt/format.h>

namespace dalk::audio {

namespace {

constexpr std::string_view kTarget = "dalk::sound";

struct SoundInfo {
  std::string_view display_name;
  std::string_view file;
};

constexpr std::array<SoundInfo, kSoundCount> kSounds{{
    {"Green candle morning", "just-sound-effects-smartphone-ui-synth-clock-alarm.mp3"},
    {"Keep calm and DCA", "ni-sound-emotion-loops-puzzle-solving-music-mysterious.mp3"},
    {"Keep calm and DCA V2", "just-sound-effects-smartphone-ui-strings-and-pops-clock-alarm.mp3"},
    {"Hashrate melody", "just-sound-effects-smartphone-ui-plucks-ringtone.mp3"},
    {"Tick tock, next block", "mirelda-clock-suspenseful-creepy-distorted.mp3"},
    {"OG style waking up", "just-sound-effects-smartphone-ui-common-alert-clock-alarm.mp3"},
    {"Sonar price alert", "ni-sound-cute-interface-synth-bleep-notification.mp3"},
    {"Subtle price alert",
     "airborne-sound-app-and-menu-alert-or-notification-subtle-panning-clean-tone.mp3"},
    {"Price up", "dalk-price-up-sound.mp3"},
    {"Price down", "dalk-price-down-sound.mp3"},
    {"Confirmation", "kelvoran-menu-select-reverberant-beep.mp3"},
    {"Error Sound", "kelvoran-menu-error-synth-bass-double-note.mp3"},
}};

const SoundInfo& info(Sound sound) { return kSounds.at(static_cast<std::size_t>(sound)); }

}  // namespace

const std::array<Sound, kSoundCount> kAllSounds = [] {
  std::array<Sound, kSoundCount> all{};
  for (std::size_t i = 0; i < kSoundCount; ++i) all[i] = static_cast<Sound>(i);
  return all;
}();

std::optional<Sound> sound_from_name(std::string_view name) {
  for (Sound sound : kAllSounds) {
    if (sound_id(sound) == name) return sound;
  }
  return std::nullopt;
}

// The configuration file names sounds by the same ids.
std::string_view sound_id(Sound sound) { return config::text_of(sound); }
std::string_view sound_display_name(Sound sound) { return info(sound).display_name; }
std::string_view sound_file_name(Sound sound) { return info(sound).file; }

SoundPlayer::SoundPlayer(std::filesystem::path sounds_dir, SharedConfig config, std::string program)
    : sounds_dir_(std::move(sounds_dir)),
      config_(std::move(config)),
      audio_(std::make_shared<AudioPlayer>(std::move(program))) {}

boost::asio::awaitable<std::uint8_t> SoundPlayer::current_sound_volume() const {
  auto file = co_await config_->read();
  co_return file->config.sound_volume_pct.value_or(file->default_levels.default_volume_pct);
}

boost::asio::awaitable<Status> SoundPlayer::save_volume(std::uint8_t volume_pct) const {
  auto file = co_await config_->write();
  // The change goes into a copy that replaces the document only once saved.
  config::ConfigFile changed = *file;
  changed.config.sound_volume_pct = volume_pct;
  auto saved = co_await config::save_config(changed);
  if (!saved) co_return saved;
  *file = std::move(changed);
  log::info(kTarget, "Sound volume configuration updated", {log::disp("volume_pct", volume_pct)});
  co_return Status{};
}

boost::asio::awaitable<tl::expected<void, VolumeError>> SoundPlayer::apply_volume(std::uint8_t volume_pct) const {
  auto applied = co_await audio_->set_volume(volume_pct);
  if (applied) log::info(kTarget, "Audio sound volume applied", {log::disp("volume_pct", volume_pct)});
  co_return applied;
}

boost::asio::awaitable<Status> play_sound(SoundPlayer player, Sound sound, CancellationToken stop) {
  std::filesystem::path file = player.sounds_dir() / sound_file_name(sound);
  co_return co_await player.audio()->play(std::move(file), std::move(stop));
}

boost::asio::awaitable<void> play_alarm_sound(SoundPlayer player, Sound sound, CancellationToken stop,
                                              std::chrono::milliseconds retry_pause) {
  while (!stop.is_cancelled()) {
    auto played = co_await play_sound(player, sound, stop);
    if (played) continue;
    log::warn(kTarget, "Failed to play sound",
              {log::str("error", played.error().chain()), log::disp("sound", sound_id(sound))});
    co_await sleep_for(retry_pause);
  }
}

}  // namespace dalk::audio
