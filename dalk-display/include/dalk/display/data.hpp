#pragma once
// Market and network figures as the statistics feeds hand them to the
// display controller: the chart series here, the current figures from the
// configuration's statistics module. Each field name is also its key in the
// service's JSON reply; almost every field may be absent, and the display
// then shows a placeholder for that figure alone.

#include "dalk/config/stats.hpp"
#include "dalk/shared/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalk::display {

// The current figures are read by the configuration's statistics module.
using config::BitcoinData;
using config::BlockheightData;
using config::DifficultyData;
using config::HashrateData;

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
Result<BtcHistoryData> read_btc_history_data(const nlohmann::json& value);
Result<DiffHashrateData> read_diff_hashrate_data(const nlohmann::json& value);

}  // namespace dalk::display
