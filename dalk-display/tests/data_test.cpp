/*
 * Checks how the JSON readers treat absent, null, empty and malformed input: each test parses a
 * small literal and looks at the optional members of the record that comes back.
 */
#include "dalk/display/data.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace dalk::display {
namespace {

using nlohmann::json;

TEST(DisplayDataRecords, EmptyObjectsReadWithEveryFieldAbsent) {
  const json empty = json::object();
  EXPECT_EQ(read_btc_history_data(empty).value(), BtcHistoryData{});
  EXPECT_EQ(read_diff_hashrate_data(empty).value(), DiffHashrateData{});
}

TEST(DisplayDataRecords, NullsAndMissingSeries) {
  auto a = read_diff_hashrate_data(json::parse(R"({"difficulty": null, "hashrate": {"global": null}})"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->difficulty);
  ASSERT_TRUE(a->hashrate);
  EXPECT_FALSE(a->hashrate->global);

  // An empty array is a series that is present but has no points, unlike the null one above.
  auto b = read_diff_hashrate_data(json::parse(R"({"difficulty": []})"));
  ASSERT_TRUE(b);
  ASSERT_TRUE(b->difficulty);
  EXPECT_TRUE(b->difficulty->empty());
  EXPECT_FALSE(b->hashrate);
}

TEST(DisplayDataRecords, PointsNeedBothFields) {
  auto ok = read_btc_history_data(json::parse(R"({"price": [{"x": "2024-01-01", "y": 1}]})"));
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->price->size(), 1u);
  EXPECT_EQ(ok->price->front().y, 1.0);
  // A point without x, or with a number for x, fails the whole read.
  EXPECT_FALSE(read_btc_history_data(json::parse(R"({"price": [{"y": 1}]})")));
  EXPECT_FALSE(read_btc_history_data(json::parse(R"({"price": [{"x": 5, "y": 1}]})")));
}

}  // namespace
}  // namespace dalk::display
