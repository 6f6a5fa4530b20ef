#pragma once
// The system manager keeps the backlight, the playback volume and the
// display's night-mode state in line with the configuration and the
// night-mode flag. Only its loops write the backlight and the volume.

#include "dalk/audio/sound_player.hpp"
#include "dalk/display/screen.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/system/backlight.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace dalk::system {

// The night brightness and volume, defaults filled in.
struct NightLevels {
  std::uint8_t brightness_pct = 25;
  std::uint8_t volume_pct = 40;
};

// What the loops need of night mode.
class NightModeSource {
 public:
  virtual ~NightModeSource() = default;
  // A receiver of the active flag that has seen the current value.
  virtual watch::Receiver<bool> subscribe_night_mode() const = 0;
  virtual boost::asio::awaitable<NightLevels> read_night_levels() const = 0;
};

// Night mode read straight from its flag and the configuration's
// night_mode record (absent levels: the configuration file's defaults).
std::shared_ptr<const NightModeSource> night_mode_source(watch::Sender<bool> flag, SharedConfig config);

class SystemManager {
 public:
  // Spawns the brightness, display-state and sound-volume loops (in this
  // order) on `ex`; each makes its first pass at once.
  static SystemManager start(const Executor& ex, Backlight backlight, audio::SoundPlayer sound_player,
                             std::shared_ptr<const NightModeSource> night_mode,
                             std::shared_ptr<const display::Screen> display);

  // Fired after a saved change of the day or night brightness / volume.
  // notify_one keeps a firing that comes while the loop is busy.
  const std::shared_ptr<Notify>& brightness_notify() const { return brightness_notify_; }
  const std::shared_ptr<Notify>& volume_notify() const { return volume_notify_; }

  const Backlight& backlight() const { return backlight_; }
  const audio::SoundPlayer& sound_player() const { return sound_player_; }

 private:
  SystemManager(Backlight backlight, audio::SoundPlayer sound_player)
      : backlight_(std::move(backlight)), sound_player_(std::move(sound_player)) {}

  Backlight backlight_;
  audio::SoundPlayer sound_player_;
  std::shared_ptr<Notify> brightness_notify_ = std::make_shared<Notify>();
  std::shared_ptr<Notify> volume_notify_ = std::make_shared<Notify>();
};

// The loops, for SystemManager::start and tests.
boost::asio::awaitable<void> brightness_loop(Backlight backlight, std::shared_ptr<const NightModeSource> night_mode,
                                             std::shared_ptr<const display::Screen> display,
                                             std::shared_ptr<Notify> changed);
boost::asio::awaitable<void> display_state_loop(std::shared_ptr<const NightModeSource> night_mode,
                                                std::shared_ptr<const display::Screen> display);
boost::asio::awaitable<void> sound_volume_loop(audio::SoundPlayer sound_player,
                                               std::shared_ptr<const NightModeSource> night_mode,
                                               std::shared_ptr<const display::Screen> display,
                                               std::shared_ptr<Notify> changed);

}  // namespace dalk::system
