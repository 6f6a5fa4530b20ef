/*
 * Checks the in-memory model without reading any documents: layout validation, the setters for
 * optional settings, and the constructors that generate ids. The layout cases build scenes and
 * widgets through small helpers, put them in an otherwise empty Config and reduce the outcome of
 * Config::validate to a string. The setter tests compare serialised text or whole records, which
 * also exposes changes to fields that should have stayed untouched. The constructor test looks at
 * id format, uniqueness and the shape of new objects.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "dalk/config/config.hpp"
#include "dalk/config/ids.hpp"

using namespace dalk::config;

namespace {

// The ticker content is a filler; the layout cases vary only id, position and size.
Widget widget(const char* id, std::uint8_t row, std::uint8_t col, WidgetSize size) {
  return Widget{id, row, col, size, TickerBtcWidget{}};
}

// Builds an enabled scene. Widgets are keyed by their own id, so giving two of them the same id
// would leave one in the scene and quietly change what a case tests.
Scene scene(const char* id, SceneKind kind, std::initializer_list<Widget> widgets,
            std::optional<Duration> cycle = std::nullopt) {
  Scene s{id, true, cycle, kind, {}};
  for (const auto& w : widgets) s.widgets.insert_or_assign(w.id, w);
  return s;
}

// Returns the message of the one error that validate reports, or "ok". Scenes are keyed by id here
// too, so a case needs distinct ids.
std::string validate(std::initializer_list<Scene> scenes) {
  Config c;
  for (const auto& s : scenes) c.scenes.insert_or_assign(s.id, s);
  auto r = c.validate();
  return r ? std::string("ok") : r.error().display();
}

constexpr auto kFull = SceneKind::Fullscreen;
constexpr auto kCombined = SceneKind::Combined;
using WS = WidgetSize;

}  // namespace

// Covers both the rules and their precedence. A fullscreen scene needs exactly one widget, at row
// 0 and column 0, with size full, checked in that order. In a combined scene a wrong size on a
// later widget is reported ahead of an overlap between earlier ones.
TEST(ConfigValidate, SceneLayoutChecks) {
  struct Case {
    std::string name;
    std::string result;
    std::string expected;
  };
  // The results are computed while this array is built. Row and column 255 guard the bounds
  // arithmetic: in 8 bits, 255 + 1 would wrap to 0 and look like a valid position. Durations are
  // seconds and nanoseconds, so {0, 500'000'000} is half a second and falls below the one-second
  // minimum, while exactly {1, 0} passes.
  const Case cases[] = {
      {"no scenes", validate({}), "ok"},
      {"empty combined", validate({scene("c", kCombined, {})}), "ok"},
      {"half a second", validate({scene("s", kCombined, {}, Duration{0, 500'000'000})}),
       "Duration for scene `s` is too short"},
      {"one second", validate({scene("s", kCombined, {}, Duration{1, 0})}), "ok"},
      {"1.5 seconds", validate({scene("s", kCombined, {}, Duration{1, 500'000'000})}), "ok"},
      {"fullscreen without widget", validate({scene("f", kFull, {})}),
       "Fullscreen scene `f` does not have exactly one widget"},
      {"fullscreen with two", validate({scene("f", kFull, {widget("a", 0, 0, WS::Full), widget("b", 0, 0, WS::Full)})}),
       "Fullscreen scene `f` does not have exactly one widget"},
      {"position before size", validate({scene("f", kFull, {widget("w", 0, 1, WS::Small)})}),
       "Fullscreen scene `f` has widget `w` with incorrect position (expected row=0, col=0)"},
      {"fullscreen small", validate({scene("f", kFull, {widget("w", 0, 0, WS::Small)})}),
       "Fullscreen scene `f` has widget `w` with incorrect size (expected `full`)"},
      {"medium at col 3", validate({scene("c", kCombined, {widget("w", 0, 3, WS::Medium)})}),
       "Combined scene `c` has widget `w` which is out of bounds (position + size)"},
      {"large at row 1", validate({scene("c", kCombined, {widget("w", 1, 0, WS::Large)})}),
       "Combined scene `c` has widget `w` which is out of bounds (position + size)"},
      {"small at 1,3", validate({scene("c", kCombined, {widget("w", 1, 3, WS::Small)})}), "ok"},
      {"row 255", validate({scene("c", kCombined, {widget("w", 255, 0, WS::Small)})}),
       "Combined scene `c` has widget `w` which is out of bounds (position + size)"},
      {"col 255", validate({scene("c", kCombined, {widget("w", 0, 255, WS::Small)})}),
       "Combined scene `c` has widget `w` which is out of bounds (position + size)"},
      {"sizes before overlaps",
       validate({scene("c", kCombined,
                       {widget("a", 0, 0, WS::Small), widget("b", 0, 0, WS::Small), widget("f", 0, 0, WS::Full)})}),
       "Combined scene `c` has widget `f` with incorrect size (expected `small`, `medium` or `large`)"},
      {"overlap names earlier first",
       validate({scene("c", kCombined,
                       {widget("x", 1, 3, WS::Small), widget("big", 0, 0, WS::Large), widget("m", 1, 1, WS::Medium)})}),
       "Combined scene `c` has widget `big` which overlaps with widget `m`"},
      {"first failing scene",
       validate({scene("ok", kCombined, {}), scene("bad1", kFull, {}), scene("bad2", kFull, {})}),
       "Fullscreen scene `bad1` does not have exactly one widget"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.name;
}

// Being disabled does not exempt a scene: a fullscreen scene without a widget still makes the
// whole config invalid.
TEST(ConfigValidate, DisabledScenesAreChecked) {
  Scene s = scene("f", kFull, {});
  s.enabled = false;
  Config c;
  c.scenes.insert_or_assign(s.id, s);
  EXPECT_FALSE(c.validate());
}

TEST(ConfigSetters, CreateTheirRecordWithDefaults) {
  Config c;
  // The localization record does not exist yet, so the setter has to create it and fill the other
  // fields with defaults before storing Sunday.
  c.set_first_day_of_week(Weekday::Sunday);
  EXPECT_EQ(c.to_json(),
            "{\n  \"scenes\": [],\n  \"localization\": {\n    \"time_system\": \"Hour24\",\n"
            "    \"number_format\": \"SpaceGroupCommaDecimal\",\n    \"date_format\": \"DdMmYyyyDot\",\n"
            "    \"first_day_of_week\": \"Sunday\",\n    \"show_seconds_in_status_bar\": false,\n"
            "    \"temperature_unit\": \"Celsius\"\n  },\n  \"accounts\": []\n}");

  Config n;
  // Setting a volume creates the record but leaves night mode disabled. The brightness, still
  // unset, is omitted from the output.
  n.set_night_mode_volume(20);
  EXPECT_EQ(n.to_json(),
            "{\n  \"scenes\": [],\n  \"night_mode\": {\n    \"enabled\": false,\n    \"from\": \"22:30:00\",\n"
            "    \"to\": \"06:30:00\",\n    \"sound_volume_pct\": 20\n  },\n  \"accounts\": []\n}");

  Config i;
  // The start may be later in the day than the end, as the interval runs past midnight.
  i.set_night_mode_interval(TimeOfDay::hms(21, 0), TimeOfDay::hms(5, 45));
  ASSERT_TRUE(i.night_mode);
  EXPECT_EQ(*i.night_mode, (NightModeConfigData{false, TimeOfDay::hms(21, 0), TimeOfDay::hms(5, 45), {}, {}}));

  // A setter changes one field only.
  c.set_time_system(TimeFormat::Hour12);
  EXPECT_EQ(c.localization->first_day_of_week, Weekday::Sunday);
  n.set_night_mode_brightness(5);
  n.set_night_mode_enabled(true);
  // Brightness precedes volume in the record. The 20 set earlier and the default times must still
  // be there after the two later calls.
  EXPECT_EQ(*n.night_mode,
            (NightModeConfigData{true, TimeOfDay::hms(22, 30), TimeOfDay::hms(6, 30), std::uint8_t{5},
                                 std::uint8_t{20}}));
}

TEST(ConfigConstructors, FreshIdsAndShapes) {
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  // ASSERT stops at the first malformed id; a repeated id shows up afterwards as a set smaller
  // than 1000.
  for (int k = 0; k < 1000; ++k) {
    const std::string id = new_id();
    ASSERT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);

  // The constructor must produce what validation demands of a fullscreen scene: one widget, full
  // size, at the origin.
  const Scene f = Scene::new_fullscreen(ClockWidget{});
  ASSERT_EQ(f.widgets.size(), 1u);
  const Widget& w = f.widgets.begin()->second;
  EXPECT_NE(f.id, w.id);
  // The map key and the widget's own id must agree, since the two are stored separately.
  EXPECT_EQ(f.widgets.begin()->first, w.id);
  EXPECT_TRUE(w.row == 0 && w.col == 0 && w.size == WS::Full && f.kind == kFull && f.enabled);
  EXPECT_FALSE(f.cycle_duration);

  const Scene c = Scene::new_combined();
  EXPECT_TRUE(c.enabled && c.widgets.empty() && c.kind == kCombined && !c.cycle_duration);

  const Account a = Account::create("Main", Authentication{"key"});
  EXPECT_TRUE(std::regex_match(a.id, uuid));
  EXPECT_EQ(a.type, AccountType::OrvanePool);
  // Shows that the creation time is filled in rather than left at zero. It relies on the machine's
  // clock being later than this Unix time.
  EXPECT_GT(a.created_at.unix_seconds, 1'700'000'000);
}
