#pragma once
// What the device's features show on the screen, and the channels of its
// buttons: the one seam between async tasks and the UI. The display
// controller is the implementation; tests put a recording one in its place.
// Qt-free.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "dalk/display/data.hpp"
#include "dalk/display/format.hpp"
#include "dalk/display/pool_data.hpp"
#include "dalk/display/records.hpp"
#include "dalk/display/remote_content.hpp"
#include "dalk/display/screen_state.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::config {
struct Scene;
struct Widget;
struct SceneCycling;
struct Duration;
template <typename V>
class OrderedMap;
}  // namespace dalk::config

namespace dalk::display {

// The empty message of the restart and night-mode toggle channels.
using EmptyMessage = std::monostate;

// Every method only hands the change to the UI and returns at once.
class Screen {
 public:
  virtual ~Screen() = default;

  // On-screen commands: each call opens an unbounded channel, installs the
  // handlers of its buttons on the UI thread (replacing, and closing, the
  // previous ones) and returns the receiver. A press logs the click at debug
  // level and sends without waiting; a receiver that is gone only discards.
  // When the post fails the receiver reports the end of its channel at once.
  virtual mpsc::Receiver<AlarmUiEvent> alarm_events() const = 0;
  virtual mpsc::Receiver<AdjustEvent> brightness_events() const = 0;
  virtual mpsc::Receiver<AdjustEvent> sound_volume_events() const = 0;
  virtual mpsc::Receiver<EmptyMessage> restart_events() const = 0;
  virtual mpsc::Receiver<EmptyMessage> night_mode_toggle_events() const = 0;

  // Scene and widget rows, from the configuration's records.
  virtual void set_scenes(const config::OrderedMap<config::Scene>& scenes) const = 0;
  virtual void add_scene(const config::Scene& scene) const = 0;
  virtual void insert_scene(std::uint32_t index, const config::Scene& scene) const = 0;
  virtual void update_scene(std::string scene_id, bool enabled,
                            const std::optional<config::Duration>& cycle_duration) const = 0;
  virtual void add_widget(std::string scene_id, const config::Widget& widget) const = 0;
  virtual void update_widget(std::string scene_id, const config::Widget& widget) const = 0;
  virtual void set_scene_cycling(const config::SceneCycling& cycling) const = 0;

  // The same from records already converted.
  virtual void set_scenes(std::vector<SceneRecord> scenes) const = 0;
  virtual void reset_scene_index() const = 0;
  virtual void set_preview_scene(std::optional<std::string> scene_id) const = 0;
  virtual void add_scene(SceneRecord scene) const = 0;
  virtual void insert_scene(std::uint32_t index, SceneRecord scene) const = 0;
  virtual void move_scene(std::uint32_t from, std::uint32_t to) const = 0;
  virtual void remove_scene(std::string scene_id) const = 0;
  virtual void add_widget(std::string scene_id, WidgetRecord widget) const = 0;
  virtual void update_widget(std::string scene_id, WidgetRecord widget) const = 0;
  virtual void remove_widget(std::string scene_id, std::string widget_id) const = 0;

  // Time.
  virtual void set_current_time(time::LocalDateTime time, std::string time_zone, bool is_24_hour) const = 0;
  virtual void update_clock_widget(std::string scene_id, std::string widget_id, time::LocalDateTime time,
                                   std::string time_zone, bool is_24_hour) const = 0;

  // Screens and status.
  virtual void set_night_mode(bool active) const = 0;
  virtual void set_btc_price(BitcoinData data, Separators number_format) const = 0;
  template <typename NumberFormat>
  void set_btc_price(BitcoinData data, NumberFormat number_format) const {
    set_btc_price(std::move(data), separators_for(number_format));
  }
  virtual void set_block_height(BlockheightData data, time::Timezone zone, bool is_24_hour, std::string date_pattern,
                                Separators number_format) const = 0;
  template <typename DateFormat, typename NumberFormat>
  void set_block_height(BlockheightData data, time::Timezone zone, bool is_24_hour, DateFormat date_format,
                        NumberFormat number_format) const {
    set_block_height(std::move(data), std::move(zone), is_24_hour, std::string(date_pattern_for(date_format)),
                     separators_for(number_format));
  }
  virtual void set_download_progress(float downloaded_mb, float total_mb) const = 0;
  virtual void set_ready(bool ready) const = 0;
  virtual void set_alarm_screen_visible(bool visible) const = 0;
  virtual void set_setup_state(SetupState state) const = 0;
  virtual void set_connection_state(ConnectionState state) const = 0;
  virtual void set_upgrade_state(UpgradeState state) const = 0;
  virtual void set_wifi_ssid(std::string ssid) const = 0;
  virtual void set_wifi_signal(std::uint8_t level) const = 0;
  // The address in its standard text form (dotted decimal for IPv4).
  virtual void set_device_address(std::optional<std::string> address) const = 0;
  virtual void set_ringing_alarm(std::string label, bool snooze_available) const = 0;
  virtual void set_brightness(std::uint8_t percent) const = 0;
  virtual void set_sound_volume(std::uint8_t percent) const = 0;
  virtual void set_night_mode_status(bool active, std::string until_text) const = 0;
  virtual void set_next_alarm(std::optional<time::LocalDateTime> next_alarm) const = 0;
  virtual void set_offline(bool offline) const = 0;

  // Ticker, statistics, blockchain data, remote and pool widgets: figures
  // become texts in the user's number format and charts at the widget's
  // pixel size, on the UI thread. Ids that are not present change nothing.
  // A pool record that could not be fetched comes as none and shows as no
  // data ("--", a blank chart), as the other widgets show a failed fetch.
  virtual void update_ticker_widget(std::string scene_id, std::string widget_id, BtcHistoryData history) const = 0;
  virtual void set_difficulty_stats(DifficultyData data, Separators number_format) const = 0;
  virtual void set_hashrate_stats(HashrateData data, Separators number_format) const = 0;
  virtual void update_blockchain_price_history(std::string scene_id, std::string widget_id,
                                               BtcHistoryData history) const = 0;
  // Draws the hashrate series and its change.
  virtual void update_blockchain_difficulty(std::string scene_id, std::string widget_id, DiffHashrateData history,
                                            Separators number_format) const = 0;
  // Draws the difficulty series.
  virtual void update_blockchain_hashrate(std::string scene_id, std::string widget_id,
                                          DiffHashrateData history) const = 0;
  virtual void update_blockchain_blocks(std::string scene_id, std::string widget_id,
                                        std::vector<BlockheightData> blocks) const = 0;
  virtual void update_remote_image_widget(std::string scene_id, std::string widget_id,
                                          RemoteContentState content) const = 0;
  virtual void update_remote_widget(std::string scene_id, std::string widget_id, RemoteContentState content) const = 0;
  virtual void update_pool_widget_settings(std::string scene_id, std::string widget_id,
                                           std::string account_name) const = 0;
  virtual void update_pool_hashrate(std::string scene_id, std::string widget_id, Separators number_format,
                                    std::optional<CurrentUserHashrate> hashrate) const = 0;
  virtual void update_pool_rewards(std::string scene_id, std::string widget_id, Separators number_format,
                                   std::optional<LatestUserRewards> rewards) const = 0;
  virtual void update_pool_hashrate_history(std::string scene_id, std::string widget_id, time::Timezone zone,
                                            bool is_24_hour, std::uint8_t date_format,
                                            std::optional<UserHashrateHistory> history,
                                            Separators number_format) const = 0;
  virtual void update_pool_workers(std::string scene_id, std::string widget_id,
                                   std::optional<CurrentUserWorkerStats> stats, Separators number_format) const = 0;
  virtual void update_pool_worker_history(std::string scene_id, std::string widget_id,
                                          std::optional<UserWorkerHistory> history,
                                          Separators number_format) const = 0;
  virtual void update_pool_financials(std::string scene_id, std::string widget_id,
                                      std::optional<UserFinancials> financials,
                                      std::optional<RecentUserPayouts> payouts, Separators number_format) const = 0;
  virtual void update_pool_payouts(std::string scene_id, std::string widget_id,
                                   std::optional<RecentUserPayouts> payouts) const = 0;

  // The same with the configuration's number and date format enums.
  template <typename NumberFormat>
  void set_difficulty_stats(DifficultyData data, NumberFormat number_format) const {
    set_difficulty_stats(std::move(data), separators_for(number_format));
  }
  template <typename NumberFormat>
  void set_hashrate_stats(HashrateData data, NumberFormat number_format) const {
    set_hashrate_stats(std::move(data), separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_blockchain_difficulty(std::string scene_id, std::string widget_id, DiffHashrateData history,
                                    NumberFormat number_format) const {
    update_blockchain_difficulty(std::move(scene_id), std::move(widget_id), std::move(history),
                                 separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_pool_hashrate(std::string scene_id, std::string widget_id, NumberFormat number_format,
                            std::optional<CurrentUserHashrate> hashrate) const {
    update_pool_hashrate(std::move(scene_id), std::move(widget_id), separators_for(number_format), hashrate);
  }
  template <typename NumberFormat>
  void update_pool_rewards(std::string scene_id, std::string widget_id, NumberFormat number_format,
                           std::optional<LatestUserRewards> rewards) const {
    update_pool_rewards(std::move(scene_id), std::move(widget_id), separators_for(number_format), rewards);
  }
  template <typename DateFormat, typename NumberFormat>
  requires std::is_enum_v<DateFormat>
  void update_pool_hashrate_history(std::string scene_id, std::string widget_id, time::Timezone zone, bool is_24_hour,
                                    DateFormat date_format, std::optional<UserHashrateHistory> history,
                                    NumberFormat number_format) const {
    update_pool_hashrate_history(std::move(scene_id), std::move(widget_id), std::move(zone), is_24_hour,
                                 static_cast<std::uint8_t>(date_format), std::move(history),
                                 separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_pool_workers(std::string scene_id, std::string widget_id, std::optional<CurrentUserWorkerStats> stats,
                           NumberFormat number_format) const {
    update_pool_workers(std::move(scene_id), std::move(widget_id), stats, separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_pool_worker_history(std::string scene_id, std::string widget_id,
                                  std::optional<UserWorkerHistory> history, NumberFormat number_format) const {
    update_pool_worker_history(std::move(scene_id), std::move(widget_id), std::move(history),
                               separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_pool_financials(std::string scene_id, std::string widget_id, std::optional<UserFinancials> financials,
                              std::optional<RecentUserPayouts> payouts, NumberFormat number_format) const {
    update_pool_financials(std::move(scene_id), std::move(widget_id), std::move(financials), std::move(payouts),
                           separators_for(number_format));
  }
};

}  // namespace dalk::display
