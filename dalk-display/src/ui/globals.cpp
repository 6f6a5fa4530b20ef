/*
 * Supplies chart sizes for the widget sizes and creates the set of shared state objects. The
 * constructor passes the same owner to each of them, and all() lists them in one array, which
 * find() searches by type.
 */
#include "dalk/display/ui/globals.hpp"

namespace dalk::display::ui {

// Sizes without a chart here, and numbers outside the enum, give 0 by 0.
QSize BlockchainChartSize::chart_size_for(int size) {
  switch (static_cast<WidgetSize>(size)) {
    case WidgetSize::Large: return {605, 70};
    case WidgetSize::Full: return {375, 95};
    default: return {0, 0};
  }
}

// Small and medium widgets have room only for the big chart; without it they get 0 by 0. A number
// outside the enum falls through to the last return.
QSize PoolChartSize::chart_size_for(int size, bool big_chart) {
  switch (static_cast<WidgetSize>(size)) {
    case WidgetSize::Small: return big_chart ? QSize(306, 132) : QSize(0, 0);
    case WidgetSize::Medium: return big_chart ? QSize(488, 160) : QSize(0, 0);
    case WidgetSize::Large: return big_chart ? QSize(488, 345) : QSize(608, 121);
    case WidgetSize::Full: return big_chart ? QSize(1054, 370) : QSize(927, 214);
  }
  return {0, 0};
}

Globals::Globals(QObject* owner)
    : alarm_screen_state(new AlarmScreenState(owner)),
      widget_geometry(new WidgetGeometry(owner)),
      btc_price_info(new BtcPriceInfo(owner)),
      block_height_info(new BlockHeightInfo(owner)),
      blockchain_chart_size(new BlockchainChartSize(owner)),
      brightness_control(new BrightnessControl(owner)),
      device_address(new DeviceAddress(owner)),
      difficulty_info(new DifficultyInfo(owner)),
      hashrate_info(new HashrateInfo(owner)),
      night_mode_control(new NightModeControl(owner)),
      color_palette(new ColorPalette(owner)),
      pool_chart_size(new PoolChartSize(owner)),
      scene_cycling_state(new SceneCyclingState(owner)),
      screen_state(new ScreenState(owner)),
      volume_control(new VolumeControl(owner)),
      connectivity_state(new ConnectivityState(owner)),
      download_progress_state(new DownloadProgressState(owner)),
      wifi_info(new WifiInfo(owner)) {}

// The array's length must follow the list: a missing entry would leave a null pointer at the end,
// which find() would dereference.
std::array<QObject*, 18> Globals::all() const {
  return {alarm_screen_state,    widget_geometry,    btc_price_info,      block_height_info,
          blockchain_chart_size, brightness_control, device_address,      difficulty_info,
          hashrate_info,         night_mode_control, color_palette,       pool_chart_size,
          scene_cycling_state,   screen_state,       volume_control,      connectivity_state,
          download_progress_state, wifi_info};
}

// Compares the addresses of the meta-objects, so only the exact class matches, not a base class.
// Returns null when there is none.
QObject* Globals::find(const QMetaObject& type) const {
  for (QObject* g : all()) {
    if (g->metaObject() == &type) return g;
  }
  return nullptr;
}

}  // namespace dalk::display::ui
