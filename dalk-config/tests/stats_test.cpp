/*
 * Pins how JSON replies turn into statistics records and widget metadata, and which message a
 * malformed reply gives. Accepted replies are compared as whole records or by selected fields.
 * Refused ones are mostly compared by their full display text, column included, so a change in how
 * far the parser reads before giving up breaks these tests.
 */
#include <gtest/gtest.h>

#include "dalk/config/scene.hpp"
#include "dalk/config/stats.hpp"

using namespace dalk::config;

TEST(StatsReplies, ReadRecordsWithAbsentFields) {
  // The unknown timestamp key is skipped, not refused.
  auto price = BitcoinData::parse(R"({"price": 64000, "percent_change_24h": -1.5, "timestamp": "x"})");
  ASSERT_TRUE(price) << price.error().display();
  EXPECT_EQ(*price, (BitcoinData{64000.0f, -1.5f}));
  EXPECT_EQ(*BitcoinData::parse("{}"), BitcoinData{});
  EXPECT_EQ(*BitcoinData::parse(R"({"price": null, "percent_change_24h": null})"), BitcoinData{});
  // An array fills the record by position, price first and the 24-hour change second.
  EXPECT_EQ(*BitcoinData::parse("[1, 2]"), (BitcoinData{1.0f, 2.0f}));

  // The first height is the largest u32; the second record shows that a block may lack its
  // timestamp.
  auto blocks = BlockheightData::parse_list(
      R"([{"height": 4294967295, "timestamp": "2024-01-01T00:00:00"}, {"height": 1}])");
  ASSERT_TRUE(blocks) << blocks.error().display();
  ASSERT_EQ(blocks->size(), 2u);
  EXPECT_EQ((*blocks)[0], (BlockheightData{4294967295u, std::string("2024-01-01T00:00:00")}));
  EXPECT_TRUE(BlockheightData::parse_list("[]")->empty());

  auto hashrate = HashrateData::parse(R"({"hash_price_currency": 0.049, "rev_currency": 45000000})");
  ASSERT_TRUE(hashrate);
  EXPECT_FLOAT_EQ(*hashrate->hash_price_currency, 0.049f);
  EXPECT_FALSE(hashrate->fees_percent);

  auto difficulty = DifficultyData::parse(
      R"({"difficulty": 8.8e13, "estimated_adjustment_date": "2024-05-01T10:00:00.000000", "block_epoch": 12})");
  ASSERT_TRUE(difficulty);
  EXPECT_DOUBLE_EQ(*difficulty->difficulty, 8.8e13);
  EXPECT_EQ(difficulty->block_epoch, 12u);
}

TEST(StatsReplies, ReadErrors) {
  // Generic over the result type, so one helper serves every record; an unexpected success yields
  // "ok" and fails the comparison.
  auto error = [](auto result) { return result ? std::string("ok") : result.error().display(); };
  // Column 20 is the closing quote of the second price key: the duplicate is reported before its
  // value is read.
  EXPECT_EQ(error(BitcoinData::parse(R"({"price": 1, "price": 2})")), "duplicate field `price` at line 1 column 20");
  EXPECT_EQ(error(BitcoinData::parse("{} {}")), "trailing characters at line 1 column 4");
  EXPECT_EQ(error(BitcoinData::parse("[1]")), "invalid length 1, expected struct BitcoinData with 2 elements at line 1 column 3");
  EXPECT_EQ(error(BitcoinData::parse("7")), "invalid type: integer `7`, expected struct BitcoinData at line 1 column 1");
  EXPECT_EQ(error(BlockheightData::parse_list(R"([{"height": -1}])")),
            "invalid value: integer `-1`, expected u32 at line 1 column 14");
  EXPECT_EQ(error(BlockheightData::parse_list(R"([{"height": 1.5}])")),
            "invalid type: floating point `1.5`, expected u32 at line 1 column 15");
  EXPECT_EQ(error(BlockheightData::parse_list(R"([{"height": 4294967296}])")),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 22");
  // A map where a list is expected is reported at column 0, before its opening brace, whereas
  // scalars such as 7 or null are reported at their last character.
  EXPECT_EQ(error(BlockheightData::parse_list(R"({"height": 1})")),
            "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(error(HashrateData::parse("[1, 2, 3, 4]")),
            "invalid length 4, expected struct HashrateData with 5 elements at line 1 column 12");
  EXPECT_EQ(error(DifficultyData::parse("null")),
            "invalid type: null, expected struct DifficultyData at line 1 column 4");
}

TEST(RemoteWidgetMetadataReply, ReadsWholeBodyWithSortedParams) {
  auto meta = RemoteWidgetMetadata::parse(
      R"({"name": "W", "description": "D", "assets": {"icon": "i.png", "x": 1}, "params": {"b": 1, "a": [true]}, "v": 2})");
  ASSERT_TRUE(meta) << meta.error().display();
  EXPECT_EQ(meta->assets.icon, "i.png");
  // Object keys come out sorted, a before b, whatever their order in the reply.
  EXPECT_EQ(meta->params.dump(), R"({"a":[true],"b":1})");
  EXPECT_FALSE(RemoteWidgetMetadata::parse(R"({"name": "W", "description": "D", "assets": {}, "params": null})"));
  // The params key must be present: leaving it out fails here, while the null in the next reply is
  // accepted and only the stray x at column 75 is refused.
  EXPECT_FALSE(RemoteWidgetMetadata::parse(R"({"name": "W", "description": "D", "assets": {"icon": ""}})"));
  auto trailing = RemoteWidgetMetadata::parse(
      R"({"name": "W", "description": "D", "assets": {"icon": ""}, "params": null} x)");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().display(), "trailing characters at line 1 column 75");
}
