#pragma once
// What the display tasks post to the screen and the on-screen command
// channels they listen on. The daemon's implementation forwards to the
// display controller; tests record the calls and feed the channels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dalk/config/settings.hpp"
#include "dalk/config/stats.hpp"
#include "dalk/display/screen_state.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/time/timezone.hpp"

namespace dalk::display {
class DisplayController;
}

namespace dalk::display_tasks {

using display::AdjustEvent;
using display::AlarmUiEvent;
using display::ConnectionState;
using display::SetupState;
using display::UpgradeState;
// The content-free message of the restart and night-mode toggle buttons.
using Tap = std::monostate;

class StatusDisplay {
 public:
  virtual ~StatusDisplay() = default;

  // Each call opens the channel of its buttons and returns its receiver.
  virtual mpsc::Receiver<AlarmUiEvent> alarm_events() const = 0;
  virtual mpsc::Receiver<AdjustEvent> brightness_events() const = 0;
  virtual mpsc::Receiver<AdjustEvent> sound_volume_events() const = 0;
  virtual mpsc::Receiver<Tap> restart_events() const = 0;
  virtual mpsc::Receiver<Tap> night_mode_toggle_events() const = 0;

  virtual void set_current_time(time::LocalDateTime time, std::string time_zone, bool is_24_hour) const = 0;
  virtual void set_wifi_signal(std::uint8_t level) const = 0;
  virtual void set_offline(bool offline) const = 0;
  virtual void set_wifi_ssid(std::string ssid) const = 0;
  virtual void set_device_address(std::optional<std::string> address) const = 0;
  virtual void set_setup_state(SetupState state) const = 0;
  virtual void set_connection_state(ConnectionState state) const = 0;
  virtual void set_upgrade_state(UpgradeState state) const = 0;
  virtual void set_ready(bool ready) const = 0;
  virtual void set_download_progress(float downloaded_mb, float total_mb) const = 0;
  virtual void set_ringing_alarm(std::string label, bool snooze_available) const = 0;
  virtual void set_alarm_screen_visible(bool visible) const = 0;
  virtual void set_night_mode_status(bool active, std::string until_text) const = 0;

  virtual void set_btc_price(config::BitcoinData data, config::NumberFormat number_format) const = 0;
  virtual void set_block_height(config::BlockheightData data, time::Timezone zone, bool is_24_hour,
                                config::DateFormat date_format, config::NumberFormat number_format) const = 0;
  virtual void set_hashrate_stats(config::HashrateData data, config::NumberFormat number_format) const = 0;
  virtual void set_difficulty_stats(config::DifficultyData data, config::NumberFormat number_format) const = 0;

  // The controller behind this display; none in tests that only record.
  virtual const display::DisplayController* controller() const { return nullptr; }
};

// Forwards every call to `controller`.
std::shared_ptr<const StatusDisplay> status_display(display::DisplayController controller);

}  // namespace dalk::display_tasks
