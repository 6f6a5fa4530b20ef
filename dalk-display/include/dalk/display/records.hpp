#pragma once
// The configured values the display's rows are built from: a scene with its
// widgets and each widget's one-byte settings. Plain values, made on any
// thread and moved into the UI thread, where they become UI rows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dalk::config {
struct Widget;
struct Scene;
struct Duration;
}  // namespace dalk::config

namespace dalk::display {

struct ClockSettings {
  std::uint8_t clock_style = 0;  // analog_round, analog_rect, digital
  std::uint8_t numbers_font_style = 0;
  bool show_date = false;
  bool show_seconds = false;
  bool show_timezone = false;
};

struct WidgetRecord {
  std::string id;
  std::uint8_t row = 0;
  std::uint8_t col = 0;
  std::uint8_t size = 0;  // small, medium, large, full
  std::uint8_t kind = 0;  // clock, ticker_btc, block_height, orvane_pool, remote_image, blockchain_data, remote_widget
  // The settings of `kind`; the others stay at their defaults.
  ClockSettings clock;
  std::uint8_t ticker_time_frame = 0;
  bool block_height_show_timestamp = false;
  std::uint8_t block_height_numbers_font_style = 0;
  std::uint8_t pool_style = 0;
  std::uint8_t pool_chart_frame = 0;
};

struct SceneRecord {
  std::string id;
  bool enabled = false;
  // The scene's own cycle duration; none when it has none.
  std::optional<std::chrono::milliseconds> cycle_duration;
  std::vector<WidgetRecord> widgets;
};

// -1 without a duration.
std::int64_t cycle_duration_ms(const std::optional<std::chrono::milliseconds>& duration);

// From the configuration's records: ids, grid cell, size, kind and the
// kind's one-byte settings (texts, URLs and zones are not carried).
WidgetRecord widget_row_from_config(const config::Widget& widget);
SceneRecord scene_row_from_config(const config::Scene& scene);
// Whole milliseconds, rounded down (saturating for absurd lengths).
std::chrono::milliseconds to_milliseconds(const config::Duration& duration);

}  // namespace dalk::display
