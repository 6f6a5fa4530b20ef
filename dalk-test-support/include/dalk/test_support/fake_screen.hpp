/*
 * Turns display calls into short texts that a test can compare as plain strings. The setters go
 * through add(), which formats the line and hands it to a Recorder; bulky arguments shrink to an
 * id, a count or a word such as "none", and separators and date patterns are turned back into the
 * number of the format they belong to. Events run the other way: open() makes a channel, gives the
 * receiver to the caller and keeps the sender for the test. Opening a channel leaves no line in
 * the record.
 */
#pragma once
// A screen that records every call as one line, "<method> <key arguments>",
// and whose button channels the test feeds through the `*_tx` senders (set
// once the code under test has opened the channel).

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dalk/config/config.hpp"
#include "dalk/config/scene.hpp"
#include "dalk/display/screen.hpp"
#include "dalk/test_support/recorder.hpp"

namespace dalk::testing {

// The overridden methods are const, so whatever they change has to be reachable from a const
// object: the sender slots are mutable, and the Recorder takes entries through const methods.
class FakeScreen final : public display::Screen {
 public:
  // `calls` may be shared with other fakes to record one order across them.
  explicit FakeScreen(std::shared_ptr<const Recorder> calls = std::make_shared<Recorder>())
      : calls(std::move(calls)) {}

  // Tests read the lines here, with entries(), take() or count_starting(). The pointer is never
  // null unless the caller passes a null one, and add() uses it unchecked.
  std::shared_ptr<const Recorder> calls;
  // The slots stay empty until the matching *_events() method runs, so a test must let the code
  // under test get that far before it sends.
  mutable std::optional<mpsc::UnboundedSender<display::AlarmUiEvent>> alarm_tx;
  mutable std::optional<mpsc::UnboundedSender<display::AdjustEvent>> brightness_tx;
  mutable std::optional<mpsc::UnboundedSender<display::AdjustEvent>> volume_tx;
  mutable std::optional<mpsc::UnboundedSender<display::EmptyMessage>> restart_tx;
  mutable std::optional<mpsc::UnboundedSender<display::EmptyMessage>> toggle_tx;

  // Calling one of these methods again replaces the sender in its slot, so the test then feeds the
  // newest receiver and no longer the earlier one.
  mpsc::Receiver<display::AlarmUiEvent> alarm_events() const override { return open(alarm_tx); }
  mpsc::Receiver<display::AdjustEvent> brightness_events() const override { return open(brightness_tx); }
  mpsc::Receiver<display::AdjustEvent> sound_volume_events() const override { return open(volume_tx); }
  mpsc::Receiver<display::EmptyMessage> restart_events() const override { return open(restart_tx); }
  mpsc::Receiver<display::EmptyMessage> night_mode_toggle_events() const override { return open(toggle_tx); }

  // Scenes and widgets can arrive as configuration or as display records. Both overloads write the
  // same text, so three scenes give "set_scenes 3" either way and the line does not tell which
  // overload ran.
  void set_scenes(const config::OrderedMap<config::Scene>& scenes) const override {
    add("set_scenes {}", scenes.size());
  }
  void add_scene(const config::Scene& scene) const override { add("add_scene {}", scene.id); }
  void insert_scene(std::uint32_t index, const config::Scene& scene) const override {
    add("insert_scene {} {}", index, scene.id);
  }
  // The last field is the scene's own duration in seconds, or "-" without one: "update_scene a on
  // 30", "update_scene a off -".
  void update_scene(std::string scene_id, bool enabled,
                    const std::optional<config::Duration>& cycle_duration) const override {
    add("update_scene {} {} {}", scene_id, enabled ? "on" : "off",
        cycle_duration ? std::to_string(cycle_duration->seconds) : "-");
  }
  // Only the ids are recorded; a change in the widget's content does not show in the line.
  void add_widget(std::string scene_id, const config::Widget& widget) const override {
    add("add_widget {} {}", scene_id, widget.id);
  }
  void update_widget(std::string scene_id, const config::Widget& widget) const override {
    add("update_widget {} {}", scene_id, widget.id);
  }
  // Records the default duration alone, in seconds, so two settings with the same default give
  // equal lines.
  void set_scene_cycling(const config::SceneCycling& cycling) const override {
    add("set_scene_cycling {}", cycling.automatic_cycling_default_duration.seconds);
  }
  void set_scenes(std::vector<display::SceneRecord> scenes) const override { add("set_scenes {}", scenes.size()); }
  void reset_scene_index() const override { add("reset_scene_index"); }
  // No preview scene is written as "-".
  void set_preview_scene(std::optional<std::string> scene_id) const override {
    add("set_preview_scene {}", scene_id.value_or("-"));
  }
  void add_scene(display::SceneRecord scene) const override { add("add_scene {}", scene.id); }
  void insert_scene(std::uint32_t index, display::SceneRecord scene) const override {
    add("insert_scene {} {}", index, scene.id);
  }
  void move_scene(std::uint32_t from, std::uint32_t to) const override { add("move_scene {} {}", from, to); }
  void remove_scene(std::string scene_id) const override { add("remove_scene {}", scene_id); }
  void add_widget(std::string scene_id, display::WidgetRecord widget) const override {
    add("add_widget {} {}", scene_id, widget.id);
  }
  void update_widget(std::string scene_id, display::WidgetRecord widget) const override {
    add("update_widget {} {}", scene_id, widget.id);
  }
  void remove_widget(std::string scene_id, std::string widget_id) const override {
    add("remove_widget {} {}", scene_id, widget_id);
  }

  // The time itself is left out, so the line is the same whenever the test runs; the zone and the
  // 12 or 24 hour choice remain.
  void set_current_time(time::LocalDateTime, std::string time_zone, bool is_24_hour) const override {
    add("set_current_time {} {}", time_zone, hours(is_24_hour));
  }
  void update_clock_widget(std::string scene_id, std::string widget_id, time::LocalDateTime, std::string time_zone,
                           bool is_24_hour) const override {
    add("update_clock_widget {} {} {} {}", scene_id, widget_id, time_zone, hours(is_24_hour));
  }

  void set_night_mode(bool active) const override { add("set_night_mode {}", active); }
  // A missing price reads "none". The number after "fmt" comes from format_of(), for example
  // "fmt2" for the separators of format 2.
  void set_btc_price(display::BitcoinData data, display::Separators number_format) const override {
    add("set_btc_price {} fmt{}", data.price ? fmt::format("{}", *data.price) : "none", format_of(number_format));
  }
  // For height 840000, a zone named Europe/Berlin, 24 hours, the pattern of date format 3 and the
  // separators of number format 1, the line is "set_block_height 840000 Europe/Berlin 24h date3
  // fmt1".
  void set_block_height(display::BlockheightData data, time::Timezone zone, bool is_24_hour,
                        std::string date_pattern, display::Separators number_format) const override {
    add("set_block_height {} {} {} date{} fmt{}", data.height ? std::to_string(*data.height) : "none", zone.name(),
        hours(is_24_hour), date_format_of(date_pattern), format_of(number_format));
  }
  void set_download_progress(float downloaded_mb, float total_mb) const override {
    add("set_download_progress {} {}", downloaded_mb, total_mb);
  }
  void set_ready(bool ready) const override { add("set_ready {}", ready); }
  void set_alarm_screen_visible(bool visible) const override { add("set_alarm_screen_visible {}", visible); }
  // This state and the two below are written as the enumerator's number, so reordering those enums
  // changes the lines that tests expect.
  void set_setup_state(display::SetupState state) const override {
    add("set_setup_state {}", static_cast<int>(state));
  }
  void set_connection_state(display::ConnectionState state) const override {
    add("set_connection_state {}", static_cast<int>(state));
  }
  void set_upgrade_state(display::UpgradeState state) const override {
    add("set_upgrade_state {}", static_cast<int>(state));
  }
  void set_wifi_ssid(std::string ssid) const override { add("set_wifi_ssid {}", ssid); }
  // fmt prints a std::uint8_t as a number, not as a character: level 3 gives "set_wifi_signal 3".
  void set_wifi_signal(std::uint8_t level) const override { add("set_wifi_signal {}", level); }
  void set_device_address(std::optional<std::string> address) const override {
    add("set_device_address {}", address.value_or("none"));
  }
  void set_ringing_alarm(std::string label, bool snooze_available) const override {
    add("set_ringing_alarm {} {}", label, snooze_available);
  }
  void set_brightness(std::uint8_t percent) const override { add("set_brightness {}", percent); }
  void set_sound_volume(std::uint8_t percent) const override { add("set_sound_volume {}", percent); }
  // The quotes keep an empty text visible: "set_night_mode_status false ''".
  void set_night_mode_status(bool active, std::string until_text) const override {
    add("set_night_mode_status {} '{}'", active, until_text);
  }
  // Tells only whether there is an alarm; its time is not recorded.
  void set_next_alarm(std::optional<time::LocalDateTime> next_alarm) const override {
    add("set_next_alarm {}", next_alarm ? "set" : "none");
  }
  void set_offline(bool offline) const override { add("set_offline {}", offline); }

  void update_ticker_widget(std::string scene_id, std::string widget_id,
                            display::BtcHistoryData history) const override {
    add("update_ticker_widget {} {} {}", scene_id, widget_id, points(history.price));
  }
  // The figures are dropped here and in set_hashrate_stats(); the line shows only that the call
  // came and with which number format.
  void set_difficulty_stats(display::DifficultyData, display::Separators number_format) const override {
    add("set_difficulty_stats fmt{}", format_of(number_format));
  }
  void set_hashrate_stats(display::HashrateData, display::Separators number_format) const override {
    add("set_hashrate_stats fmt{}", format_of(number_format));
  }
  void update_blockchain_price_history(std::string scene_id, std::string widget_id,
                                       display::BtcHistoryData history) const override {
    add("update_blockchain_price_history {} {} {}", scene_id, widget_id, points(history.price));
  }
  void update_blockchain_difficulty(std::string scene_id, std::string widget_id, display::DiffHashrateData history,
                                    display::Separators number_format) const override {
    add("update_blockchain_difficulty {} {} {} fmt{}", scene_id, widget_id, series(history),
        format_of(number_format));
  }
  void update_blockchain_hashrate(std::string scene_id, std::string widget_id,
                                  display::DiffHashrateData history) const override {
    add("update_blockchain_hashrate {} {} {}", scene_id, widget_id, series(history));
  }
  void update_blockchain_blocks(std::string scene_id, std::string widget_id,
                                std::vector<display::BlockheightData> blocks) const override {
    add("update_blockchain_blocks {} {} {}", scene_id, widget_id, blocks.size());
  }
  // index() tells which kind of content was passed, not what it holds; update_remote_widget() does
  // the same.
  void update_remote_image_widget(std::string scene_id, std::string widget_id,
                                  display::RemoteContentState content) const override {
    add("update_remote_image_widget {} {} {}", scene_id, widget_id, content.index());
  }
  void update_remote_widget(std::string scene_id, std::string widget_id,
                            display::RemoteContentState content) const override {
    add("update_remote_widget {} {} {}", scene_id, widget_id, content.index());
  }
  void update_pool_widget_settings(std::string scene_id, std::string widget_id,
                                   std::string account_name) const override {
    add("update_pool_widget_settings {} {} {}", scene_id, widget_id, account_name);
  }
  // A record that could not be fetched shows as "none".
  void update_pool_hashrate(std::string scene_id, std::string widget_id, display::Separators number_format,
                            std::optional<display::CurrentUserHashrate> hashrate) const override {
    // The cast cuts off any fraction, so 98.7 is recorded as 98.
    add("update_pool_hashrate {} {} {} fmt{}", scene_id, widget_id,
        hashrate ? std::to_string(static_cast<int>(hashrate->hashrate_th_per_sec)) : "none", format_of(number_format));
  }
  void update_pool_rewards(std::string scene_id, std::string widget_id, display::Separators number_format,
                           std::optional<display::LatestUserRewards> rewards) const override {
    // " none" brings its own leading space, so a present record leaves no double space:
    // "update_pool_rewards s w fmt0" against "update_pool_rewards s w none fmt0".
    add("update_pool_rewards {} {}{} fmt{}", scene_id, widget_id, rewards ? "" : " none", format_of(number_format));
  }
  // The line puts the history's slot count before the zone, unlike the parameters. The date format
  // arrives as a number here and is written as it is, without date_format_of().
  void update_pool_hashrate_history(std::string scene_id, std::string widget_id, time::Timezone zone, bool is_24_hour,
                                    std::uint8_t date_format, std::optional<display::UserHashrateHistory> history,
                                    display::Separators number_format) const override {
    add("update_pool_hashrate_history {} {} {} {} {} date{} fmt{}", scene_id, widget_id,
        history ? std::to_string(history->slots.size()) : "none", zone.name(), hours(is_24_hour), date_format,
        format_of(number_format));
  }
  void update_pool_workers(std::string scene_id, std::string widget_id,
                           std::optional<display::CurrentUserWorkerStats> stats,
                           display::Separators number_format) const override {
    add("update_pool_workers {} {} {} fmt{}", scene_id, widget_id,
        stats ? std::to_string(stats->active_workers) : "none", format_of(number_format));
  }
  void update_pool_worker_history(std::string scene_id, std::string widget_id,
                                  std::optional<display::UserWorkerHistory> history,
                                  display::Separators number_format) const override {
    add("update_pool_worker_history {} {}{} fmt{}", scene_id, widget_id, history ? "" : " none",
        format_of(number_format));
  }
  void update_pool_financials(std::string scene_id, std::string widget_id,
                              std::optional<display::UserFinancials> financials,
                              std::optional<display::RecentUserPayouts> payouts,
                              display::Separators number_format) const override {
    // Each missing record adds one " none". A single one does not say which of the two was
    // missing; two mean both.
    add("update_pool_financials {} {}{}{} fmt{}", scene_id, widget_id, financials ? "" : " none",
        payouts ? "" : " none", format_of(number_format));
  }
  void update_pool_payouts(std::string scene_id, std::string widget_id,
                           std::optional<display::RecentUserPayouts> payouts) const override {
    add("update_pool_payouts {} {}{}", scene_id, widget_id, payouts ? "" : " none");
  }

 private:
  // The format string is checked against the arguments at compile time, so a placeholder that does
  // not fit fails the build. The text is finished before the Recorder takes its lock, so lines
  // from several threads stand in the order in which they were appended.
  template <typename... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) const {
    calls->add(fmt::format(format, std::forward<Args>(args)...));
  }
  // T follows from the slot, which ties each events method to its own sender type.
  template <typename T>
  static mpsc::Receiver<T> open(std::optional<mpsc::UnboundedSender<T>>& slot) {
    auto [tx, rx] = mpsc::unbounded_channel<T>();
    // The slot's copy of the sender outlives the local one, which ends with this function.
    slot = tx;
    // The move is needed: rx is a structured binding, which a return statement does not move by
    // itself.
    return std::move(rx);
  }
  static const char* hours(bool is_24_hour) { return is_24_hour ? "24h" : "12h"; }
  // A list that is present but empty gives "0", which differs from "none" for no list.
  static std::string points(const std::optional<std::vector<display::PricePoint>>& price) {
    return price ? std::to_string(price->size()) : "none";
  }
  // Looks at the difficulty part alone, for the hashrate call as well.
  static const char* series(const display::DiffHashrateData& history) {
    return history.difficulty ? "data" : "empty";
  }
  // The configured number format that gives these separators.
  static int format_of(display::Separators separators) {
    // Tries formats 0 to 3 and returns the first whose two separators both match. A further format
    // needs a higher bound here, or it is recorded as unknown.
    for (std::uint8_t f = 0; f < 4; ++f) {
      const display::Separators known = display::separators_for(f);
      if (known.group == separators.group && known.decimal == separators.decimal) return f;
    }
    // Separators of no known format show up in the line as "fmt-1" instead of stopping the test.
    return -1;
  }
  // The configured date format that gives this pattern.
  static int date_format_of(std::string_view pattern) {
    // Same search over date formats 0 to 7, comparing the whole pattern text; a pattern that none
    // of them gives is recorded as "date-1".
    for (std::uint8_t f = 0; f < 8; ++f) {
      if (display::date_pattern_for(f) == pattern) return f;
    }
    return -1;
  }
};

}  // namespace dalk::testing
