#pragma once
// Numbers, timestamps and sizes as the screen shows them. Every figure that
// reaches the UI goes through these functions; all are pure and may run on
// any thread.

#include "dalk/shared/error.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace dalk::time {
class Timezone;
}

namespace dalk::display {

// Group and decimal separator of one number format.
struct Separators {
  char group;
  char decimal;
};

// Indexed by the configured number format's value (space/comma, comma/dot,
// dot/comma, space/dot); an unknown value falls back to the first.
Separators separators_for(std::uint8_t number_format);
template <typename E>
  requires std::is_enum_v<E>
Separators separators_for(E number_format) {
  return separators_for(static_cast<std::uint8_t>(number_format));
}

// strftime pattern of the configured date format's value; an unknown value
// falls back to the first ("%d.%m.%Y").
std::string_view date_pattern_for(std::uint8_t date_format);
template <typename E>
  requires std::is_enum_v<E>
std::string_view date_pattern_for(E date_format) {
  return date_pattern_for(static_cast<std::uint8_t>(date_format));
}

// Grouped by thousands, rounded half up on the shortest decimal text of the
// value (a float at its own precision), exactly `decimals` fraction digits.
// Non-finite floats give "NaN", "inf" or "-inf".
std::string format_number(std::uint32_t value, Separators sep, unsigned decimals);
std::string format_number(float value, Separators sep, unsigned decimals);
std::string format_number(double value, Separators sep, unsigned decimals);

// "+2.3%", "-1.3%"; "--" when absent.
std::string price_change_text(std::optional<float> change, Separators sep);
// Height with 0 decimals; "--" when absent.
std::string block_height_text(std::optional<std::uint32_t> height, Separators sep);
// A UTC "YYYY-MM-DDTHH:MM:SS" as local date ", " time; "--" when absent or
// not exactly of that shape.
std::string block_timestamp_text(const std::optional<std::string>& timestamp,
                                 const dalk::time::Timezone& zone, bool is_24_hour,
                                 std::string_view date_pattern);

// The firmware download texts and fraction (full stop as decimal point
// whatever the user's format; no trailing ".0").
struct DownloadProgressTexts {
  float progress;
  std::string size_text;
  std::string status_text;
};
DownloadProgressTexts download_progress_texts(float downloaded_mb, float total_mb);

// Shortest decimal text of a float, never with an exponent.
std::string shortest_float_text(float value);

// The web address of the device at `address` (its text without a scheme):
// "http://" and the address, an IPv6 one in brackets so that its colons
// are not read as a port ("http://[2001:db8::1]").
std::string device_url(std::string_view address);

enum class QrEcc : std::uint8_t { Low, Medium, Quartile, High };

// A square grey picture of `size` pixels: light 255, dark modules 0, the
// symbol centred with at least one module of margin.
struct GreyImage {
  int size = 0;
  std::vector<std::uint8_t> pixels;  // size * size, row by row from the top
};
Result<GreyImage> make_qr_image(std::string text, QrEcc level, int size);

}  // namespace dalk::display
