#pragma once
// Market and network figures as the statistics feeds hand them to the
// display controller. Each field name is also its key in the service's JSON
// reply; almost every field may be absent, and the display then shows a
// placeholder for that figure alone.

#include "dalk/shared/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalk::display {

struct BitcoinData {
  std::optional<float> price;
  std::optional<float> percent_change_24h;
  friend bool operator==(const BitcoinData&, const BitcoinData&) = default;
};

struct HashrateData {
  std::optional<float> avg_fees_per_block;
  std::optional<float> current_hashrate;
  std::optional<float> fees_percent;
  std::optional<float> hash_price_currency;
  std::optional<float> rev_currency;
  friend bool operator==(const HashrateData&, const HashrateData&) = default;
};

struct DifficultyData {
  std::optional<double> difficulty;
  std::optional<float> estimated_adjustment;
  std::optional<std::string> estimated_adjustment_date;
  std::optional<float> previous_adjustment;
  std::optional<std::uint32_t> block_epoch;
  std::optional<std::uint32_t> epoch_block_time;
  friend bool operator==(const DifficultyData&, const DifficultyData&) = default;
};

struct BlockheightData {
  std::optional<std::uint32_t> height;
  std::optional<std::string> timestamp;
  friend bool operator==(const BlockheightData&, const BlockheightData&) = default;
};

// One point of a chart series; three distinct types of the same shape.
template <typename Tag>
struct SeriesPoint {
  std::string x;
  double y = 0;
  friend bool operator==(const SeriesPoint&, const SeriesPoint&) = default;
};
using PricePoint = SeriesPoint<struct PriceTag>;
using DifficultyPoint = SeriesPoint<struct DifficultyTag>;
using HashratePoint = SeriesPoint<struct HashrateTag>;

struct BtcHistoryData {
  std::optional<std::vector<PricePoint>> price;
  friend bool operator==(const BtcHistoryData&, const BtcHistoryData&) = default;
};

struct HashrateField {
  std::optional<std::vector<HashratePoint>> global;
  friend bool operator==(const HashrateField&, const HashrateField&) = default;
};

struct DiffHashrateData {
  std::optional<std::vector<DifficultyPoint>> difficulty;
  std::optional<HashrateField> hashrate;
  friend bool operator==(const DiffHashrateData&, const DiffHashrateData&) = default;
};

// Readers: the value must be an object; unknown keys are skipped; a missing
// or null optional field is absent; a value of the wrong JSON type (or an
// unsigned field outside 0..4294967295) makes the whole record unreadable.
Result<BitcoinData> read_bitcoin_data(const nlohmann::json& value);
Result<HashrateData> read_hashrate_data(const nlohmann::json& value);
Result<DifficultyData> read_difficulty_data(const nlohmann::json& value);
Result<BlockheightData> read_blockheight_data(const nlohmann::json& value);
Result<BtcHistoryData> read_btc_history_data(const nlohmann::json& value);
Result<DiffHashrateData> read_diff_hashrate_data(const nlohmann::json& value);

}  // namespace dalk::display
