/*
 * Declares the JSON shape of the two history replies as compile-time records and runs the strict
 * reader over them. Records nest from the inside out: points sit in lists, lists in the reply
 * records, and each parse function hands its outermost record to json::read_document.
 */
#include "dalk/json/record.hpp"
#include "dalk/stats_client/stats_client.hpp"

namespace dalk::stats {

namespace {
using display::DifficultyPoint;
using display::HashrateField;
using display::HashratePoint;
using display::PricePoint;
using json::field;
using json::List;
using json::Nested;
using json::Optional;
using json::Presence;

// Points: both keys required, "x" a string, "y" any number.
template <typename Point>
constexpr auto point_record(std::string_view name) {
  // One template serves the three point types, which therefore need members named x and y that fit
  // a string and a double.
  return json::record<Point>(name, field<&Point::x, json::String>("x"), field<&Point::y, json::F64>("y"));
}
constexpr auto kPricePoint = point_record<PricePoint>("PricePoint");
constexpr auto kDifficultyPoint = point_record<DifficultyPoint>("DifficultyPoint");
constexpr auto kHashratePoint = point_record<HashratePoint>("HashratePoint");

// The key may be missing and may also be null; {} and {"price":null} both parse. Nested takes the
// point record as a template argument, so that record has to be defined first.
constexpr auto kBtcHistory = json::record<BtcHistoryData>(
    "BtcHistoryData",
    field<&BtcHistoryData::price, Optional<List<Nested<kPricePoint>>>>("price", Presence::Optional));

constexpr auto kHashrateField = json::record<HashrateField>(
    "HashrateField",
    field<&HashrateField::global, Optional<List<Nested<kHashratePoint>>>>("global", Presence::Optional));

// Both halves are optional on their own, so a reply with only "difficulty" is still accepted.
constexpr auto kDiffHashrate = json::record<DiffHashrateData>(
    "DiffHashrateData",
    field<&DiffHashrateData::difficulty, Optional<List<Nested<kDifficultyPoint>>>>("difficulty",
                                                                                    Presence::Optional),
    field<&DiffHashrateData::hashrate, Optional<Nested<kHashrateField>>>("hashrate", Presence::Optional));
}  // namespace

Result<BtcHistoryData> parse_btc_history(std::string_view body) {
  return json::read_document<Nested<kBtcHistory>>(body);
}

Result<DiffHashrateData> parse_diff_hashrate_history(std::string_view body) {
  return json::read_document<Nested<kDiffHashrate>>(body);
}

}  // namespace dalk::stats
