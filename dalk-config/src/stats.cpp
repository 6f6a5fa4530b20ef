/*
 * Turns JSON response bodies into typed statistics. Each constexpr record ties JSON keys to struct
 * members and their codecs, and the parse functions pass that record as a template argument to
 * read_document, which returns either the value or an error. To read a further key, add the member
 * to its struct and a line to its record.
 */
#include "dalk/config/stats.hpp"

#include "dalk/json/record.hpp"

namespace dalk::config {
namespace {

using json::Optional;
using json::Presence;
using json::field;

// Marks a member as optional both in its codec and in its presence, so that each record line needs
// only member, codec and key.
template <auto Member, typename Codec>
constexpr auto optional_field(std::string_view key) {
  return field<Member, Optional<Codec>>(key, Presence::Optional);
}

constexpr auto kBitcoin = json::record<BitcoinData>(
    "BitcoinData", optional_field<&BitcoinData::price, json::F32>("price"),
    optional_field<&BitcoinData::percent_change_24h, json::F32>("percent_change_24h"));

constexpr auto kBlock = json::record<BlockheightData>(
    "BlockheightData", optional_field<&BlockheightData::height, json::U32>("height"),
    optional_field<&BlockheightData::timestamp, json::String>("timestamp"));

constexpr auto kHashrate = json::record<HashrateData>(
    "HashrateData", optional_field<&HashrateData::avg_fees_per_block, json::F32>("avg_fees_per_block"),
    optional_field<&HashrateData::current_hashrate, json::F32>("current_hashrate"),
    optional_field<&HashrateData::fees_percent, json::F32>("fees_percent"),
    optional_field<&HashrateData::hash_price_currency, json::F32>("hash_price_currency"),
    optional_field<&HashrateData::rev_currency, json::F32>("rev_currency"));

// The difficulty is read as F64 while the percentages and adjustments around it use F32. The
// adjustment date stays text and is not parsed here.
constexpr auto kDifficulty = json::record<DifficultyData>(
    "DifficultyData", optional_field<&DifficultyData::difficulty, json::F64>("difficulty"),
    optional_field<&DifficultyData::estimated_adjustment, json::F32>("estimated_adjustment"),
    optional_field<&DifficultyData::estimated_adjustment_date, json::String>("estimated_adjustment_date"),
    optional_field<&DifficultyData::previous_adjustment, json::F32>("previous_adjustment"),
    optional_field<&DifficultyData::block_epoch, json::U32>("block_epoch"),
    optional_field<&DifficultyData::epoch_block_time, json::U32>("epoch_block_time"));

}  // namespace

Result<BitcoinData> BitcoinData::parse(std::string_view body) {
  return json::read_document<json::Nested<kBitcoin>>(body);
}

// Unlike the other bodies, this one is a JSON array at the top level, hence the List around the
// record.
Result<std::vector<BlockheightData>> BlockheightData::parse_list(std::string_view body) {
  return json::read_document<json::List<json::Nested<kBlock>>>(body);
}

Result<HashrateData> HashrateData::parse(std::string_view body) {
  return json::read_document<json::Nested<kHashrate>>(body);
}

Result<DifficultyData> DifficultyData::parse(std::string_view body) {
  return json::read_document<json::Nested<kDifficulty>>(body);
}

}  // namespace dalk::config
