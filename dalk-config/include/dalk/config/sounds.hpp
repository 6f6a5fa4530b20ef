#pragma once
// The built-in sounds by name: the id the configuration file and the API
// use ("GreenCandleMorning", also text_of(Sound)) and the name people see
// ("Green candle morning").

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "dalk/config/alarm.hpp"

namespace dalk::config {

inline constexpr std::size_t kSoundCount = 12;
// Every sound, in the order the API lists them.
extern const std::array<Sound, kSoundCount> kAllSounds;

// "GreenCandleMorning".
std::string_view sound_id(Sound sound);
// The sound whose id is exactly `id` (case-sensitive).
std::optional<Sound> sound_from_id(std::string_view id);
// "Green candle morning".
std::string_view sound_display_name(Sound sound);

}  // namespace dalk::config
