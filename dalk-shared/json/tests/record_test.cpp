/*
 * Checks the record codecs, the error texts and the writer's layout by way of whole documents.
 * Small field tables describe a sample record that mixes required, optional, defaulted, nested and
 * enum fields. Most cases read a text through read_document and compare either the record and its
 * rewritten form or the displayed error. Expected strings are exact, so a change of wording,
 * column counting or spacing shows up here.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "dalk/json/record.hpp"

namespace json = dalk::json;

namespace {

enum class Color : std::uint8_t { Red, Green, Blue };
// The texts follow the order of the enumerators, because a match is found as a position in this
// list.
constexpr auto kColorTexts = json::enum_texts("Color", "Red", "Green", "Blue");
using ColorCodec = json::Enum<Color, kColorTexts>;

struct Inner {
  bool flag = false;
};
// `flag` names no presence, which makes it required: an empty `inner` object is an error below.
constexpr auto kInner = json::record<Inner>("Inner", json::field<&Inner::flag, json::Bool>("flag"));

struct Sample {
  std::vector<std::uint8_t> list;
  std::optional<std::uint8_t> level;
  std::optional<Inner> inner;
  Color color = Color::Red;
  std::optional<std::string> note;
};
// The order of the fields is part of the format: it sets the order of written members and the
// meaning of positions in the array form. `level` and `inner` are left out when unset, while
// `note`, without WhenSet, is written as null.
constexpr auto kSample = json::record<Sample>(
    "Sample",
    json::field<&Sample::list, json::List<json::U8>>("list", json::Presence::Defaulted),
    json::field<&Sample::level, json::Optional<json::U8>>("level", json::Presence::Optional,
                                                          json::Emit::WhenSet),
    json::field<&Sample::inner, json::Optional<json::Nested<kInner>>>(
        "inner", json::Presence::Optional, json::Emit::WhenSet),
    json::field<&Sample::color, ColorCodec>("color"),
    json::field<&Sample::note, json::Optional<json::String>>("note", json::Presence::Optional));
using SampleCodec = json::Nested<kSample>;

// Gives "ok" on success, so that passing and failing texts can be compared in the same way.
std::string error_of(std::string_view text) {
  auto r = json::read_document<SampleCodec>(text);
  return r ? std::string("ok") : r.error().display();
}

}  // namespace

TEST(JsonRecord, ReadsObjectInAnyOrderAndWritesTableOrder) {
  auto r = json::read_document<SampleCodec>(
      R"({"note": "a\"b\u00e9", "color": "Blue", "x": {"deep": [1, {"y": null}]}, "level": 7, "list": [1, 2]})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->level, 7);
  EXPECT_EQ(r->color, Color::Blue);
  EXPECT_EQ(r->note, std::string("a\"b\xc3\xa9"));
  EXPECT_EQ(json::write_document<SampleCodec>(*r),
            "{\n  \"list\": [\n    1,\n    2\n  ],\n  \"level\": 7,\n  \"color\": \"Blue\",\n"
            "  \"note\": \"a\\\"b\xc3\xa9\"\n}");
}

// Covers three ways to be without a value: `level` is null and vanishes on writing, `note` is
// missing and returns as null, and `list` is missing and becomes an empty array.
TEST(JsonRecord, NullAndMissingAreAbsentAndEnumObjectFormReads) {
  auto r = json::read_document<SampleCodec>(R"({"color": {"Green": null}, "level": null, "inner": {"flag": true}})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_FALSE(r->level);
  EXPECT_TRUE(r->inner && r->inner->flag);
  EXPECT_EQ(json::write_document<SampleCodec>(*r),
            "{\n  \"list\": [],\n  \"inner\": {\n    \"flag\": true\n  },\n  \"color\": \"Green\",\n"
            "  \"note\": null\n}");
}

// Elements map to `list`, `level`, `inner`, `color` and `note` in table order, with null standing
// in for an unset optional.
TEST(JsonRecord, ArrayFormIsPositional) {
  auto r = json::read_document<SampleCodec>(R"([[3], null, null, "Red", "n"])");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->list, std::vector<std::uint8_t>{3});
  EXPECT_EQ(r->note, std::string("n"));
}

TEST(JsonRecord, ErrorsNameTheProblemAndPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"color\": \"Red\"", "EOF while parsing an object at line 1 column 15"},
      {"{\"color\": \"Red\"} x", "trailing characters at line 1 column 18"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"color\": \"Red\",}", "trailing comma at line 1 column 17"},
      {"{\"color\" \"Red\"}", "expected `:` at line 1 column 10"},
      {"{\"color\": \"Red\" \"level\": 1}", "expected `,` or `}` at line 1 column 17"},
      {"{color: 1}", "key must be a string at line 1 column 2"},
      {"{\"color\": \"Red\",\n \"level\": 1,\n \"level\": 2}", "duplicate field `level` at line 3 column 8"},
      {"{\"level\": 1}", "missing field `color` at line 1 column 12"},
      {"{\"color\": \"red\"}", "unknown variant `red`, expected one of `Red`, `Green`, `Blue` at line 1 column 15"},
      {"{\"color\": {}}", "expected enum Color as one member with a null value at line 1 column 12"},
      {"{\"color\": {\"Red\": null, \"Blue\": null}}",
       "expected enum Color as one member with a null value at line 1 column 30"},
      {"{\"color\": {\"Red\": 1}}", "invalid type: integer `1`, expected unit at line 1 column 19"},
      {"{\"color\": 4}", "invalid type: integer `4`, expected enum Color at line 1 column 11"},
      {"{\"color\": \"Red\", \"level\": 256}", "invalid value: integer `256`, expected u8 at line 1 column 29"},
      {"{\"color\": \"Red\", \"level\": -1}", "invalid value: integer `-1`, expected u8 at line 1 column 28"},
      {"{\"color\": \"Red\", \"level\": 50.5}", "invalid type: floating point `50.5`, expected u8 at line 1 column 30"},
      {"{\"color\": \"Red\", \"level\": \"5\"}", "invalid type: string \"5\", expected u8 at line 1 column 29"},
      {"{\"color\": \"Red\", \"level\": 01}", "invalid number at line 1 column 28"},
      {"{\"color\": \"Red\", \"list\": null}", "invalid type: null, expected a sequence at line 1 column 29"},
      {"{\"color\": \"Red\", \"inner\": {}}", "missing field `flag` at line 1 column 28"},
      {"{\"color\": \"Red\", \"inner\": {\"flag\": tru}}", "expected ident at line 1 column 39"},
      {"{\"color\": \"Red\", \"note\": \"\\x\"}", "invalid escape at line 1 column 28"},
      {"{\"color\": \"Red\", \"note\": \"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"color\": \"Red\", \"note\": \"\xff\"}", "invalid unicode code point at line 1 column 27"},
      {"true", "invalid type: boolean `true`, expected struct Sample at line 1 column 4"},
      {"[]", "invalid length 1, expected struct Sample with 5 elements at line 1 column 2"},
      {"[[], null, null, \"Red\", null, 1]", "trailing characters at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonRecord, NestingIsLimitedTo128Levels) {
  auto nested = [](int levels) {
    // The outer object is level one, so `levels - 1` brackets make up the rest.
    return "{\"color\": \"Red\", \"x\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(error_of(nested(128)), "ok");
  // 22 bytes precede the brackets, and the 128th bracket opens level 129, so the error falls on
  // byte 22 + 128 = 150.
  EXPECT_EQ(error_of(nested(129)), "recursion limit exceeded at line 1 column 150");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  std::string out;
  json::Writer w(out);
  // The length counts bytes, with the last character taking two. The slash and 0x7f are there to
  // show that they stay unescaped.
  w.string(std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 15));
  EXPECT_EQ(out, "\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
}

// Members come out sorted by key, `a` before `b`, whatever the input order. The second `b`
// replaces the first, so the array is gone and null remains.
TEST(JsonWriter, AnyValueKeepsSortedMembersAndNesting) {
  auto r = json::read_document<json::AnyValue>(R"({"b": [1, -2, 1.5, {}], "a": {"z": [], "y": "s"}, "b": null})");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(json::write_document<json::AnyValue>(*r),
            "{\n  \"a\": {\n    \"y\": \"s\",\n    \"z\": []\n  },\n  \"b\": null\n}");
  // The array from above is read on its own here, so that unsigned, negative and fractional
  // numbers and an empty object each reach the output.
  auto arr = json::read_document<json::AnyValue>("[1, -2, 1.5, {}, true]");
  EXPECT_EQ(json::write_document<json::AnyValue>(*arr), "[\n  1,\n  -2,\n  1.5,\n  {},\n  true\n]");
}
