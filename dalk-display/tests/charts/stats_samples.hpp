#pragma once

// Sample instants and separators the statistics texts are checked with.

#include "dalk/display/stats_texts.hpp"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

namespace dalk::display::samples {

inline const Separators kComma = separators_for(std::uint8_t{1});  // 1,234.5
inline const Separators kSpace = separators_for(std::uint8_t{0});  // 1 234,5

inline UtcTime utc(int y, int mo, int d, int h, int mi, int s) {
  return cctz::convert(cctz::civil_second(y, mo, d, h, mi, s), cctz::utc_time_zone());
}
inline const UtcTime kNow = utc(2025, 3, 5, 12, 0, 0);

}  // namespace dalk::display::samples
