#pragma once
// The window's side of the screen, and the making and running of the
// window. Every `Screen` method packs its arguments into a closure and posts
// it to the UI thread's event loop; the closure runs there in posting order,
// at most once, and only while the window still exists on the thread that
// created it. Methods never block and never wait for the UI; a failed post
// is logged at debug level and the change is lost. Qt-free; async code
// needs only screen.hpp.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "dalk/display/screen.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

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

// The screen of the running window: every method posts to the UI thread.
class DisplayController final : public Screen {
 public:
  explicit DisplayController(UiHandle ui) : ui_(std::move(ui)) {}

  const UiHandle& ui() const { return ui_; }

  // On-screen commands: each call opens an unbounded channel, installs the
  // handlers of its buttons on the UI thread (replacing, and closing, the
  // previous ones) and returns the receiver. A press logs the click at debug
  // level and sends without waiting; a receiver that is gone only discards.
  // When the post fails the receiver reports the end of its channel at once.
  mpsc::Receiver<AlarmUiEvent> alarm_events() const override;
  mpsc::Receiver<AdjustEvent> brightness_events() const override;
  mpsc::Receiver<AdjustEvent> sound_volume_events() const override;
  mpsc::Receiver<EmptyMessage> restart_events() const override;
  mpsc::Receiver<EmptyMessage> night_mode_toggle_events() const override;

  // Scene and widget rows, from the configuration's records.
  void set_scenes(const config::OrderedMap<config::Scene>& scenes) const override;
  void add_scene(const config::Scene& scene) const override;
  void insert_scene(std::uint32_t index, const config::Scene& scene) const override;
  void update_scene(std::string scene_id, bool enabled,
                    const std::optional<config::Duration>& cycle_duration) const override;
  void add_widget(std::string scene_id, const config::Widget& widget) const override;
  void update_widget(std::string scene_id, const config::Widget& widget) const override;
  void set_scene_cycling(const config::SceneCycling& cycling) const override;

  // The same from records already converted.
  void set_scenes(std::vector<SceneRecord> scenes) const override;
  void reset_scene_index() const override;
  void set_preview_scene(std::optional<std::string> scene_id) const override;
  void add_scene(SceneRecord scene) const override;
  void insert_scene(std::uint32_t index, SceneRecord scene) const override;
  void move_scene(std::uint32_t from, std::uint32_t to) const override;
  void remove_scene(std::string scene_id) const override;
  void add_widget(std::string scene_id, WidgetRecord widget) const override;
  void update_widget(std::string scene_id, WidgetRecord widget) const override;
  void remove_widget(std::string scene_id, std::string widget_id) const override;

  // Time.
  void set_current_time(time::LocalDateTime time, std::string time_zone, bool is_24_hour) const override;
  void update_clock_widget(std::string scene_id, std::string widget_id, time::LocalDateTime time, std::string time_zone,
                           bool is_24_hour) const override;

  // Screens and status.
  void set_night_mode(bool active) const override;
  void set_btc_price(BitcoinData data, Separators number_format) const override;
  void set_block_height(BlockheightData data, time::Timezone zone, bool is_24_hour, std::string date_pattern,
                        Separators number_format) const override;
  void set_download_progress(float downloaded_mb, float total_mb) const override;
  void set_ready(bool ready) const override;
  void set_alarm_screen_visible(bool visible) const override;
  void set_setup_state(SetupState state) const override;
  void set_connection_state(ConnectionState state) const override;
  void set_upgrade_state(UpgradeState state) const override;
  void set_wifi_ssid(std::string ssid) const override;
  void set_wifi_signal(std::uint8_t level) const override;
  // The address in its standard text form (dotted decimal for IPv4).
  void set_device_address(std::optional<std::string> address) const override;
  void set_ringing_alarm(std::string label, bool snooze_available) const override;
  void set_brightness(std::uint8_t percent) const override;
  void set_sound_volume(std::uint8_t percent) const override;
  void set_night_mode_status(bool active, std::string until_text) const override;
  void set_next_alarm(std::optional<time::LocalDateTime> next_alarm) const override;
  void set_offline(bool offline) const override;

  // Ticker, statistics, blockchain data, remote and pool widgets: figures
  // become texts in the user's number format and charts at the widget's
  // pixel size, on the UI thread. Ids that are not present change nothing.
  void update_ticker_widget(std::string scene_id, std::string widget_id, BtcHistoryData history) const override;
  void set_difficulty_stats(DifficultyData data, Separators number_format) const override;
  void set_hashrate_stats(HashrateData data, Separators number_format) const override;
  void update_blockchain_price_history(std::string scene_id, std::string widget_id,
                                       BtcHistoryData history) const override;
  // Draws the hashrate series and its change.
  void update_blockchain_difficulty(std::string scene_id, std::string widget_id, DiffHashrateData history,
                                    Separators number_format) const override;
  // Draws the difficulty series.
  void update_blockchain_hashrate(std::string scene_id, std::string widget_id, DiffHashrateData history) const override;
  void update_blockchain_blocks(std::string scene_id, std::string widget_id,
                                std::vector<BlockheightData> blocks) const override;
  void update_remote_image_widget(std::string scene_id, std::string widget_id,
                                  RemoteContentState content) const override;
  void update_remote_widget(std::string scene_id, std::string widget_id, RemoteContentState content) const override;
  void update_pool_widget_settings(std::string scene_id, std::string widget_id,
                                   std::string account_name) const override;
  void update_pool_hashrate(std::string scene_id, std::string widget_id, Separators number_format,
                            std::optional<CurrentUserHashrate> hashrate) const override;
  void update_pool_rewards(std::string scene_id, std::string widget_id, Separators number_format,
                           std::optional<LatestUserRewards> rewards) const override;
  void update_pool_hashrate_history(std::string scene_id, std::string widget_id, time::Timezone zone, bool is_24_hour,
                                    std::uint8_t date_format, std::optional<UserHashrateHistory> history,
                                    Separators number_format) const override;
  void update_pool_workers(std::string scene_id, std::string widget_id, std::optional<CurrentUserWorkerStats> stats,
                           Separators number_format) const override;
  void update_pool_worker_history(std::string scene_id, std::string widget_id,
                                  std::optional<UserWorkerHistory> history, Separators number_format) const override;
  void update_pool_financials(std::string scene_id, std::string widget_id, std::optional<UserFinancials> financials,
                              std::optional<RecentUserPayouts> payouts, Separators number_format) const override;
  void update_pool_payouts(std::string scene_id, std::string widget_id,
                           std::optional<RecentUserPayouts> payouts) const override;

  // The same with the configuration's number and date format enums.

  // The conversions from the configuration's number and date formats.
  using Screen::set_block_height;
  using Screen::set_btc_price;
  using Screen::set_difficulty_stats;
  using Screen::set_hashrate_stats;
  using Screen::update_blockchain_difficulty;
  using Screen::update_pool_financials;
  using Screen::update_pool_hashrate;
  using Screen::update_pool_hashrate_history;
  using Screen::update_pool_rewards;
  using Screen::update_pool_worker_history;
  using Screen::update_pool_workers;

 private:
  UiHandle ui_;
};

}  // namespace dalk::display
