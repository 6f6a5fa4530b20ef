/*
 * Maps sounds to their ids and display names, and ids back to sounds by searching all of them.
 */
#include "dalk/config/sounds.hpp"

namespace dalk::config {

namespace {

// Indexed by the numeric value of Sound, so the order here must follow the enum.
constexpr std::array<std::string_view, kSoundCount> kDisplayNames{
    "Green candle morning", "Keep calm and DCA", "Keep calm and DCA V2", "Hashrate melody",
    "Tick tock, next block", "OG style waking up", "Sonar price alert", "Subtle price alert",
    "Price up", "Price down", "Confirmation", "Error Sound",
};

}  // namespace

// Relies on the enum's values running from 0 without gaps.
const std::array<Sound, kSoundCount> kAllSounds = [] {
  std::array<Sound, kSoundCount> all{};
  for (std::size_t i = 0; i < kSoundCount; ++i) all[i] = static_cast<Sound>(i);
  return all;
}();

// The file's codec holds the one table of ids.
std::string_view sound_id(Sound sound) { return text_of(sound); }

std::optional<Sound> sound_from_id(std::string_view id) {
  for (Sound sound : kAllSounds) {
    if (sound_id(sound) == id) return sound;
  }
  return std::nullopt;
}

std::string_view sound_display_name(Sound sound) { return kDisplayNames.at(static_cast<std::size_t>(sound)); }

}  // namespace dalk::config
