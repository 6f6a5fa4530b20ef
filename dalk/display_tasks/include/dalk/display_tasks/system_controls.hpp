#pragma once
// What the brightness, volume and night-mode status tasks need of the
// system manager: the night-mode state and settings, the day levels and
// the four level setters. Each setter saves the configuration and, only
// after a successful save, wakes the loop that applies the level.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

#include "dalk/night_mode/night_mode.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::display_tasks {

class SystemControls {
 public:
  virtual ~SystemControls() = default;

  // A new receiver of the night-mode state (true while active).
  virtual watch::Receiver<bool> subscribe_night_mode() const = 0;
  virtual boost::asio::awaitable<night_mode::NightModeSettings> read_night_mode_config() const = 0;
  // The configured day level, else the default.
  virtual boost::asio::awaitable<std::uint8_t> current_brightness() const = 0;
  virtual boost::asio::awaitable<std::uint8_t> current_sound_volume() const = 0;

  virtual boost::asio::awaitable<Status> set_brightness(std::uint8_t percent) const = 0;
  virtual boost::asio::awaitable<Status> set_night_mode_brightness(std::uint8_t percent) const = 0;
  virtual boost::asio::awaitable<Status> set_sound_volume(std::uint8_t percent) const = 0;
  virtual boost::asio::awaitable<Status> set_night_mode_volume(std::uint8_t percent) const = 0;
};

// The night-mode state now: subscribe, read, drop.
bool current_night_mode_state(const SystemControls& system);

// The daemon's controls: levels in the shared configuration (day levels
// default to the configuration file's defaults), night mode from its
// controller. A setter changes a copy of the document, saves it and swaps
// it in under the write lock, logs the change, and then fires the level's
// notifier; a failed save changes nothing and fires nothing.
std::shared_ptr<const SystemControls> system_controls(std::shared_ptr<RwLock<config::ConfigFile>> config,
                                                      night_mode::NightModeController night_mode,
                                                      std::shared_ptr<Notify> brightness_notify,
                                                      std::shared_ptr<Notify> volume_notify);

}  // namespace dalk::display_tasks
