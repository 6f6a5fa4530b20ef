/*
 * Exercises reading, validating and writing of whole configuration documents. Text goes through
 * Config::deserialize, which yields either a Config or an error carrying a line and column;
 * to_json turns a Config back into text that is compared byte for byte. Valid inputs come from
 * fixture files or inline literals, and the accepted ones are checked against canonical output or
 * single fields. Rejected inputs pass through read_error, so a test can compare one string whether
 * the read succeeded or failed. The tests share the helpers but no mutable state, so they can run
 * in any order.
 */
#include "dalk/testing/paths.hpp"
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "dalk/config/config.hpp"

using namespace dalk::config;

namespace {

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string rather
// than a failure here, so a wrong path shows up later, as an EOF error from deserialize or as a
// mismatch against empty expected text.
std::string fixture(const std::string& name) {
  // Binary mode stops newline translation on platforms that do it, which would break the
  // byte-exact comparisons and shift what the parser sees.
  std::ifstream in(dalk::testing::source_dir() + "/dalk-config/tests/fixtures/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Matches version 4 UUIDs in lower case: the third group must start with 4 and the fourth with 8,
// 9, a or b. An id in another form would not be replaced by regex_replace, so it would stay in the
// text and fail the fixture comparison.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Folds both outcomes into one string, so an input that is wrongly accepted appears as "ok" in a
// failed comparison instead of needing a separate check.
std::string read_error(std::string_view text) {
  auto c = Config::deserialize(text);
  return c ? std::string("ok") : c.error().display();
}

}  // namespace

// These fixtures are already in canonical form, so reading and writing must be the identity on
// them, including whitespace, field order and the end of the file.
TEST(ConfigDocument, FixturesReadValidateAndWriteBackByteExactly) {
  for (const char* name : {"full.json", "empty.json", "messy.expected.json"}) {
    const std::string text = fixture(name);
    auto config = Config::deserialize(text);
    // The streamed error is evaluated only when the assertion fails, so error() is not called on a
    // result that holds a value. A failure here also ends the test, leaving later fixtures in the
    // list unchecked.
    ASSERT_TRUE(config) << name << ": " << config.error().display();
    EXPECT_TRUE(config->validate()) << name;
    EXPECT_EQ(config->to_json(), text) << name;
  }
}

// Covers the other half of the round trip: the input differs from the output here. Since
// messy.expected.json also appears in the byte-exact test above, normalising a document a second
// time must change nothing.
TEST(ConfigDocument, LenientInputIsWrittenInCanonicalForm) {
  auto config = Config::deserialize(fixture("messy.json"));
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_TRUE(config->validate());
  EXPECT_EQ(config->to_json(), fixture("messy.expected.json"));
}

TEST(ConfigDocument, EmptyObjectGivesFourLines) {
  // Space, newline, tab and carriage return are accepted around the root value. Anything else
  // after it is an error, as the trailing characters cases further down show.
  auto config = Config::deserialize(" {}\n\t\r ");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, Config{});
  // The scenes and accounts arrays are written even when empty, while optional settings that are
  // unset leave no key behind. The text ends at the closing brace without a newline.
  EXPECT_EQ(config->to_json(), "{\n  \"scenes\": [],\n  \"accounts\": []\n}");
}

// An absent alarms list and an empty one are different states. The empty one must survive a round
// trip as [], so the writer has to test whether the list is set, not whether it has elements.
TEST(ConfigDocument, SetButEmptyAlarmsAreWritten) {
  auto config = Config::deserialize(R"({"alarms": [], "autoupgrade": {"enabled": true}})");
  ASSERT_TRUE(config);
  // Inside autoupgrade an unset cron is written as null, unlike unset top-level settings, which
  // are left out. Keys come out in a fixed order, with accounts last.
  EXPECT_EQ(config->to_json(),
            "{\n  \"scenes\": [],\n  \"alarms\": [],\n  \"autoupgrade\": {\n    \"enabled\": true,\n"
            "    \"cron\": null\n  },\n  \"accounts\": []\n}");
}

TEST(ConfigDocument, TopLevelArrayIsPositional) {
  // Values are matched to fields by index: true at index 3 becomes data_collection and 7 at index
  // 4 becomes brightness_pct. The array holds ten of the eleven elements; the absent last one is
  // accounts, which falls back to an empty list. Reordering the fields would therefore change the
  // meaning of such input.
  auto config = Config::deserialize(R"([[], null, null, true, 7, null, null, null, null, null])");
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(config->data_collection, true);
  EXPECT_EQ(config->brightness_pct, 7);
  EXPECT_TRUE(config->accounts.empty());
}

// The default document has fresh ids on every call, so its text cannot be compared directly.
// Replacing each id with the same placeholder makes the rest comparable with a fixed file, while a
// separate count checks the ids themselves.
TEST(ConfigDocument, DefaultValidatesAndSerialisesAsGiven) {
  const Config a = Config::default_config();
  const Config b = Config::default_config();
  EXPECT_TRUE(a.validate());
  const std::string text = a.to_json();
  EXPECT_EQ(std::regex_replace(text, kUuid, "ID"), fixture("default.json"));
  // Same content, fresh ids: 3 scenes + 5 widgets, all distinct across both.
  EXPECT_EQ(std::regex_replace(b.to_json(), kUuid, "ID"), fixture("default.json"));
  // A set drops repeats, so an id used twice, within one config or across the two, lowers the
  // final count. Scene and widget ids go into the same set and must not collide with each other
  // either.
  std::set<std::string> ids;
  for (const Config* c : {&a, &b}) {
    for (const auto& [sid, scene] : c->scenes) {
      ids.insert(sid);
      for (const auto& [wid, widget] : scene.widgets) ids.insert(wid);
    }
  }
  // Two configs with 3 + 5 ids each give 2 * 8 = 16.
  EXPECT_EQ(ids.size(), 16u);
  // Uses the text with its real ids, so equality also proves that ids and map keys survive the
  // round trip.
  auto again = Config::deserialize(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, a);
}

// Pins the exact wording and position of read errors. Reading stops at the first problem, so a
// document with several faults reports the earliest one found: a repeated row is reported at the
// second key, before the widget's other absent fields are noticed.
TEST(ConfigDocument, InvalidDocumentsGiveTheErrorWithPosition) {
  struct Case {
    // Passed on as a C string, so the text ends at its first null byte and a case cannot contain
    // one.
    const char* text;
    // The column depends on when the fault is noticed. A wrong scalar is reported at its last
    // byte: in {"brightness_pct": 256} the digits occupy columns 20 to 22, giving 22. A map of the
    // wrong type is reported just before its opening brace, a duplicate field at the end of the
    // repeated key, and a missing field at the closing brace of its object.
    const char* error;
  };
  // For arrays, the reported length is the index of the first absent element that has no default.
  // With [] the scenes default to empty and reading stops at index 1, so the message says length
  // 1, while [[], null] stops at index 2. When several fields are missing from an object, the
  // first in declaration order is named, as with time_system below. Whether params is required
  // depends on kind: ticker_btc needs it, while blockchain_data refuses even an empty map.
  const Case cases[] = {
      // Syntax.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"scenes\": [],}", "trailing comma at line 1 column 15"},
      {"{}\n}", "trailing characters at line 2 column 1"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{'scenes': []}", "key must be a string at line 1 column 2"},
      {"// c\n{}", "expected value at line 1 column 1"},
      {"{\"scenes\" []}", "expected `:` at line 1 column 11"},
      {"{\"scenes\": [] \"accounts\": []}", "expected `,` or `}` at line 1 column 15"},
      {"{\"scenes\": [\n", "EOF while parsing a list at line 2 column 0"},
      {"\"x\"", "invalid type: string \"x\", expected struct Config at line 1 column 3"},
      {"[]", "invalid length 1, expected struct Config with 11 elements at line 1 column 2"},
      {"[[], null]", "invalid length 2, expected struct Config with 11 elements at line 1 column 10"},
      // Root fields.
      {"{\"scenes\": null}", "invalid type: null, expected a sequence at line 1 column 15"},
      {"{\"accounts\": {}}", "invalid type: map, expected a sequence at line 1 column 13"},
      {"{\"brightness_pct\": 256}", "invalid value: integer `256`, expected u8 at line 1 column 22"},
      {"{\"brightness_pct\": -1}", "invalid value: integer `-1`, expected u8 at line 1 column 21"},
      {"{\"brightness_pct\": 50.5}", "invalid type: floating point `50.5`, expected u8 at line 1 column 23"},
      {"{\"led_enabled\": 1}", "invalid type: integer `1`, expected a boolean at line 1 column 17"},
      {"{\"brightness_pct\": 1,\n  \"brightness_pct\": 2}", "duplicate field `brightness_pct` at line 2 column 18"},
      {"{\"alarms\": {}}", "invalid type: map, expected a sequence at line 1 column 11"},
      // Scenes and widgets.
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"full\", \"widgets\": []}]}",
       "unknown variant `full`, expected `fullscreen` or `combined` at line 1 column 55"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\"}]}",
       "missing field `widgets` at line 1 column 60"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"cycle_duration\": 30, \"kind\": \"combined\", "
       "\"widgets\": []}]}",
       "invalid type: integer `30`, expected a duration at line 1 column 61"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"cycle_duration\": \"30 parsecs\", \"kind\": "
       "\"combined\", \"widgets\": []}]}",
       "invalid duration \"30 parsecs\": unknown time unit \"parsecs\", supported units: ns, us, ms, sec, min, "
       "hours, days, weeks, months, years (and few variations) at line 1 column 71"},
      {"{\"scenes\": [[\"s\", true, null, \"combined\"]]}",
       "invalid length 4, expected struct Scene with 5 elements at line 1 column 41"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 256, \"col\": 0, \"size\": \"small\", \"kind\": \"ticker_btc\", "
       "\"params\": {\"time_frame\": \"day1\"}}]}]}",
       "invalid value: integer `256`, expected u8 at line 2 column 22"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 1.5, \"col\": 0, \"size\": \"small\", \"kind\": \"ticker_btc\", "
       "\"params\": {\"time_frame\": \"day1\"}}]}]}",
       "invalid type: floating point `1.5`, expected u8 at line 2 column 22"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"col\": 0, \"size\": \"small\", \"kind\": \"ticker_btc\", "
       "\"params\": {\"time_frame\": \"day1\"}}]}]}",
       "missing field `row` at line 2 column 94"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": \"ticker_btc\"}]}]}",
       "missing field `params` at line 2 column 70"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": \"blockchain_data\", \"params\": {}}]}]}",
       "invalid type: map, expected unit at line 2 column 86"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": \"weather\", \"params\": {}}]}]}",
       "unknown variant `weather`, expected one of `clock`, `ticker_btc`, `block_height`, `orvane_pool`, "
       "`remote_image`, `blockchain_data`, `remote_widget` at line 2 column 66"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": {\"clock\": null, \"ticker_btc\": null}}]}]}",
       "expected enum WidgetKind as one member with a null value at line 2 column 85"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"row\": 0}]}]}",
       "duplicate field `row` at line 2 column 27"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": \"blockchain_data\"}]}]}",
       "missing field `id` at line 2 column 64"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": \"orvane_pool\", "
       "\"params\": {\"pool_style\": \"fullscreen\", \"chart_frame\": \"hours4\"}}]}]}",
       "unknown variant `fullscreen`, expected `overview` or `big_chart` at line 2 column 109"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": \"clock\", \"params\": "
       "{\"clock_style\": \"digital\", \"numbers_font_style\": \"bold\", \"show_date\": true, "
       "\"show_seconds\": true, \"show_timezone\": true, \"timezone\": \"America/New York\"}}]}]}",
       "Couldn't parse timezone at line 2 column 227"},
      {"{\"scenes\": [{\"id\": \"s\", \"enabled\": true, \"kind\": \"combined\", \"widgets\": [\n"
       "{\"id\": \"w\", \"row\": 0, \"col\": 0, \"size\": \"small\", \"kind\": \"clock\", \"params\": "
       "{\"clock_style\": \"digital\", \"numbers_font_style\": \"bold\", \"show_date\": true, "
       "\"show_seconds\": true, \"show_timezone\": true, \"timezone\": \"UTC\"}}]}]}",
       "Couldn't parse timezone at line 2 column 214"},
      {"{\"scene_cycling\": {\"automatic_cycling_enabled\": true, \"automatic_cycling_default_duration\": null, "
       "\"transition\": \"fade\"}}",
       "invalid type: null, expected a duration at line 1 column 96"},
      // Settings.
      {"{\"localization\": {\"time_system\": \"Hour24\", \"number_format\": \"SpaceGroupCommaDecimal\", "
       "\"first_day_of_week\": \"Monday\", \"show_seconds_in_status_bar\": false, \"temperature_unit\": \"Celsius\"}}",
       "missing field `date_format` at line 1 column 184"},
      {"{\"localization\": {\"number_format\": \"SpaceGroupCommaDecimal\"}}",
       "missing field `time_system` at line 1 column 60"},
      {"{\"localization\": {\"first_day_of_week\": \"monday\"}}",
       "unknown variant `monday`, expected one of `Monday`, `Tuesday`, `Wednesday`, `Thursday`, `Friday`, "
       "`Saturday`, `Sunday` at line 1 column 47"},
      {"{\"night_mode\": {\"enabled\": true, \"from\": \"24:00\", \"to\": \"06:00\"}}",
       "invalid time of day \"24:00\", expected HH:MM or HH:MM:SS at line 1 column 48"},
      {"{\"night_mode\": {\"enabled\": true, \"from\": \"22:00\"}}", "missing field `to` at line 1 column 49"},
      {"{\"autoupgrade\": {\"enabled\": true, \"cron\": 5}}",
       "invalid type: integer `5`, expected a cron expression at line 1 column 43"},
      {"{\"accounts\": [{\"id\": \"a\", \"type\": \"orvane_pool\", \"name\": \"n\", "
       "\"authentication\": {\"api_key\": \"k\"}}]}",
       "missing field `created_at` at line 1 column 97"},
      {"{\"accounts\": [{\"id\": \"a\", \"type\": \"other_pool\"}]}",
       "unknown variant `other_pool`, expected `orvane_pool` at line 1 column 46"},
      {"{\"accounts\": [{\"created_at\": \"2024-13-01T00:00:00Z\"}]}",
       "invalid RFC 3339 date-time \"2024-13-01T00:00:00Z\" at line 1 column 51"},
      // Secrets inside the credential are never quoted.
      {"{\"accounts\": [{\"authentication\": \"s3cret\"}]}",
       "invalid type: string \"<redacted>\", expected enum Authentication at line 1 column 41"},
      {"{\"accounts\": [{\"authentication\": {\"s3cret\": \"x\"}}]}",
       "unknown variant `<redacted>`, expected `api_key` at line 1 column 42"},
      {"{\"accounts\": [{\"authentication\": {\"api_key\": \"s3cret\", \"other\": 1}}]}",
       "expected enum Authentication as one member at line 1 column 62"},
      // Alarms.
      {"{\"alarms\": [{\"id\": \"a\", \"enabled\": true, \"name\": \"n\", \"time\": \"07:00\"}]}",
       "missing field `repeat` at line 1 column 70"},
      {"{\"alarms\": [{\"sound\": \"priceUp\"}]}",
       "unknown variant `priceUp`, expected one of `GreenCandleMorning`, `KeepCalmAndDca`, `KeepCalmAndDcaV2`, "
       "`HashrateMelody`, `TickTockNextBlock`, `OgStyleWakingUp`, `SonarPriceAlert`, `SubtlePriceAlert`, "
       "`PriceUp`, `PriceDown`, `Confirmation`, `ErrorSound` at line 1 column 31"},
      {"{\"alarms\": [{\"snooze_options\": {\"limit\": \"Three\"}}]}",
       "missing field `duration` at line 1 column 49"},
      {"{\"alarms\": [{\"repeat\": [\"Monday\", \"Funday\"]}]}",
       "unknown variant `Funday`, expected one of `Monday`, `Tuesday`, `Wednesday`, `Thursday`, `Friday`, "
       "`Saturday`, `Sunday` at line 1 column 42"},
  };
  // EXPECT keeps the loop going after a mismatch, and the printed input identifies the failing
  // case.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

// Checks for the absence of the secret rather than exact wording, so it still guards the rule if
// messages are reworded. The secret appears as a bare string, as a key, as a repeated value, and
// in a valid credential followed by a fault in another field.
TEST(ConfigDocument, SecretsNeverAppearInReadErrors) {
  for (const char* text : {R"({"accounts": [{"authentication": "s3cret"}]})",
                           R"({"accounts": [{"authentication": {"s3cret": "x"}}]})",
                           R"({"accounts": [{"authentication": {"api_key": "s3cret", "api_key": "s3cret"}}]})",
                           R"({"accounts": [{"authentication": {"api_key": "s3cret"}, "created_at": 1}]})"}) {
    const std::string error = read_error(text);
    // Without this, an input that was accepted would pass the next check, since "ok" does not
    // contain the secret either.
    EXPECT_NE(error, "ok");
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
}

// Nesting counts even below a key the config does not know. Such a key is otherwise ignored, which
// is why the document with 128 levels reads as ok.
TEST(ConfigDocument, NestingDeeperThan128LevelsFails) {
  // Needs levels of at least 1, because levels - 1 is converted to an unsigned string length.
  auto doc = [](int levels) {
    // The root object is level 1; the undeclared key's value adds the rest.
    return "{\"x\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_EQ(read_error(doc(128)), "ok");
  // The prefix up to the first bracket takes 6 columns and 129 levels need 128 brackets, so the
  // one that exceeds the limit is at column 6 + 128 = 134.
  EXPECT_EQ(read_error(doc(129)), "recursion limit exceeded at line 1 column 134");
}
