/*
 * Lets the display tasks drive the real screen through an abstract interface. An adapter holds a
 * display controller and hands each call straight to it: user events come out as receivers, and
 * new values go in through the setters. It keeps no state besides the controller, so what is
 * shown, and any handling of threads or repeated values, is up to the controller. Callers get the
 * adapter only as a shared pointer to the const interface.
 */
#include "dalk/display/display_controller.hpp"
#include "dalk/display_tasks/status_display.hpp"
#include "dalk/display_tasks/system_controls.hpp"

namespace dalk::display_tasks {

namespace {
// Plain forwarding, with no checks, caching or conversion. A new display call has to be added both
// to the interface and here, and a rule about values belongs in the tasks or the controller. The
// methods are const because the tasks hold the object through a pointer to const.
class ControllerStatusDisplay final : public StatusDisplay {
 public:
  explicit ControllerStatusDisplay(display::DisplayController c) : c_(std::move(c)) {}

  // The receivers are handed out just as the controller returns them; the adapter neither keeps
  // nor filters events.
  mpsc::Receiver<AlarmUiEvent> alarm_events() const override { return c_.alarm_events(); }
  mpsc::Receiver<AdjustEvent> brightness_events() const override { return c_.brightness_events(); }
  mpsc::Receiver<AdjustEvent> sound_volume_events() const override { return c_.sound_volume_events(); }
  mpsc::Receiver<Tap> restart_events() const override { return c_.restart_events(); }
  mpsc::Receiver<Tap> night_mode_toggle_events() const override { return c_.night_mode_toggle_events(); }

  void set_current_time(time::LocalDateTime time, std::string zone, bool is_24_hour) const override {
    c_.set_current_time(time, std::move(zone), is_24_hour);
  }
  void set_wifi_signal(std::uint8_t level) const override { c_.set_wifi_signal(level); }
  void set_offline(bool offline) const override { c_.set_offline(offline); }
  void set_wifi_ssid(std::string ssid) const override { c_.set_wifi_ssid(std::move(ssid)); }
  // An empty optional is passed on too: it is how the WiFi task takes away an address the device
  // no longer has.
  void set_device_address(std::optional<std::string> address) const override {
    c_.set_device_address(std::move(address));
  }
  void set_setup_state(SetupState state) const override { c_.set_setup_state(state); }
  void set_connection_state(ConnectionState state) const override { c_.set_connection_state(state); }
  void set_upgrade_state(UpgradeState state) const override { c_.set_upgrade_state(state); }
  void set_ready(bool ready) const override { c_.set_ready(ready); }
  void set_download_progress(float downloaded_mb, float total_mb) const override {
    c_.set_download_progress(downloaded_mb, total_mb);
  }
  void set_ringing_alarm(std::string label, bool snooze_available) const override {
    c_.set_ringing_alarm(std::move(label), snooze_available);
  }
  void set_alarm_screen_visible(bool visible) const override { c_.set_alarm_screen_visible(visible); }
  void set_night_mode_status(bool active, std::string until_text) const override {
    c_.set_night_mode_status(active, std::move(until_text));
  }
  void set_btc_price(config::BitcoinData data, config::NumberFormat number_format) const override {
    c_.set_btc_price(std::move(data), number_format);
  }
  void set_block_height(config::BlockheightData data, time::Timezone zone, bool is_24_hour,
                        config::DateFormat date_format, config::NumberFormat number_format) const override {
    c_.set_block_height(std::move(data), std::move(zone), is_24_hour, date_format, number_format);
  }
  void set_hashrate_stats(config::HashrateData data, config::NumberFormat number_format) const override {
    c_.set_hashrate_stats(std::move(data), number_format);
  }
  void set_difficulty_stats(config::DifficultyData data, config::NumberFormat number_format) const override {
    c_.set_difficulty_stats(std::move(data), number_format);
  }
  // Gives direct access to the controller held here. The pointer is borrowed: it is valid only
  // while this adapter lives, so a user must keep the shared pointer as well.
  const display::DisplayController* controller() const override { return &c_; }

 private:
  // Held by value and used only through const methods, since each method above is const.
  display::DisplayController c_;
};
}  // namespace

// Takes the controller by value and moves it in; a caller that still needs its own handle passes a
// copy.
std::shared_ptr<const StatusDisplay> status_display(display::DisplayController controller) {
  return std::make_shared<ControllerStatusDisplay>(std::move(controller));
}

bool current_night_mode_state(const SystemControls& system) { return system.subscribe_night_mode().borrow(); }

}  // namespace dalk::display_tasks
