/*
 * Copies configured scene and widget records into the row types the UI shows. A scene row is built
 * from the bottom up: each widget record becomes a row, the rows fill a new model, and the scene
 * holds that model through a shared pointer. Record order is kept.
 */
#include "rows.hpp"

#include <QQmlEngine>

namespace dalk::display {

// -1 stands for no configured duration, which keeps it distinct from a duration of 0 ms.
std::int64_t cycle_duration_ms(const std::optional<std::chrono::milliseconds>& duration) {
  return duration ? duration->count() : -1;
}

// Only the settings group that matches the kind is copied; the other groups keep the defaults of a
// new ui::Widget.
ui::Widget widget_row(const WidgetRecord& record) {
  ui::Widget row;
  row.id = QString::fromStdString(record.id);
  row.row = record.row;
  row.col = record.col;
  row.size = record.size;
  row.kind = record.kind;
  switch (record.kind) {
    case 0:  // clock
      row.clock.clock_style = record.clock.clock_style;
      row.clock.numbers_font_style = record.clock.numbers_font_style;
      row.clock.show_date = record.clock.show_date;
      row.clock.show_seconds = record.clock.show_seconds;
      row.clock.show_timezone = record.clock.show_timezone;
      break;
    case 1:  // ticker_btc
      row.ticker_btc.time_frame = record.ticker_time_frame;
      break;
    case 2:  // block_height
      row.block_height.show_timestamp = record.block_height_show_timestamp;
      row.block_height.numbers_font_style = record.block_height_numbers_font_style;
      break;
    case 3:  // orvane_pool
      row.pool.pool_style = record.pool_style;
      row.pool.chart_frame = record.pool_chart_frame;
      break;
    default:  // remote_image, blockchain_data, remote_widget: nothing configured shows
      break;
  }
  return row;
}

ui::Scene scene_row(const SceneRecord& record) {
  std::vector<ui::WidgetModel::Entry> widgets;
  widgets.reserve(record.widgets.size());
  for (const WidgetRecord& w : record.widgets) {
    // The entry's key and the row's own id come from the same record id, so they must change
    // together.
    widgets.emplace_back(ui::WidgetId{QString::fromStdString(w.id)}, widget_row(w));
  }
  ui::Scene scene;
  scene.cycle_duration = cycle_duration_ms(record.cycle_duration);
  scene.enabled = record.enabled;
  scene.id = QString::fromStdString(record.id);
  scene.widgets = std::make_shared<ui::WidgetModel>(std::move(widgets));
  // The shared pointer deletes the model. Without this call the QML engine could take ownership of
  // a parentless object handed to it and delete it a second time.
  QQmlEngine::setObjectOwnership(scene.widgets.get(), QQmlEngine::CppOwnership);
  return scene;
}

}  // namespace dalk::display
