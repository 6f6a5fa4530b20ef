#pragma once
// The network statistics and the blockchain data widget's figures as the
// screen shows them: every number formatted in the user's format, an absent
// figure as "--" (the day counts as the empty text). Qt-free and pure; the
// current time is a parameter.

#include "dalk/display/data.hpp"
#include "dalk/display/format.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dalk::display {

using UtcTime = std::chrono::system_clock::time_point;

// "YYYY-MM-DDTHH:MM:SS" read as UTC, exactly that shape (with
// `allow_fraction`, also a "." and 1 to 9 digits of seconds after it).
std::optional<UtcTime> parse_utc_timestamp(std::string_view text, bool allow_fraction);

struct DifficultyTexts {
  std::string difficulty_text;
  std::string block_epoch_text;
  std::string epoch_block_time_text;
  std::string adjustment_a_text;  // next adjustment (estimated)
  bool adjustment_a_up = false;
  std::string adjustment_date_text;  // "in ~ N days"
  std::string adjustment_b_text;  // previous adjustment
  bool adjustment_b_up = false;
  std::string adjustment_eta_text;  // "N days ago"
  friend bool operator==(const DifficultyTexts&, const DifficultyTexts&) = default;
};
DifficultyTexts difficulty_texts(const DifficultyData& data, Separators sep, UtcTime now);

struct HashrateTexts {
  std::string avg_fees_text;
  std::string fees_percent_text;
  std::string hashrate_text;
  std::string hash_price_text;
  std::string revenue_text;
  friend bool operator==(const HashrateTexts&, const HashrateTexts&) = default;
};
HashrateTexts hashrate_texts(const HashrateData& data, Separators sep);

// "+1.2%", "-0.0%": the sign of the value's sign bit, one decimal.
std::string signed_percent_text(float percent, Separators sep);
std::string signed_percent_text(double percent, Separators sep);

// Blocks whose timestamp parses and lies less than 90,000 seconds before
// `now` (later ones count too).
std::uint32_t count_recent_blocks(std::span<const BlockheightData> blocks, UtcTime now);
// "N/144".
std::string blocks_24h_text(std::span<const BlockheightData> blocks, UtcTime now);

// The change from the first to the last point of a series: "+10.0%", and
// whether it rose. Empty text and false without points.
struct SeriesChange {
  std::string text;
  bool up = false;
};
SeriesChange series_change(std::span<const HashratePoint> points, Separators sep);

}  // namespace dalk::display
