/*
 * Turns optional network figures into the short strings a display shows: difficulty and epoch
 * progress, fees and hashrate, a count of recent blocks and the change over a series. Numbers pass
 * through format_number with the caller's separators, and present_or_dash supplies the dashes for
 * many missing figures. The date-based results rest on parse_utc_timestamp and on a `now` handed
 * in by the caller, so nothing here reads a clock or keeps state between calls.
 */
#include "dalk/display/stats_texts.hpp"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace dalk::display {

namespace {

constexpr std::int64_t kDay = 86'400;

// `count` digits at `pos`, or -1.
int digits_at(std::string_view text, std::size_t pos, std::size_t count) {
  // A field that would run past the end is unreadable, so callers need not check the length first.
  // The callers here ask for at most nine digits, so the value stays below 1,000,000,000 and fits
  // an int.
  if (pos + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// "N day" below two days, "N days" from two days on.
std::string day_count(std::uint64_t seconds) {
  // The division drops the part day: 172,799 seconds give "1 day", 172,800 give "2 days", and
  // anything under a day gives "0 day".
  return fmt::format("{} {}", seconds / kDay, seconds < 2 * kDay ? "day" : "days");
}

// Scales the fraction to a percentage before formatting, so 0.025 is shown as 2.5 percent with a
// plus sign.
std::string adjustment_text(std::optional<float> fraction, Separators sep) {
  if (!fraction) return "--";
  return signed_percent_text(*fraction * 100.0f, sep);
}

// Present and not below zero: -0.0 counts as up, NaN does not.
bool adjustment_up(std::optional<float> fraction) { return fraction && *fraction >= 0.0f; }

// A missing date and an unreadable one both give an empty text, not dashes. Part days are dropped,
// so a date 36 hours ahead reads "in ~ 1 day".
std::string next_adjustment_text(const std::optional<std::string>& date, UtcTime now) {
  if (!date) return "";
  auto when = parse_utc_timestamp(*date, true);
  if (!when) return "";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*when - now).count();
  return "in ~ " + day_count(static_cast<std::uint64_t>(seconds < 0 ? -seconds : seconds));
}

// `text` runs only when a value is present, so the formatters passed in can take a plain value and
// need no empty case.
template <typename T>
std::string present_or_dash(std::optional<T> value, auto&& text) {
  return value ? text(*value) : std::string("--");
}

template <typename F>
std::string signed_percent(F percent, Separators sep) {
  // Only the plus is added here; for a negative value the prefix stays empty. The test reads the
  // sign bit, so -0.0 gets no plus while 0.0 does.
  return (std::signbit(percent) ? "" : "+") + format_number(percent, sep, 1) + "%";
}

}  // namespace

std::optional<UtcTime> parse_utc_timestamp(std::string_view text, bool allow_fraction) {
  // The date and time up to the seconds take exactly 19 characters, and testing the length first
  // keeps the fixed index reads in range.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
  const int hour = digits_at(text, 11, 2), minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;

  std::chrono::nanoseconds fraction{0};
  if (text.size() > 19) {
    // The size is at least 20 here, so the subtraction cannot wrap. Only a dot may follow the
    // seconds: a trailing Z or an offset is refused, and so is a dot with no digit after it.
    const std::size_t digits = text.size() - 20;
    if (!allow_fraction || text[19] != '.' || digits < 1) return std::nullopt;
    // Digits below the nanosecond are read and dropped.
    if (digits > 9 && !std::all_of(text.begin() + 29, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const std::size_t kept = std::min<std::size_t>(digits, 9);
    const int value = digits_at(text, 20, kept);
    if (value < 0) return std::nullopt;
    std::int64_t nanos = value;
    // Pads the digits read up to nanoseconds: ".25" keeps two digits, value 25, and seven
    // multiplications make it 250,000,000.
    for (std::size_t i = kept; i < 9; ++i) nanos *= 10;
    fraction = std::chrono::nanoseconds(nanos);
  }
  // Out-of-range fields would be normalised by the civil type: refuse them.
  const cctz::civil_second civil(year, month, day, hour, minute, second);
  // A day such as February 30 rolls into March and no longer matches, and a second of 60 is
  // refused the same way. The year needs no test, because a carry into it also changes the month.
  if (civil.month() != month || civil.day() != day || civil.hour() != hour || civil.minute() != minute ||
      civil.second() != second) {
    return std::nullopt;
  }
  return cctz::convert(civil, cctz::utc_time_zone()) + fraction;
}

std::string signed_percent_text(float percent, Separators sep) { return signed_percent(percent, sep); }
std::string signed_percent_text(double percent, Separators sep) { return signed_percent(percent, sep); }

DifficultyTexts difficulty_texts(const DifficultyData& data, Separators sep, UtcTime now) {
  DifficultyTexts out;
  // Shown in units of 1e12 with one decimal, so 9.05e13 becomes 90.5 followed by T.
  out.difficulty_text = present_or_dash(data.difficulty, [&](double d) {
    return format_number(d / 1e12, sep, 1) + " T";
  });
  out.block_epoch_text = present_or_dash(data.block_epoch, [&](std::uint32_t blocks) {
    return format_number(blocks, sep, 0) + "/" + format_number(std::uint32_t{2016}, sep, 0);
  });
  out.epoch_block_time_text = present_or_dash(data.epoch_block_time, [](std::uint32_t s) {
    return fmt::format("{}:{}", s / 60, s % 60);
  });
  out.adjustment_b_up = adjustment_up(data.previous_adjustment);
  out.adjustment_b_text = adjustment_text(data.previous_adjustment, sep);
  // Both figures are needed, otherwise the text keeps its initial value. With 2016 blocks at 600
  // seconds each, `since` is 1,209,600 and the text is "14 days ago".
  if (data.block_epoch && data.epoch_block_time) {
    // 64-bit: a long epoch at a slow block time would wrap 32 bits.
    const std::uint64_t since = std::uint64_t{*data.block_epoch} * *data.epoch_block_time;
    out.adjustment_eta_text = day_count(since) + " ago";
  }
  out.adjustment_a_up = adjustment_up(data.estimated_adjustment);
  out.adjustment_a_text = adjustment_text(data.estimated_adjustment, sep);
  out.adjustment_date_text = next_adjustment_text(data.estimated_adjustment_date, now);
  return out;
}

HashrateTexts hashrate_texts(const HashrateData& data, Separators sep) {
  // `scale` converts the raw figure to the shown unit before rounding: a revenue of 45,000,000
  // becomes 45 ahead of "M USD". A missing figure gives the dashes without a unit.
  auto text = [&](std::optional<float> v, auto scale, unsigned decimals, std::string_view unit) {
    return present_or_dash(v, [&](float x) { return format_number(scale(x), sep, decimals) + std::string(unit); });
  };
  auto same = [](float x) { return x; };
  HashrateTexts out;
  out.avg_fees_text = text(data.avg_fees_per_block, same, 3, " BTC");
  out.fees_percent_text = text(data.fees_percent, same, 2, " %");
  out.hashrate_text = text(data.current_hashrate, same, 1, " EH/s");
  out.hash_price_text = text(data.hash_price_currency, [](float x) { return x * 1000.0f; }, 0, " USD/PH/Day");
  out.revenue_text = text(data.rev_currency, [](float x) { return x / 1'000'000.0f; }, 2, "M USD");
  return out;
}

// Blocks without a timestamp, or with one that does not parse, are skipped; here a fraction of a
// second also makes it unreadable.
std::uint32_t count_recent_blocks(std::span<const BlockheightData> blocks, UtcTime now) {
  std::uint32_t n = 0;
  for (const BlockheightData& block : blocks) {
    if (!block.timestamp) continue;
    auto when = parse_utc_timestamp(*block.timestamp, false);
    if (!when) continue;
    // The window is 90,000 seconds, or 25 hours, and its end is excluded. A block stamped later
    // than `now` has a negative age and is counted.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - *when).count() < 90'000) ++n;
  }
  return n;
}

std::string blocks_24h_text(std::span<const BlockheightData> blocks, UtcTime now) {
  return fmt::format("{}/144", count_recent_blocks(blocks, now));
}

// Compares only the first and last points, so the span must be in time order. From 200 to 210 the
// change is 5 percent, up. Equal ends give a text with a plus sign, yet do not count as up.
SeriesChange series_change(std::span<const HashratePoint> points, Separators sep) {
  if (points.empty()) return {};
  const double first = points.front().y;
  const double last = points.back().y;
  return {signed_percent_text((last / first - 1) * 100, sep), last > first};
}

}  // namespace dalk::display
