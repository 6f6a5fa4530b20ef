/*
 * Pins the exact texts that the display formatters return, and the pixel layout of the QR
 * pictures. Number cases pass a typed value, a separator pair and a digit count through
 * format_number; price change, block height, timestamp and download texts are then checked for
 * rounding, signs and absent values. The QR tests measure the drawn picture instead of trusting
 * reported sizes, and also cover the inputs that must yield no picture.
 */
#include "dalk/display/format.hpp"

#include "dalk/time/timezone.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <variant>

namespace dalk::display {
namespace {

const Separators kSpaceComma = separators_for(std::uint8_t{0});
constexpr Separators kCommaDot{',', '.'};
constexpr Separators kDotComma{'.', ','};

// The variant keeps the literal's own type, so 0.1f is formatted as a float and 0.125 as a double.
struct NumberCase {
  std::variant<std::uint32_t, float, double> value;
  Separators sep;
  unsigned decimals;
  const char* expected;
};

TEST(DisplayFormatNumber, RoundsOnTheShortestTextAndGroups) {
  // Ties round away from zero: 0.125 gives 0,13 and -1234.5 gives -1,235. Rounding comes before
  // grouping, because 999.996 gains a digit and then needs a separator. A negative value that
  // rounds to zero keeps its sign.
  const NumberCase cases[] = {
      {999.996, kCommaDot, 2, "1,000.00"},
      {1234567.891, {' ', ','}, 2, "1 234 567,89"},
      {0.125, kDotComma, 2, "0,13"},
      {1.005, kCommaDot, 2, "1.01"},  // the double is below 1.005; the text is not
      {2.5, kCommaDot, 0, "3"},
      {0.49, kDotComma, 0, "0"},
      {-1234.5, kCommaDot, 0, "-1,235"},
      {-0.004, kCommaDot, 2, "-0.00"},
      {std::uint32_t{1234}, kCommaDot, 1, "1,234.0"},
      {std::uint32_t{65535}, {' ', ','}, 0, "65 535"},
      {0.1f, kCommaDot, 6, "0.100000"},  // at float precision, not widened
      {9.99f, kCommaDot, 1, "10.0"},
      {std::uint32_t{0}, kCommaDot, 0, "0"},
      {999999.5, {' ', '.'}, 0, "1 000 000"},
  };
  for (const auto& c : cases) {
    const std::string text = std::visit([&](auto v) { return format_number(v, c.sep, c.decimals); }, c.value);
    EXPECT_EQ(text, c.expected);
  }
}

TEST(DisplayFormatNumber, NonFiniteValuesPassThrough) {
  // Zero and two decimals give the same text, so neither digits nor separators are added to these
  // words.
  for (unsigned decimals : {0u, 2u}) {
    EXPECT_EQ(format_number(std::nan(""), kSpaceComma, decimals), "NaN");
    EXPECT_EQ(format_number(std::numeric_limits<float>::infinity(), kCommaDot, decimals), "inf");
    EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity(), kDotComma, decimals), "-inf");
  }
}

TEST(DisplayFormatNumber, SeparatorTableFallsBackForUnknownFormats) {
  EXPECT_EQ(separators_for(std::uint8_t{2}).group, '.');
  EXPECT_EQ(separators_for(std::uint8_t{3}).decimal, '.');
  // An unknown code falls back to a default instead of failing; 200 gets a space as group
  // separator.
  EXPECT_EQ(separators_for(std::uint8_t{200}).group, ' ');
  EXPECT_EQ(date_pattern_for(std::uint8_t{3}), "%-m/%-d/%Y");
  EXPECT_EQ(date_pattern_for(std::uint8_t{99}), "%d.%m.%Y");
}

TEST(DisplayStatusTexts, PriceChangeHeightAndAbsentValues) {
  // The sign comes from the value before rounding, so -0.04 reads "-0.0%" while a plain zero takes
  // a plus.
  EXPECT_EQ(price_change_text(2.345f, kCommaDot), "+2.3%");
  EXPECT_EQ(price_change_text(-1.25f, kCommaDot), "-1.3%");
  EXPECT_EQ(price_change_text(0.0f, kCommaDot), "+0.0%");
  EXPECT_EQ(price_change_text(-0.04f, kCommaDot), "-0.0%");
  EXPECT_EQ(price_change_text(std::nanf(""), kCommaDot), "+NaN%");
  EXPECT_EQ(price_change_text(-std::numeric_limits<float>::infinity(), kCommaDot), "-inf%");
  EXPECT_EQ(price_change_text(std::nullopt, kCommaDot), "--");
  EXPECT_EQ(block_height_text(840000u, kSpaceComma), "840 000");
  EXPECT_EQ(block_height_text(std::nullopt, kSpaceComma), "--");
}

TEST(DisplayStatusTexts, BlockTimestampInLocalTime) {
  const auto prague = time::Timezone::from_name("Europe/Prague").value();  // UTC+1 in March
  const std::optional<std::string> ts = "2024-03-05T07:09:00";
  EXPECT_EQ(block_timestamp_text(ts, prague, true, date_pattern_for(std::uint8_t{0})), "05.03.2024, 08:09");
  // 07:09 UTC becomes 08:09 in Prague. The 12-hour form keeps the leading zero of the hour,
  // although this date pattern drops it from day and month.
  EXPECT_EQ(block_timestamp_text(ts, prague, false, date_pattern_for(std::uint8_t{3})), "3/5/2024, 08:09 AM");
  EXPECT_EQ(block_timestamp_text(std::string("2024-07-01T22:30:00"), prague, false, "%Y-%m-%d"),
            "2024-07-02, 12:30 AM");  // summer time, next day
  // Only the bare date, "T" and time down to whole seconds parses. A zone suffix, a fraction, a
  // space or missing seconds gives the same "--" as an absent value.
  for (const char* bad : {"2024-03-05T07:09:00Z", "2024-03-05T07:09:00.5", "2024-03-05 07:09:00",
                          "2024-03-05T07:09", "2024-03-05T07:09:00+01:00", ""}) {
    EXPECT_EQ(block_timestamp_text(std::string(bad), prague, true, "%d.%m.%Y"), "--") << bad;
  }
  EXPECT_EQ(block_timestamp_text(std::nullopt, prague, true, "%d.%m.%Y"), "--");
}

TEST(DisplayStatusTexts, DownloadProgress) {
  // 12.34 / 45.678 is about 0.2702, shown as 27%, while progress keeps the unrounded ratio.
  auto texts = download_progress_texts(12.34f, 45.678f);
  EXPECT_EQ(texts.size_text, "12.3 MB of 45.7 MB");
  EXPECT_EQ(texts.status_text, "Downloading firmware 27%...");
  EXPECT_FLOAT_EQ(texts.progress, 12.34f / 45.678f);

  // A zero total must not be divided by; progress is 0 and not NaN. Whole sizes are written
  // without a decimal.
  texts = download_progress_texts(0, 0);
  EXPECT_EQ(texts.size_text, "0 MB of 0 MB");
  EXPECT_EQ(texts.status_text, "Downloading firmware 0%...");
  EXPECT_EQ(texts.progress, 0.0f);

  texts = download_progress_texts(7, 0);  // no total: no progress, whatever was downloaded
  EXPECT_EQ(texts.progress, 0.0f);
  texts = download_progress_texts(60, 50);  // not clamped
  EXPECT_EQ(texts.size_text, "60 MB of 50 MB");
  EXPECT_EQ(texts.status_text, "Downloading firmware 120%...");
}

// Side of the symbol in modules, found from the drawn picture: the first
// dark row from the top is the finder pattern's edge.
struct Placement {
  int offset;
  int dark_extent;
};
// Walks the diagonal, where pixel (i, i) first turns dark at the finder pattern's corner. The
// bottom right corner of a QR symbol has no finder pattern, so dark_extent equals the full symbol
// width only if that last module is dark; a new text in the cases below has to meet this.
Placement placement(const GreyImage& image) {
  int first = -1, last = -1;
  for (int i = 0; i < image.size; ++i) {
    if (image.pixels[static_cast<std::size_t>(i) * image.size + i] == 0) {
      if (first < 0) first = i;
      last = i;
    }
  }
  return {first, last - first + 1};
}

// With n modules a side, the scale is size / (n + 2) rounded down, and the rest is split evenly.
// For 86 px and n = 25: 86 / 27 gives 3 px, the symbol is 75 px wide, and (86 - 75) / 2 gives an
// offset of 5.
TEST(DisplayQrImage, ScaleAndMarginFollowTheSymbol) {
  struct Case {
    const char* text;
    int size;
    int offset;
    int width;
  } cases[] = {
      {"http://10.0.0.1", 100, 8, 84},       // version 1, 4 px per module
      {"http://192.168.1.100", 86, 5, 75},   // version 2, 3 px per module
      {"http://10.0.0.1", 23, 1, 21},        // exactly (n + 2) * 1: one-module margin
  };
  for (const auto& c : cases) {
    auto image = make_qr_image(c.text, QrEcc::Low, c.size);
    ASSERT_TRUE(image) << c.text;
    EXPECT_EQ(image->size, c.size);
    EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(c.size) * c.size);
    const Placement p = placement(*image);
    EXPECT_EQ(p.offset, c.offset) << c.text;
    EXPECT_EQ(p.dark_extent, c.width) << c.text;
    // ASSERT stops at the first grey pixel instead of reporting thousands.
    for (std::uint8_t px : image->pixels) ASSERT_TRUE(px == 0 || px == 255);
  }
}

TEST(DisplayDeviceUrl, IPv6AddressesGoInBrackets) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"192.168.77.20", "http://192.168.77.20"},
      {"2001:db8::1", "http://[2001:db8::1]"},
      {"::ffff:10.0.0.1", "http://[::ffff:10.0.0.1]"},
  };
  for (const auto& [address, url] : cases) EXPECT_EQ(device_url(address), url) << address;
  // The longest address's URL still fits the panel's smaller QR picture.
  EXPECT_TRUE(make_qr_image(device_url("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), QrEcc::Low, 86));
}

TEST(DisplayQrImage, RejectsSizesAndTextsThatDoNotFit) {
  EXPECT_FALSE(make_qr_image("http://10.0.0.1", QrEcc::Low, 22));  // below n + 2
  // The symbol would easily fit here, so this checks an upper limit on the picture size.
  EXPECT_FALSE(make_qr_image("http://10.0.0.1", QrEcc::Low, 65536));
  // The largest QR symbol holds 2953 bytes, so the text is what fails here, not the 1000 px.
  EXPECT_FALSE(make_qr_image(std::string(8000, 'x'), QrEcc::Low, 1000));
}

}  // namespace
}  // namespace dalk::display
