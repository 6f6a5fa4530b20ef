#pragma once
// The auto-upgrade schedule: a frequency and a time of day (UTC) turned into
// a six-field cron pattern in the device's local time, and back.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dalk/config/config.hpp"

namespace dalk::upgrade {

// Numbered like the API's AutoUpgradeFrequency.
enum class UpgradeFrequency : std::uint8_t { Daily = 1, Weekly = 2, BiWeekly = 3, Monthly = 4 };

// Values 1-4 as their frequency; anything else (absent, 0, 7) is weekly.
UpgradeFrequency frequency_or_weekly(std::optional<std::uint32_t> value);

// Midnight plus the hours and minutes given, wrapping at 24 h; seconds
// since midnight.
std::uint32_t autoupgrade_offset(std::optional<std::uint32_t> hour,
                                 std::optional<std::uint32_t> minute);

// The record for `enabled` and a pattern firing at `time_of_day` (seconds,
// UTC) moved by `utc_offset` into local time; the weekday or day of month is
// that of today's local date at that moment. `now` is the current time.
config::AutoUpgradeConfig next_auto_upgrade_schedule(bool enabled, UpgradeFrequency frequency,
                                                     std::uint32_t time_of_day,
                                                     std::chrono::seconds utc_offset,
                                                     std::chrono::system_clock::time_point now);

// The frequency a stored pattern was built with; any other text is weekly.
UpgradeFrequency classify_auto_upgrade_cron(std::string_view pattern);

// Replaces the configuration's auto-upgrade record (the caller saves).
void store_autoupgrade_schedule(config::Config& config, config::AutoUpgradeConfig record);

}  // namespace dalk::upgrade
