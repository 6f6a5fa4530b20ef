#pragma once
// Replies of the public statistics service, read into records. Every field
// is optional: a missing key or null leaves it absent (shown as "--").
// These records are only read, never written back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dalk/shared/error.hpp"

namespace dalk::config {

// "/v1/price-stats".
struct BitcoinData {
  std::optional<float> price;
  std::optional<float> percent_change_24h;

  static Result<BitcoinData> parse(std::string_view body);
  friend bool operator==(const BitcoinData&, const BitcoinData&) = default;
};

// One element of "/v2/blocks".
struct BlockheightData {
  std::optional<std::uint32_t> height;
  std::optional<std::string> timestamp;  // UTC, ISO 8601 to the second, no zone

  // The reply is an array of blocks; the display uses the first.
  static Result<std::vector<BlockheightData>> parse_list(std::string_view body);
  friend bool operator==(const BlockheightData&, const BlockheightData&) = default;
};

// "/v2/hashrate-stats".
struct HashrateData {
  std::optional<float> avg_fees_per_block;
  std::optional<float> current_hashrate;
  std::optional<float> fees_percent;
  std::optional<float> hash_price_currency;
  std::optional<float> rev_currency;

  static Result<HashrateData> parse(std::string_view body);
  friend bool operator==(const HashrateData&, const HashrateData&) = default;
};

// "/v1/difficulty-stats".
struct DifficultyData {
  std::optional<double> difficulty;
  std::optional<float> estimated_adjustment;
  std::optional<std::string> estimated_adjustment_date;
  std::optional<float> previous_adjustment;
  std::optional<std::uint32_t> block_epoch;
  std::optional<std::uint32_t> epoch_block_time;

  static Result<DifficultyData> parse(std::string_view body);
  friend bool operator==(const DifficultyData&, const DifficultyData&) = default;
};

}  // namespace dalk::config
