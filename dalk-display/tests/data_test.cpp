#include "dalk/display/data.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dalk::display {
namespace {

using nlohmann::json;

TEST(DataRecords, EmptyObjectsReadWithEveryFieldAbsent) {
  const json empty = json::object();
  EXPECT_EQ(read_difficulty_data(empty).value(), DifficultyData{});
  EXPECT_EQ(read_hashrate_data(empty).value(), HashrateData{});
  EXPECT_EQ(read_bitcoin_data(empty).value(), BitcoinData{});
  EXPECT_EQ(read_blockheight_data(empty).value(), BlockheightData{});
  EXPECT_EQ(read_btc_history_data(empty).value(), BtcHistoryData{});
  EXPECT_EQ(read_diff_hashrate_data(empty).value(), DiffHashrateData{});
}

TEST(DataRecords, NullsAndMissingSeries) {
  auto a = read_diff_hashrate_data(json::parse(R"({"difficulty": null, "hashrate": {"global": null}})"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->difficulty);
  ASSERT_TRUE(a->hashrate);
  EXPECT_FALSE(a->hashrate->global);

  auto b = read_diff_hashrate_data(json::parse(R"({"difficulty": []})"));
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->difficulty);
  EXPECT_TRUE(b->difficulty->empty());
  EXPECT_FALSE(b->hashrate);
}

TEST(DataRecords, PointsNeedBothFields) {
  auto ok = read_btc_history_data(json::parse(R"({"price": [{"x": "2024-01-01", "y": 1}]})"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->price->size(), 1u);
  EXPECT_EQ(ok->price->front().y, 1.0);
  EXPECT_FALSE(read_btc_history_data(json::parse(R"({"price": [{"y": 1}]})")));
  EXPECT_FALSE(read_btc_history_data(json::parse(R"({"price": [{"x": 5, "y": 1}]})")));
}

TEST(DataRecords, WrongTypesMakeTheRecordUnreadable) {
  const char* bad[] = {
      R"({"block_epoch": -1})", R"({"block_epoch": 1.5})", R"({"block_epoch": 4294967296})",
      R"({"difficulty": "1e12"})", R"({"estimated_adjustment_date": 20240101})", R"([1, 2])",
  };
  for (const char* text : bad) EXPECT_FALSE(read_difficulty_data(json::parse(text))) << text;
  auto max = read_difficulty_data(json::parse(R"({"block_epoch": 4294967295, "epoch_block_time": 0})"));
  ASSERT_TRUE(max);
  EXPECT_EQ(max->block_epoch, 4294967295u);
}

TEST(DataRecords, UnknownKeysAreSkippedAndFloatsNarrowed) {
  auto price = read_bitcoin_data(json::parse(R"({"price": 67890.123456789, "percent_change_24h": -1, "extra": [1]})"));
  ASSERT_TRUE(price);
  EXPECT_EQ(price->price, 67890.123456789f);
  EXPECT_EQ(price->percent_change_24h, -1.0f);
}

}  // namespace
}  // namespace dalk::display
