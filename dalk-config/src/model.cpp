// Constructors, setters, validation and the default document.

#include <fmt/format.h>

#include "dalk/config/config.hpp"
#include "dalk/config/ids.hpp"

namespace dalk::config {

// The fresh id keeps two widgets made from the same arguments apart as map keys. Position and size
// are taken unchecked; Config::validate judges them later.
Widget Widget::create(WidgetKind kind, std::uint8_t row, std::uint8_t col, WidgetSize size) {
  return Widget{new_id(), row, col, size, std::move(kind)};
}

Scene Scene::new_fullscreen(WidgetKind kind) {
  Scene scene{new_id(), true, std::nullopt, SceneKind::Fullscreen, {}};
  Widget widget = Widget::create(std::move(kind), 0, 0, WidgetSize::Full);
  // The key is copied out first, because the next line moves the widget and its id string with it.
  std::string id = widget.id;
  scene.widgets.insert_or_assign(std::move(id), std::move(widget));
  return scene;
}

// Valid while still empty, as both loops of validate_combined then have nothing to visit. A
// fullscreen scene needs its widget from the start.
Scene Scene::new_combined() { return Scene{new_id(), true, std::nullopt, SceneKind::Combined, {}}; }

Account Account::create(std::string name, Authentication authentication) {
  return Account{new_id(), AccountType::OrvanePool, std::move(name), std::move(authentication),
                 UtcDateTime::now()};
}

// ---------------------------------------------------------------- setters

namespace {
// Creates the section on first use, so that a setter can write one field without testing for the
// section first. The reference points into the optional held by c.
LocalizationConfig& localization_of(Config& c) {
  if (!c.localization) c.localization.emplace();
  return *c.localization;
}
NightModeConfigData& night_mode_of(Config& c) {
  if (!c.night_mode) c.night_mode.emplace();
  return *c.night_mode;
}
}  // namespace

void Config::set_time_system(TimeFormat v) { localization_of(*this).time_system = v; }
void Config::set_number_format(NumberFormat v) { localization_of(*this).number_format = v; }
void Config::set_date_format(DateFormat v) { localization_of(*this).date_format = v; }
void Config::set_first_day_of_week(Weekday v) { localization_of(*this).first_day_of_week = v; }
void Config::set_temperature_unit(TemperatureUnit v) { localization_of(*this).temperature_unit = v; }
void Config::set_show_seconds_in_status_bar(bool v) { localization_of(*this).show_seconds_in_status_bar = v; }
void Config::set_night_mode_enabled(bool v) { night_mode_of(*this).enabled = v; }
void Config::set_night_mode_brightness(std::uint8_t pct) { night_mode_of(*this).brightness_pct = pct; }
void Config::set_night_mode_volume(std::uint8_t pct) { night_mode_of(*this).sound_volume_pct = pct; }
void Config::set_night_mode_interval(TimeOfDay from, TimeOfDay to) {
  auto& night = night_mode_of(*this);
  night.from = from;
  night.to = to;
}

// ------------------------------------------------------------- validation

namespace {

constexpr unsigned kGridRows = 2;
constexpr unsigned kGridCols = 4;

struct Footprint {
  unsigned rows;
  unsigned cols;
};

// Cells covered, as rows by columns. The zero result is reached only by a value outside the four
// cases.
Footprint footprint(WidgetSize size) {
  switch (size) {
    case WidgetSize::Small: return {1, 1};
    case WidgetSize::Medium: return {1, 2};
    case WidgetSize::Large: return {2, 2};
    case WidgetSize::Full: return {2, 4};
  }
  return {0, 0};
}

// Two rectangles meet when each starts before the other ends, on both axes. The comparisons are
// strict, so neighbours may touch: a medium widget at row 0, col 0 ends at col 2, and a large one
// at row 0, col 2 fails the test 2 < 2.
bool overlap(const Widget& a, const Widget& b) {
  const Footprint fa = footprint(a.size);
  const Footprint fb = footprint(b.size);
  // Sums in unsigned int: no wrap-around for 8-bit positions.
  return b.row < a.row + fa.rows && b.col < a.col + fa.cols && a.col < b.col + fb.cols &&
         a.row < b.row + fb.rows;
}

Status validate_combined(const Scene& scene) {
  for (const auto& [id, w] : scene.widgets) {
    // Refused before the bounds test, which a full widget at row 0, col 0 would pass.
    if (w.size == WidgetSize::Full) {
      return fail(fmt::format(
          "Combined scene `{}` has widget `{}` with incorrect size (expected `small`, `medium` or `large`)",
          scene.id, w.id));
    }
    const Footprint f = footprint(w.size);
    // A medium widget at col 2 just fits, as 2 + 2 = 4; at col 3 it would need 5 columns and is
    // refused.
    if (w.row + f.rows > kGridRows || w.col + f.cols > kGridCols) {
      return fail(fmt::format("Combined scene `{}` has widget `{}` which is out of bounds (position + size)",
                              scene.id, w.id));
    }
  }
  for (auto a = scene.widgets.begin(); a != scene.widgets.end(); ++a) {
    // Starting after a compares each pair once and no widget with itself.
    for (auto b = std::next(a); b != scene.widgets.end(); ++b) {
      if (overlap(a->second, b->second)) {
        return fail(fmt::format("Combined scene `{}` has widget `{}` which overlaps with widget `{}`", scene.id,
                                a->second.id, b->second.id));
      }
    }
  }
  return {};
}

Status validate_fullscreen(const Scene& scene) {
  // This test must come first: the code below reads the first widget, and an empty map has none.
  if (scene.widgets.size() != 1) {
    return fail(fmt::format("Fullscreen scene `{}` does not have exactly one widget", scene.id));
  }
  const Widget& w = scene.widgets.begin()->second;
  if (w.row != 0 || w.col != 0) {
    return fail(fmt::format("Fullscreen scene `{}` has widget `{}` with incorrect position (expected row=0, col=0)",
                            scene.id, w.id));
  }
  if (w.size != WidgetSize::Full) {
    return fail(fmt::format("Fullscreen scene `{}` has widget `{}` with incorrect size (expected `full`)", scene.id,
                            w.id));
  }
  return {};
}

}  // namespace

Status Config::validate() const {
  for (const auto& [id, scene] : scenes) {
    // Only whole seconds count here, so 500ms is refused just like zero. A scene with no duration
    // set passes.
    if (scene.cycle_duration && scene.cycle_duration->seconds == 0) {
      return fail(fmt::format("Duration for scene `{}` is too short", scene.id));
    }
    Status s = scene.kind == SceneKind::Combined ? validate_combined(scene) : validate_fullscreen(scene);
    if (!s) return s;
  }
  return {};
}

// ------------------------------------------------------------ the default

Config Config::default_config() {
  auto clock = [](ClockStyle style) {
    return ClockWidget{style, FontStyle::Medium, true, true, true, std::nullopt};
  };
  const TickerBtcWidget ticker{TimeFrame::Day1};
  Config config;
  auto add = [&](Scene scene) {
    std::string id = scene.id;
    config.scenes.insert_or_assign(std::move(id), std::move(scene));
  };
  add(Scene::new_fullscreen(clock(ClockStyle::Digital)));
  add(Scene::new_fullscreen(ticker));
  Scene combined = Scene::new_combined();
  // The three widgets fill the grid exactly: the clock takes row 0, cols 0 and 1, the block height
  // row 1, cols 0 and 1, and the ticker both rows of cols 2 and 3. The loop copies each widget,
  // because the elements of an initializer list are const and could not be moved into the map.
  for (Widget w : {Widget::create(clock(ClockStyle::AnalogRect), 0, 0, WidgetSize::Medium),
                   Widget::create(BlockHeightWidget{true, FontStyle::Bold}, 1, 0, WidgetSize::Medium),
                   Widget::create(ticker, 0, 2, WidgetSize::Large)}) {
    std::string id = w.id;
    combined.widgets.insert_or_assign(std::move(id), std::move(w));
  }
  add(std::move(combined));
  return config;
}

}  // namespace dalk::config
