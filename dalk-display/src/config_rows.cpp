// The configuration's scenes and widgets as display records, and the
// controller's entry points that take configuration records.
#include "dalk/config/config.hpp"
#include "dalk/config/scene.hpp"
#include "dalk/display/display_controller.hpp"
#include "dalk/display/records.hpp"

#include "bridge.hpp"

#include <limits>
#include <type_traits>

namespace dalk::display {

namespace {
// Records carry enum choices as plain bytes, so an enumerator above 255 would lose its high bits
// here.
template <typename E>
std::uint8_t byte(E value) {
  return static_cast<std::uint8_t>(value);
}
}  // namespace

// Parts below a millisecond are dropped: 1 second and 500,999,999 nanoseconds give 1500. Durations
// too long for the result become the largest value instead of overflowing.
std::chrono::milliseconds to_milliseconds(const config::Duration& duration) {
  // The extra second taken off leaves room for the nanosecond part, which adds at most 999
  // milliseconds while nanos stays below one billion.
  constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  if (duration.seconds > kMaxSeconds) return std::chrono::milliseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(duration.seconds) * 1000 + duration.nanos / 1'000'000);
}

WidgetRecord widget_row_from_config(const config::Widget& widget) {
  WidgetRecord record;
  record.id = widget.id;
  record.row = widget.row;
  record.col = widget.col;
  record.size = byte(widget.size);
  // The kind code is the position of the alternative in the config variant, so reordering or
  // inserting alternatives there changes the codes that readers of the record see.
  record.kind = static_cast<std::uint8_t>(widget.kind.index());
  // Copies the settings that belong to the widget's own kind. A kind without a branch here adds
  // nothing, and the fields of other kinds keep the record's defaults.
  std::visit(
      [&](const auto& kind) {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, config::ClockWidget>) {
          record.clock = ClockSettings{byte(kind.clock_style), byte(kind.numbers_font_style), kind.show_date,
                                       kind.show_seconds, kind.show_timezone};
        } else if constexpr (std::is_same_v<Kind, config::TickerBtcWidget>) {
          record.ticker_time_frame = byte(kind.time_frame);
        } else if constexpr (std::is_same_v<Kind, config::BlockHeightWidget>) {
          record.block_height_show_timestamp = kind.show_timestamp;
          record.block_height_numbers_font_style = byte(kind.numbers_font_style);
        } else if constexpr (std::is_same_v<Kind, config::OrvanePoolWidget>) {
          record.pool_style = byte(kind.pool_style);
          record.pool_chart_frame = byte(kind.chart_frame);
        }
      },
      widget.kind);
  return record;
}

SceneRecord scene_row_from_config(const config::Scene& scene) {
  SceneRecord record;
  record.id = scene.id;
  record.enabled = scene.enabled;
  // Without a duration of its own the scene leaves the record's field as it was initialised.
  if (scene.cycle_duration) record.cycle_duration = to_milliseconds(*scene.cycle_duration);
  // Rows follow the iteration order of the map, and each takes its id from the widget itself, not
  // from the map key.
  for (const auto& [id, widget] : scene.widgets) record.widgets.push_back(widget_row_from_config(widget));
  return record;
}

void DisplayController::set_scenes(const config::OrderedMap<config::Scene>& scenes) const {
  // The converted list replaces the whole scene model through the record overload, in the order of
  // the configuration map.
  std::vector<SceneRecord> records;
  for (const auto& [id, scene] : scenes) records.push_back(scene_row_from_config(scene));
  set_scenes(std::move(records));
}

void DisplayController::add_scene(const config::Scene& scene) const { add_scene(scene_row_from_config(scene)); }

void DisplayController::insert_scene(std::uint32_t index, const config::Scene& scene) const {
  insert_scene(index, scene_row_from_config(scene));
}

void DisplayController::update_scene(std::string scene_id, bool enabled,
                                     const std::optional<config::Duration>& cycle_duration) const {
  // A missing duration travels as -1 and is written to the row as such, so it overwrites an
  // earlier duration rather than leaving it in place.
  const std::int64_t ms = cycle_duration ? to_milliseconds(*cycle_duration).count() : -1;
  // The closure owns its copies and holds no reference to the caller's arguments. It edits only
  // two fields of the existing row, whereas add_scene builds a new row and drops the scene's
  // pictures.
  detail::post_guarded(ui_, [scene_id = std::move(scene_id), enabled, ms](ui::MainWindow& w) {
    auto* scenes = ui::downcast_index_map_model<ui::SceneId, ui::Scene>(w.get_scenes());
    if (scenes == nullptr) return;
    scenes->update(ui::SceneId{QString::fromStdString(scene_id)}, [&](ui::Scene& scene) {
      scene.enabled = enabled;
      scene.cycle_duration = ms;
    });
  });
}

void DisplayController::add_widget(std::string scene_id, const config::Widget& widget) const {
  add_widget(std::move(scene_id), widget_row_from_config(widget));
}

// The record overload replaces the complete row, so `widget` must carry all its settings and not
// only the changed ones.
void DisplayController::update_widget(std::string scene_id, const config::Widget& widget) const {
  update_widget(std::move(scene_id), widget_row_from_config(widget));
}

void DisplayController::set_scene_cycling(const config::SceneCycling& cycling) const {
  const bool enabled = cycling.automatic_cycling_enabled;
  // The configuration is reduced to plain values before posting, so the closure does not depend on
  // `cycling`. Any transition other than Fade arrives as false.
  const qint64 ms = to_milliseconds(cycling.automatic_cycling_default_duration).count();
  const bool fade = cycling.transition == config::SceneCyclingTransition::Fade;
  detail::post_guarded(ui_, [enabled, ms, fade](ui::MainWindow& w) {
    auto* state = w.globals().scene_cycling_state;
    state->set_automatic_cycling_enabled(enabled);
    state->set_cycle_duration(ms);
    state->set_fade_transition(fade);
  });
}

}  // namespace dalk::display
