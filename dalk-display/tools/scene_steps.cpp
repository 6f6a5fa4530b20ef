/*
 * Turns the scene and widget steps of a render script into display controller calls. A step enters
 * at apply_scene_step, which matches its method, builds the records from JSON and hands them to
 * the display; set_scenes goes through scene_of and widget_of, where by_name maps words to
 * numbers. Wall-clock times go through parse_local_time, which the render tool also calls for its
 * own time step. Unknown words, zones and times throw SceneStepError, while missing required keys
 * throw nlohmann's exceptions. Methods not matched here are passed on to apply_widget_step.
 */
#include "scene_steps.hpp"

#include "dalk/config/scene.hpp"
#include "dalk/display/display_controller.hpp"
#include "dalk/display/format.hpp"
#include "dalk/display/records.hpp"

#include <cctz/civil_time.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace dalk::display {
namespace {

using nlohmann::json;

// A name from `names` (its index) or a plain number.
template <std::size_t N>
std::uint8_t by_name(const json& step, const char* key, const std::array<const char*, N>& names) {
  // A missing key gives 0, the first name in the table, so a widget without "kind" is a clock and
  // one without "size" is small.
  if (!step.contains(key)) return 0;
  const json& value = step.at(key);
  // A number is passed on without being looked up in the table. Negative or fractional numbers do
  // not count as unsigned and fail in the string read below.
  if (value.is_number_unsigned()) return value.get<std::uint8_t>();
  const std::string name = value.get<std::string>();
  for (std::size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<std::uint8_t>(i);
  }
  throw SceneStepError("unknown " + std::string(key) + " \"" + name + "\"");
}

// In this and the following tables the position is the value stored in the record: "large" in
// kSizes becomes 2. Reordering entries or inserting one in the middle changes what existing
// scripts mean.
constexpr std::array<const char*, 7> kKinds{"clock",           "ticker_btc",      "block_height", "orvane_pool",
                                            "remote_image",    "blockchain_data", "remote_widget"};
constexpr std::array<const char*, 4> kSizes{"small", "medium", "large", "full"};
constexpr std::array<const char*, 3> kClockStyles{"analog_round", "analog_rect", "digital"};
constexpr std::array<const char*, 3> kFontStyles{"light", "medium", "bold"};
constexpr std::array<const char*, 2> kPoolStyles{"overview", "big_chart"};

// Reads the fields of every widget kind whatever the kind is, so keys a widget does not need can
// be left out. Only the id is required.
WidgetRecord widget_of(const json& w) {
  WidgetRecord widget;
  widget.id = w.at("id").get<std::string>();
  widget.kind = by_name(w, "kind", kKinds);
  widget.size = by_name(w, "size", kSizes);
  widget.row = w.value("row", std::uint8_t{0});
  widget.col = w.value("col", std::uint8_t{0});
  widget.clock.clock_style = by_name(w, "clock_style", kClockStyles);
  widget.clock.numbers_font_style = by_name(w, "numbers_font_style", kFontStyles);
  widget.clock.show_date = w.value("show_date", false);
  widget.clock.show_seconds = w.value("show_seconds", false);
  widget.clock.show_timezone = w.value("show_timezone", false);
  widget.block_height_show_timestamp = w.value("show_timestamp", false);
  // One key, numbers_font_style, sets the digits of both the clock and the block height.
  widget.block_height_numbers_font_style = widget.clock.numbers_font_style;
  widget.pool_style = by_name(w, "pool_style", kPoolStyles);
  return widget;
}

SceneRecord scene_of(const json& s) {
  SceneRecord scene;
  scene.id = s.at("id").get<std::string>();
  scene.enabled = s.value("enabled", true);
  // Set only when given, so the record otherwise keeps its own default duration.
  if (s.contains("cycle_duration_ms")) scene.cycle_duration = std::chrono::milliseconds(s["cycle_duration_ms"]);
  for (const json& w : s.value("widgets", json::array())) scene.widgets.push_back(widget_of(w));
  return scene;
}

}  // namespace

// Reads the text as wall time in the named zone, finds that instant and converts it back to the
// zone's local time. For 2025-03-05T19:05:09 in Europe/Prague, one hour ahead of UTC in March, the
// instant is 18:05:09 UTC and the result shows 19:05:09 again. The whole text must match, so a
// date alone throws.
time::LocalDateTime parse_local_time(const std::string& text, const std::string& zone_name) {
  auto zone = time::Timezone::from_name(zone_name);
  if (!zone) throw SceneStepError("unknown time zone \"" + zone_name + "\"");
  std::chrono::system_clock::time_point instant;
  if (!cctz::parse("%Y-%m-%dT%H:%M:%S", text, zone->zone(), &instant)) {
    throw SceneStepError("time \"" + text + "\" is not YYYY-MM-DDTHH:MM:SS");
  }
  return zone->local_time_at(instant);
}

// Returns true once a step has been applied. A bad value throws before the display is called, so
// such a step changes nothing.
bool apply_scene_step(const DisplayController& display, const json& step) {
  const std::string method = step.at("method").get<std::string>();
  if (method == "set_scenes") {
    std::vector<SceneRecord> scenes;
    for (const json& s : step.at("scenes")) scenes.push_back(scene_of(s));
    display.set_scenes(std::move(scenes));
  } else if (method == "set_scene_cycling") {
    config::SceneCycling cycling;
    cycling.automatic_cycling_enabled = step.value("automatic", true);
    cycling.automatic_cycling_default_duration = config::Duration::from_seconds(step.value("seconds", 30u));
    cycling.transition =
        step.value("fade", false) ? config::SceneCyclingTransition::Fade : config::SceneCyclingTransition::Slide;
    display.set_scene_cycling(cycling);
  } else if (method == "update_clock_widget") {
    const std::string zone = step.value("zone", std::string("Etc/GMT"));
    display.update_clock_widget(step.at("scene").get<std::string>(), step.at("widget").get<std::string>(),
                                parse_local_time(step.at("time").get<std::string>(), zone), zone,
                                step.value("is_24_hour", true));
  } else if (method == "update_ticker_widget") {
    BtcHistoryData history;
    // Without "prices" the history's price member stays untouched; an empty list sets it to an
    // empty series. The two let a script show different states.
    if (step.contains("prices")) {
      std::vector<PricePoint> points;
      for (const json& price : step["prices"]) points.push_back(PricePoint{"", price.get<double>()});
      history.price = std::move(points);
    }
    display.update_ticker_widget(step.at("scene").get<std::string>(), step.at("widget").get<std::string>(),
                                 std::move(history));
  } else if (method == "set_block_height") {
    BlockheightData data;
    // Height and timestamp are independent, so a step can give one, both or neither.
    if (step.contains("height")) data.height = step["height"].get<std::uint32_t>();
    if (step.contains("timestamp")) data.timestamp = step["timestamp"].get<std::string>();
    auto zone = time::Timezone::from_name(step.value("zone", std::string("Etc/GMT")));
    if (!zone) throw SceneStepError("unknown time zone");
    display.set_block_height(std::move(data), *zone, step.value("is_24_hour", true),
                             std::string(date_pattern_for(step.value("date_format", std::uint8_t{0}))),
                             separators_for(step.value("number_format", std::uint8_t{1})));
  } else if (method == "set_next_alarm") {
    // No "time" means no next alarm, and the zone is then not looked at.
    display.set_next_alarm(step.contains("time") ? std::optional(parse_local_time(step["time"].get<std::string>(),
                                                                             step.value("zone", std::string("Etc/GMT"))))
                                                 : std::nullopt);
  } else {
    // Its result is returned as it is, so false tells the caller that the method was not
    // recognised here or there.
    return apply_widget_step(display, step);
  }
  return true;
}

}  // namespace dalk::display
