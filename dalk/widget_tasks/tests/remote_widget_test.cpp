/*
 * Checks the text side of a remote widget call: the address to invoke, the request body and the
 * reading of the reply. The tests pass literal strings straight to three functions, so no server
 * or runtime takes part.
 */
#include "dalk/widget_tasks/remote_widget.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace dalk::widget_tasks {
namespace {

TEST(InvokeAddress, AddsTheInvokeSegmentAndKeepsTheQuery) {
  struct Case {
    std::string url, expected;
  };
  // The segment goes after the path as it stands and before the query. A trailing slash is
  // therefore kept, and "/w/" gives "/w//invoke"; only the bare root "/" does not double it.
  for (const Case& c : {Case{"https://w.example/w?q=1", "https://w.example/w/invoke?q=1"},
                        Case{"https://w.example/w/", "https://w.example/w//invoke"},
                        Case{"https://w.example/", "https://w.example/invoke"}}) {
    auto address = invoke_address(c.url);
    ASSERT_TRUE(address) << c.url << ": " << address.error().chain();
    EXPECT_EQ(*address, c.expected);
  }
  EXPECT_FALSE(invoke_address("widgets/w"));
  EXPECT_FALSE(invoke_address("mailto:someone@example.com"));
}

TEST(InvokeRequest, WritesSizeVersionAndSortedParams) {
  // The keys are given as b, a so that the expected a, b order shows the sorting. Null params
  // below are written as an empty object.
  const auto params = nlohmann::json::parse(R"({"b": 1, "a": "x"})");
  EXPECT_EQ(invoke_request_body(config::WidgetSize::Medium, params),
            R"({"size":"medium","widget_version":"","params":{"a":"x","b":1}})");
  EXPECT_EQ(invoke_request_body(config::WidgetSize::Full, nlohmann::json()),
            R"({"size":"full","widget_version":"","params":{}})");
}

TEST(InvokeResponse, AcceptsObjectOrPairAndRefusesTheRest) {
  auto object = parse_invoke_response(
      R"({"next_trigger_secs": 3600, "extra": [1], "image_url": "https://i/p.png"})");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->image_url, "https://i/p.png");
  EXPECT_EQ(object->next_trigger_secs, 3600U);
  auto pair = parse_invoke_response(R"(["https://i/p.png", 0])");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->next_trigger_secs, 0U);
  // In order: the trigger time missing, negative, fractional, a key given twice, and text after
  // the closing brace.
  for (const std::string bad :
       {R"({"image_url": "x"})", R"({"image_url": "x", "next_trigger_secs": -1})",
        R"({"image_url": "x", "next_trigger_secs": 1.5})",
        R"({"image_url": "x", "image_url": "y", "next_trigger_secs": 1})",
        R"({"image_url": "x", "next_trigger_secs": 1} ,)"}) {
    EXPECT_FALSE(parse_invoke_response(bad)) << bad;
  }
}

}  // namespace
}  // namespace dalk::widget_tasks
