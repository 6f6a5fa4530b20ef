#pragma once
// The only way from async tasks into the UI. Every method packs its
// arguments into a closure and posts it to the UI thread's event loop; the
// closure runs there in posting order, at most once, and only while the
// window still exists on the thread that created it. Methods never block and
// never wait for the UI; a failed post is logged at debug level and the
// change is lost. Qt-free: async code includes only this.

#include "dalk/display/data.hpp"
#include "dalk/display/format.hpp"
#include "dalk/display/pool_data.hpp"
#include "dalk/display/records.hpp"
#include "dalk/display/remote_content.hpp"
#include "dalk/display/screen_state.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace dalk::config {
struct Scene;
struct Widget;
struct SceneCycling;
struct Duration;
template <typename V>
class OrderedMap;
}  // namespace dalk::config

namespace dalk::display {

namespace ui {
class MainWindow;
class FrameSink;
}  // namespace ui

enum class PostError { EventLoopTerminated, NoEventLoopProxy };
// "event loop terminated", "no event-loop proxy installed".
std::string_view to_string(PostError error);

// Hands a closure to the UI thread; callable from any thread.
tl::expected<void, PostError> post_to_ui(std::function<void()> closure);

// Signalled (notify_waiters) by the window's close request: wakes the tasks
// waiting at that moment, keeps nothing for later ones.
using CloseNotifier = dalk::Notify;

// The empty message of the restart and night-mode toggle channels.
using EmptyMessage = std::monostate;

namespace detail {
struct WindowRef;  // UI thread id + weak window handle
}

// Made once on the UI thread, sent to the async side, copied freely. Holds
// the window weakly.
struct UiHandle {
  std::shared_ptr<const detail::WindowRef> window;
  std::shared_ptr<CloseNotifier> close_notifier;
};

struct CreatedWindow {
  UiHandle handle;
  std::shared_ptr<ui::MainWindow> window;  // strong; stays on the UI thread
};

// UI thread, after the platform is installed: builds the window at
// width x height physical pixels, drawing into `sink`, with its close
// handler and widget-geometry handlers installed.
Result<CreatedWindow> create_main_window(std::uint32_t width, std::uint32_t height, ui::FrameSink& sink);
// UI thread: runs the event loop; the strong window is released before it
// returns.
Status run_main_window(std::shared_ptr<ui::MainWindow> window);

class DisplayController {
 public:
  explicit DisplayController(UiHandle ui) : ui_(std::move(ui)) {}

  const UiHandle& ui() const { return ui_; }

  // On-screen commands: each call opens an unbounded channel, installs the
  // handlers of its buttons on the UI thread (replacing, and closing, the
  // previous ones) and returns the receiver. A press logs the click at debug
  // level and sends without waiting; a receiver that is gone only discards.
  // When the post fails the receiver reports the end of its channel at once.
  mpsc::Receiver<AlarmUiEvent> alarm_events() const;
  mpsc::Receiver<AdjustEvent> brightness_events() const;
  mpsc::Receiver<AdjustEvent> sound_volume_events() const;
  mpsc::Receiver<EmptyMessage> restart_events() const;
  mpsc::Receiver<EmptyMessage> night_mode_toggle_events() const;

  // Scene and widget rows, from the configuration's records.
  void set_scenes(const config::OrderedMap<config::Scene>& scenes) const;
  void add_scene(const config::Scene& scene) const;
  void insert_scene(std::uint32_t index, const config::Scene& scene) const;
  void update_scene(std::string scene_id, bool enabled, const std::optional<config::Duration>& cycle_duration) const;
  void add_widget(std::string scene_id, const config::Widget& widget) const;
  void update_widget(std::string scene_id, const config::Widget& widget) const;
  void set_scene_cycling(const config::SceneCycling& cycling) const;

  // The same from records already converted.
  void set_scenes(std::vector<SceneRecord> scenes) const;
  void reset_scene_index() const;
  void set_preview_scene(std::optional<std::string> scene_id) const;
  void add_scene(SceneRecord scene) const;
  void insert_scene(std::uint32_t index, SceneRecord scene) const;
  void move_scene(std::uint32_t from, std::uint32_t to) const;
  void remove_scene(std::string scene_id) const;
  void add_widget(std::string scene_id, WidgetRecord widget) const;
  void update_widget(std::string scene_id, WidgetRecord widget) const;
  void remove_widget(std::string scene_id, std::string widget_id) const;

  // Time.
  void set_current_time(time::LocalDateTime time, std::string time_zone, bool is_24_hour) const;
  void update_clock_widget(std::string scene_id, std::string widget_id, time::LocalDateTime time,
                           std::string time_zone, bool is_24_hour) const;

  // Screens and status.
  void set_night_mode(bool active) const;
  void set_btc_price(BitcoinData data, Separators number_format) const;
  template <typename NumberFormat>
  void set_btc_price(BitcoinData data, NumberFormat number_format) const {
    set_btc_price(std::move(data), separators_for(number_format));
  }
  void set_block_height(BlockheightData data, time::Timezone zone, bool is_24_hour, std::string date_pattern,
                        Separators number_format) const;
  template <typename DateFormat, typename NumberFormat>
  void set_block_height(BlockheightData data, time::Timezone zone, bool is_24_hour, DateFormat date_format,
                        NumberFormat number_format) const {
    set_block_height(std::move(data), std::move(zone), is_24_hour, std::string(date_pattern_for(date_format)),
                     separators_for(number_format));
  }
  void set_download_progress(float downloaded_mb, float total_mb) const;
  void set_ready(bool ready) const;
  void set_alarm_screen_visible(bool visible) const;
  void set_setup_state(SetupState state) const;
  void set_connection_state(ConnectionState state) const;
  void set_upgrade_state(UpgradeState state) const;
  void set_wifi_ssid(std::string ssid) const;
  void set_wifi_signal(std::uint8_t level) const;
  // The address in its standard text form (dotted decimal for IPv4).
  void set_device_address(std::optional<std::string> address) const;
  void set_ringing_alarm(std::string label, bool snooze_available) const;
  void set_brightness(std::uint8_t percent) const;
  void set_sound_volume(std::uint8_t percent) const;
  void set_night_mode_status(bool active, std::string until_text) const;
  void set_next_alarm(std::optional<time::LocalDateTime> next_alarm) const;
  void set_offline(bool offline) const;

  // Ticker, statistics, blockchain data, remote and pool widgets: figures
  // become texts in the user's number format and charts at the widget's
  // pixel size, on the UI thread. Ids that are not present change nothing.
  void update_ticker_widget(std::string scene_id, std::string widget_id, BtcHistoryData history) const;
  void set_difficulty_stats(DifficultyData data, Separators number_format) const;
  void set_hashrate_stats(HashrateData data, Separators number_format) const;
  void update_blockchain_price_history(std::string scene_id, std::string widget_id, BtcHistoryData history) const;
  // Draws the hashrate series and its change.
  void update_blockchain_difficulty(std::string scene_id, std::string widget_id, DiffHashrateData history,
                                    Separators number_format) const;
  // Draws the difficulty series.
  void update_blockchain_hashrate(std::string scene_id, std::string widget_id, DiffHashrateData history) const;
  void update_blockchain_blocks(std::string scene_id, std::string widget_id,
                                std::vector<BlockheightData> blocks) const;
  void update_remote_image_widget(std::string scene_id, std::string widget_id, RemoteContentState content) const;
  void update_remote_widget(std::string scene_id, std::string widget_id, RemoteContentState content) const;
  void update_pool_widget_settings(std::string scene_id, std::string widget_id, std::string account_name) const;
  void update_pool_hashrate(std::string scene_id, std::string widget_id, Separators number_format,
                            CurrentUserHashrate hashrate) const;
  void update_pool_rewards(std::string scene_id, std::string widget_id, Separators number_format,
                           LatestUserRewards rewards) const;
  void update_pool_hashrate_history(std::string scene_id, std::string widget_id, time::Timezone zone,
                                    bool is_24_hour, std::uint8_t date_format, UserHashrateHistory history,
                                    Separators number_format) const;
  void update_pool_workers(std::string scene_id, std::string widget_id, CurrentUserWorkerStats stats,
                           Separators number_format) const;
  void update_pool_worker_history(std::string scene_id, std::string widget_id, UserWorkerHistory history,
                                  Separators number_format) const;
  void update_pool_financials(std::string scene_id, std::string widget_id, UserFinancials financials,
                              RecentUserPayouts payouts, Separators number_format) const;
  void update_pool_payouts(std::string scene_id, std::string widget_id, RecentUserPayouts payouts) const;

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
                            CurrentUserHashrate hashrate) const {
    update_pool_hashrate(std::move(scene_id), std::move(widget_id), separators_for(number_format), hashrate);
  }
  template <typename NumberFormat>
  void update_pool_rewards(std::string scene_id, std::string widget_id, NumberFormat number_format,
                           LatestUserRewards rewards) const {
    update_pool_rewards(std::move(scene_id), std::move(widget_id), separators_for(number_format), rewards);
  }
  template <typename DateFormat, typename NumberFormat>
    requires std::is_enum_v<DateFormat>
  void update_pool_hashrate_history(std::string scene_id, std::string widget_id, time::Timezone zone,
                                    bool is_24_hour, DateFormat date_format, UserHashrateHistory history,
                                    NumberFormat number_format) const {
    update_pool_hashrate_history(std::move(scene_id), std::move(widget_id), std::move(zone), is_24_hour,
                                 static_cast<std::uint8_t>(date_format), std::move(history),
                                 separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_pool_workers(std::string scene_id, std::string widget_id, CurrentUserWorkerStats stats,
                           NumberFormat number_format) const {
    update_pool_workers(std::move(scene_id), std::move(widget_id), stats, separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_pool_worker_history(std::string scene_id, std::string widget_id, UserWorkerHistory history,
                                  NumberFormat number_format) const {
    update_pool_worker_history(std::move(scene_id), std::move(widget_id), std::move(history),
                               separators_for(number_format));
  }
  template <typename NumberFormat>
  void update_pool_financials(std::string scene_id, std::string widget_id, UserFinancials financials,
                              RecentUserPayouts payouts, NumberFormat number_format) const {
    update_pool_financials(std::move(scene_id), std::move(widget_id), std::move(financials), std::move(payouts),
                           separators_for(number_format));
  }

 private:
  UiHandle ui_;
};

}  // namespace dalk::display
