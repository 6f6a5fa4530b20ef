/*
 * Keeps the backlight, the sound volume and the screen in step with the night mode flag. Three
 * loops each hold their own receiver of the flag, make one pass at once and then one per wake. The
 * two level loops can also be woken through a Notify, so a pass can be made without a write of the
 * flag. Such a pass takes the night level while the flag is set and the current level otherwise,
 * applies it, then shows it on the display. The manager returned at the start shares the Notify
 * objects with the loops.
 */
#include "dalk/system/system_manager.hpp"

#include "dalk/shared/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <functional>

namespace dalk::system {

namespace {

using namespace boost::asio::experimental::awaitable_operators;

constexpr std::string_view kTarget = "dalk::system_manager";

class ConfigNightMode final : public NightModeSource {
 public:
  ConfigNightMode(watch::Sender<bool> flag, SharedConfig config) : flag_(std::move(flag)), config_(std::move(config)) {}
  watch::Receiver<bool> subscribe_night_mode() const override { return flag_.subscribe(); }
  boost::asio::awaitable<NightLevels> read_night_levels() const override {
    // The result of read() is held until the coroutine ends; only the two percentages leave it,
    // copied.
    auto file = co_await config_->read();
    const config::Levels levels = config::night_levels(*file);
    co_return NightLevels{levels.brightness_pct, levels.volume_pct};
  }

 private:
  watch::Sender<bool> flag_;
  SharedConfig config_;
};

// Waits for a write of the flag or a firing; false when the flag is gone.
boost::asio::awaitable<bool> next_pass(watch::Receiver<bool>& rx, Notify& changed) {
  // The || operator finishes with whichever wait succeeds first and cancels the other. Index 0
  // carries the bool from changed(), where false ends the loop; index 1 is a firing, which has no
  // value and so counts as true.
  auto woken = co_await (rx.changed() || changed.notified());
  co_return woken.index() == 1 || std::get<0>(woken);
}

void log_closed(std::string_view loop) {
  log::info(kTarget, "Night mode receiver closed, stopping " + std::string(loop) + " update loop",
            {log::disp("error", "channel closed")});
}

}  // namespace

std::shared_ptr<const NightModeSource> night_mode_source(watch::Sender<bool> flag, SharedConfig config) {
  return std::make_shared<ConfigNightMode>(std::move(flag), std::move(config));
}

namespace {

// One pass of a level loop: applies the level in effect and shows it.
using LevelPass = std::function<boost::asio::awaitable<void>(bool night_active)>;

// Makes a pass at once, then on every write of the flag and every firing of
// `changed`, until the flag is gone.
boost::asio::awaitable<void> level_loop(std::shared_ptr<const NightModeSource> night_mode,
                                        std::shared_ptr<Notify> changed, LevelPass pass, std::string_view name) {
  auto rx = night_mode->subscribe_night_mode();
  do {
    // The flag is read afresh for each pass, so a pass woken by `changed` also follows the mode
    // now in effect.
    const bool active = rx.borrow_and_update();
    co_await pass(active);
  } while (co_await next_pass(rx, *changed));
  log_closed(name);
}

boost::asio::awaitable<void> brightness_pass(Backlight backlight, std::shared_ptr<const NightModeSource> night_mode,
                                             std::shared_ptr<const display::Screen> display, bool active) {
  std::uint8_t pct = 0;
  if (active) {
    pct = (co_await night_mode->read_night_levels()).brightness_pct;
  } else {
    pct = co_await backlight.current_brightness();
  }
  // A failed write is only logged: the display is still given the wanted level, and the loop goes
  // on to wait for the next wake.
  if (auto applied = co_await backlight.apply_brightness(pct); !applied) {
    log::warn(kTarget, "Failed to set display brightness",
              {log::str("error", applied.error().chain()), log::disp("brightness", pct),
               log::disp("night_mode_active", active)});
  }
  display->set_brightness(pct);
}

boost::asio::awaitable<void> volume_pass(audio::SoundPlayer sound_player,
                                         std::shared_ptr<const NightModeSource> night_mode,
                                         std::shared_ptr<const display::Screen> display, bool active) {
  std::uint8_t pct = 0;
  if (active) {
    pct = (co_await night_mode->read_night_levels()).volume_pct;
  } else {
    pct = co_await sound_player.current_sound_volume();
  }
  if (auto applied = co_await sound_player.apply_volume(pct); !applied) {
    log::warn(kTarget, "Failed to set audio sound volume",
              {log::str("error", applied.error().text()), log::disp("volume", pct),
               log::disp("night_mode_active", active)});
  }
  display->set_sound_volume(pct);
}

}  // namespace

boost::asio::awaitable<void> brightness_loop(Backlight backlight, std::shared_ptr<const NightModeSource> night_mode,
                                             std::shared_ptr<const display::Screen> display,
                                             std::shared_ptr<Notify> changed) {
  // The lambda is no coroutine itself; it passes copies of its captures as by-value parameters, so
  // a running pass owns what it uses and does not reach back into the lambda.
  LevelPass pass = [backlight, night_mode, display](bool active) {
    return brightness_pass(backlight, night_mode, display, active);
  };
  co_await level_loop(night_mode, std::move(changed), std::move(pass), "brightness");
}

boost::asio::awaitable<void> display_state_loop(std::shared_ptr<const NightModeSource> night_mode,
                                                std::shared_ptr<const display::Screen> display) {
  // No Notify here: what this loop shows depends on the flag alone.
  auto rx = night_mode->subscribe_night_mode();
  do {
    const bool active = rx.borrow_and_update();
    // The scene index is reset before night mode is switched on, and left alone when it is
    // switched off.
    if (active) display->reset_scene_index();
    display->set_night_mode(active);
  } while (co_await rx.changed());
  log_closed("display");
}

boost::asio::awaitable<void> sound_volume_loop(audio::SoundPlayer sound_player,
                                               std::shared_ptr<const NightModeSource> night_mode,
                                               std::shared_ptr<const display::Screen> display,
                                               std::shared_ptr<Notify> changed) {
  LevelPass pass = [sound_player, night_mode, display](bool active) {
    return volume_pass(sound_player, night_mode, display, active);
  };
  co_await level_loop(night_mode, std::move(changed), std::move(pass), "sound volume");
}

SystemManager SystemManager::start(const Executor& ex, Backlight backlight, audio::SoundPlayer sound_player,
                                   std::shared_ptr<const NightModeSource> night_mode,
                                   std::shared_ptr<const display::Screen> display) {
  SystemManager manager(std::move(backlight), std::move(sound_player));
  // The manager's Notify pointers are copied, so a firing through the returned manager reaches the
  // matching loop. night_mode and display are copied too, not moved, since the later spawns still
  // need them.
  spawn(ex, "brightness loop", brightness_loop(manager.backlight_, night_mode, display, manager.brightness_notify_));
  spawn(ex, "display state loop", display_state_loop(night_mode, display));
  spawn(ex, "sound volume loop",
        sound_volume_loop(manager.sound_player_, night_mode, display, manager.volume_notify_));
  return manager;
}

}  // namespace dalk::system
