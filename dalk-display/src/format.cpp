/*
 * Turns raw values such as prices, block heights, timestamps, download sizes and addresses into
 * display text, and text into a greyscale QR image. Numbers of each type become plain decimal text
 * first; one shared routine then rounds and groups that text, so rounding works on decimal digits,
 * not on binary values. Separators and date patterns come from fixed tables picked by small
 * setting numbers. Absent values become "--", and a QR failure comes back as a failed Result
 * instead of an exception.
 */
#include "dalk/display/format.hpp"

#include "dalk/time/timezone.hpp"

#include <cctz/time_zone.h>
#include <fmt/format.h>
#include <qrcodegen/qrcodegen.hpp>

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace dalk::display {

namespace {

// Indexed by number_format, so reordering the rows changes which separators a given setting value
// selects.
constexpr std::array<Separators, 4> kSeparators{{
    {' ', ','},
    {',', '.'},
    {'.', ','},
    {' ', '.'},
}};

// Indexed by date_format. "%-d" and "%-m" print without a leading zero, so the third pattern gives
// 5/3/2024 where the second gives 05/03/2024.
constexpr std::array<std::string_view, 8> kDatePatterns{
    "%d.%m.%Y", "%d/%m/%Y", "%-d/%-m/%Y", "%-m/%-d/%Y",
    "%d-%m-%Y", "%Y/%-m/%-d", "%Y.%m.%d", "%Y-%m-%d",
};

template <typename F>
std::string shortest_fixed(F value) {
  // Fixed notation never uses an exponent, so a double can need over 300 characters; 512 holds the
  // longest shortest-form float or double.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc{}) return "0";
  return std::string(buf, end);
}

// Callers check this before grouping, because the digit code would treat "inf" as an integer part
// and add decimals to it.
template <typename F>
std::optional<std::string> non_finite_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return std::nullopt;
}

// Rounds and groups plain decimal text ("-1234.5") as the user's format asks.
std::string format_decimal_text(std::string_view text, Separators sep, unsigned decimals) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const auto dot = text.find('.');
  // Without a dot, find gives npos and substr takes the whole text as the integer part.
  std::string int_part(text.substr(0, dot));
  std::string frac_part = dot == std::string_view::npos ? std::string{} : std::string(text.substr(dot + 1));
  if (int_part.empty()) int_part = "0";

  if (frac_part.size() > decimals) {
    // Only the first dropped digit decides. The sign was removed earlier, so halves round away
    // from zero: "-1234.5" with no decimals becomes 1235 behind a minus.
    const bool round_up = frac_part[decimals] >= '5';
    frac_part.resize(decimals);
    if (round_up) {
      // Carry through the kept fraction digits, then the integer digits.
      std::string digits = int_part + frac_part;
      int i = static_cast<int>(digits.size()) - 1;
      for (; i >= 0; --i) {
        if (digits[i] == '9') {
          digits[i] = '0';
        } else {
          ++digits[i];
          break;
        }
      }
      // All digits were nines, so the number gains one. "9.96" with one decimal: digits "99" turn
      // into "00", then "100", which splits into "10" and "0".
      if (i < 0) digits.insert(digits.begin(), '1');
      // The cut is counted from the end, so an inserted leading digit lands in the integer part.
      int_part = digits.substr(0, digits.size() - decimals);
      frac_part = digits.substr(digits.size() - decimals);
    }
  }
  // Pads short fractions with zeros: "5" with two decimals ends as 5.00.
  frac_part.resize(decimals, '0');

  std::string out;
  if (negative) out.push_back('-');
  const std::size_t n = int_part.size();
  for (std::size_t i = 0; i < n; ++i) {
    // A separator goes in when the digits still to come are a multiple of three: for 1234567 that
    // is before the 2 and before the 5.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(sep.group);
    out.push_back(int_part[i]);
  }
  if (decimals > 0) {
    out.push_back(sep.decimal);
    out += frac_part;
  }
  return out;
}

}  // namespace

Separators separators_for(std::uint8_t number_format) {
  return number_format < kSeparators.size() ? kSeparators[number_format] : kSeparators[0];
}

std::string_view date_pattern_for(std::uint8_t date_format) {
  return date_format < kDatePatterns.size() ? kDatePatterns[date_format] : kDatePatterns[0];
}

std::string format_number(std::uint32_t value, Separators sep, unsigned decimals) {
  return format_decimal_text(std::to_string(value), sep, decimals);
}

std::string format_number(float value, Separators sep, unsigned decimals) {
  if (auto special = non_finite_text(value)) return *special;
  return format_decimal_text(shortest_fixed(value), sep, decimals);
}

std::string format_number(double value, Separators sep, unsigned decimals) {
  if (auto special = non_finite_text(value)) return *special;
  return format_decimal_text(shortest_fixed(value), sep, decimals);
}

std::string shortest_float_text(float value) {
  if (auto special = non_finite_text(value)) return *special;
  return shortest_fixed(value);
}

std::string price_change_text(std::optional<float> change, Separators sep) {
  if (!change) return "--";
  // A negative number brings its own minus from format_number, so only the plus is added here.
  const std::string sign = std::signbit(*change) ? "" : "+";
  // Widening to double exposes the float's exact value before rounding: 2.35f is
  // 2.3499999046325684 as a double and shows as +2.3%, where its shortest float text would round
  // to 2.4.
  return sign + format_number(static_cast<double>(*change), sep, 1) + "%";
}

std::string block_height_text(std::optional<std::uint32_t> height, Separators sep) {
  if (!height) return "--";
  return format_number(*height, sep, 0);
}

std::string block_timestamp_text(const std::optional<std::string>& timestamp,
                                 const dalk::time::Timezone& zone, bool is_24_hour,
                                 std::string_view date_pattern) {
  if (!timestamp) return "--";
  std::chrono::system_clock::time_point instant;
  // The timestamp must carry no offset of its own: "+0000" is appended to read it as UTC, so text
  // already ending in "Z" or an offset fails to parse and shows "--".
  if (!cctz::parse("%Y-%m-%dT%H:%M:%S%z", *timestamp + "+0000", cctz::utc_time_zone(), &instant)) {
    return "--";
  }
  const std::string pattern =
      std::string(date_pattern) + ", " + (is_24_hour ? "%H:%M" : "%I:%M %p");
  return cctz::format(pattern, instant, zone.zone());
}

DownloadProgressTexts download_progress_texts(float downloaded_mb, float total_mb) {
  // A total of zero, as when the size is not known yet, gives 0 instead of a division by zero.
  const float progress = total_mb > 0.0f ? downloaded_mb / total_mb : 0.0f;
  // Rounding first keeps the shortest text brief: 3.14159 of 12.5 reads "3.1 MB of 12.5 MB", with
  // 25% in the status.
  auto tenth = [](float mb) { return std::round(mb * 10.0f) / 10.0f; };
  DownloadProgressTexts out;
  out.progress = progress;
  out.size_text = shortest_float_text(tenth(downloaded_mb)) + " MB of " +
                  shortest_float_text(tenth(total_mb)) + " MB";
  out.status_text =
      "Downloading firmware " + shortest_float_text(std::round(progress * 100.0f)) + "%...";
  return out;
}

std::string device_url(std::string_view address) {
  // A colon marks an IPv6 address, which a URL needs in brackets. The address must come without a
  // port, since "host:80" would be bracketed too.
  if (address.find(':') != std::string_view::npos) return fmt::format("http://[{}]", address);
  return fmt::format("http://{}", address);
}

Result<GreyImage> make_qr_image(std::string text, QrEcc level, int size) {
  using qrcodegen::QrCode;
  static constexpr QrCode::Ecc kEcc[] = {QrCode::Ecc::LOW, QrCode::Ecc::MEDIUM,
                                         QrCode::Ecc::QUARTILE, QrCode::Ecc::HIGH};
  std::optional<QrCode> code;
  try {
    // encodeText reads a C string, so text after an embedded null is not encoded. The mask keeps
    // the level inside the four-entry table.
    code.emplace(QrCode::encodeText(text.c_str(), kEcc[static_cast<int>(level) & 3]));
  } catch (const std::exception& e) {
    return fail(fmt::format("QR code cannot hold the text: {}", e.what()));
  }
  const int n = code->getSize();
  // Requiring n + 2 pixels makes the scale at least 1 and turns away zero or negative sizes before
  // the pixel buffer is allocated.
  if (size > 65535 || size < n + 2) {
    return fail(fmt::format("QR image size {} does not fit a symbol of {} modules", size, n));
  }
  // Counting two extra modules leaves a white border at least one module wide. With size 100 and
  // 21 modules, the scale is 100 / 23 = 4 and the offset (100 - 84) / 2 = 8.
  const int scale = size / (n + 2);
  const int offset = (size - n * scale) / 2;
  GreyImage image{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size, 255)};
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      if (!code->getModule(x, y)) continue;
      for (int dy = 0; dy < scale; ++dy) {
        auto* row = image.pixels.data() + static_cast<std::size_t>(offset + scale * y + dy) * size;
        std::fill_n(row + offset + scale * x, scale, std::uint8_t{0});
      }
    }
  }
  return image;
}

}  // namespace dalk::display
