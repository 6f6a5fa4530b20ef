/*
 * Gives the display tasks one place to read and change brightness, volume and night mode settings.
 * Reads go to the shared configuration or the night mode controller. The four setters build a
 * small change and pass it to one common routine, which applies and saves it under write access
 * and then signals the loop concerned. A caller thus never touches the configuration lock or the
 * notifiers itself, and learns from the returned status whether the save worked.
 */
#include "dalk/display_tasks/system_controls.hpp"

#include <functional>

#include "dalk/config/shared_config.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::display_tasks {

namespace {
constexpr std::string_view kSystemControlsTarget = "dalk::system";

using config::SharedConfig;

// Holds shared handles, not levels: each read goes back to the configuration, so a change made
// elsewhere is seen at the next call. The methods are coroutines that use the object's members
// after a suspension, so the object must outlive any call still under way.
class ConfigSystemControls final : public SystemControls {
 public:
  ConfigSystemControls(SharedConfig config, night_mode::NightModeController night_mode,
                       std::shared_ptr<Notify> brightness_notify, std::shared_ptr<Notify> volume_notify)
      : config_(std::move(config)),
        night_mode_(std::move(night_mode)),
        brightness_notify_(std::move(brightness_notify)),
        volume_notify_(std::move(volume_notify)) {}

  watch::Receiver<bool> subscribe_night_mode() const override { return night_mode_.subscribe_night_mode(); }
  boost::asio::awaitable<night_mode::NightModeSettings> read_night_mode_config() const override {
    co_return co_await night_mode::read_night_mode_config(night_mode_);
  }
  // Reports the day level even while night mode is on; the night settings come from
  // read_night_mode_config.
  boost::asio::awaitable<std::uint8_t> current_brightness() const override {
    auto document = co_await config_->read();
    co_return config::day_levels(*document).brightness_pct;
  }
  boost::asio::awaitable<std::uint8_t> current_sound_volume() const override {
    auto document = co_await config_->read();
    co_return config::day_levels(*document).volume_pct;
  }

  // The percentage is stored as passed, with no clamping in this class, so callers bring it into
  // range first.
  boost::asio::awaitable<Status> set_brightness(std::uint8_t percent) const override {
    std::function<void(config::Config&)> change = [percent](config::Config& c) { c.brightness_pct = percent; };
    co_return co_await save_level(change, "Display brightness configuration updated", "brightness_pct", percent,
                                  *brightness_notify_);
  }
  // Changes the night level and leaves the day level alone, yet signals the same notifier as
  // set_brightness: one loop serves both.
  boost::asio::awaitable<Status> set_night_mode_brightness(std::uint8_t percent) const override {
    std::function<void(config::Config&)> change = [percent](config::Config& c) { c.set_night_mode_brightness(percent); };
    co_return co_await save_level(change, "Night mode brightness updated", "brightness_pct", percent,
                                  *brightness_notify_);
  }
  // Works as set_brightness does but signals the volume notifier; with the other one, the new
  // volume would be saved without waking its loop.
  boost::asio::awaitable<Status> set_sound_volume(std::uint8_t percent) const override {
    std::function<void(config::Config&)> change = [percent](config::Config& c) { c.sound_volume_pct = percent; };
    co_return co_await save_level(change, "Sound volume configuration updated", "volume_pct", percent,
                                  *volume_notify_);
  }
  boost::asio::awaitable<Status> set_night_mode_volume(std::uint8_t percent) const override {
    std::function<void(config::Config&)> change = [percent](config::Config& c) { c.set_night_mode_volume(percent); };
    co_return co_await save_level(change, "Night mode sound volume updated", "volume_pct", percent,
                                  *volume_notify_);
  }

 private:
  // The loop is woken after the lock is released.
  boost::asio::awaitable<Status> save_level(std::function<void(config::Config&)> change, std::string_view message,
                                            std::string_view field, std::uint8_t percent, Notify& notify) const {
    {
      // Write access is held across both the change and the save, so no other writer can slip in
      // between. The inner block exists to end it before the notification.
      auto document = co_await config_->write();
      Status saved = co_await config::change_and_save(document, std::move(change));
      // A failed save returns its error at once: no success line is logged and the loop is not
      // woken.
      if (!saved) co_return saved;
      // The cast keeps the level a number: std::uint8_t is normally a character type, and a stream
      // would print 65 as the letter A.
      log::info(kSystemControlsTarget, message, {log::disp(field, static_cast<int>(percent))});
    }
    // The woken loop may read the configuration straight away; signalled inside the block, it
    // would run into the lock still held here.
    notify.notify_one();
    co_return Status{};
  }

  // Shared with the rest of the program, hence the read and write access around each use.
  SharedConfig config_;
  night_mode::NightModeController night_mode_;
  std::shared_ptr<Notify> brightness_notify_;
  std::shared_ptr<Notify> volume_notify_;
};
}  // namespace

// Both notifiers must be the ones the brightness and volume loops wait on, and neither may be
// null, because the setters dereference them unchecked.
std::shared_ptr<const SystemControls> system_controls(SharedConfig config, night_mode::NightModeController night_mode,
                                                      std::shared_ptr<Notify> brightness_notify,
                                                      std::shared_ptr<Notify> volume_notify) {
  return std::make_shared<ConfigSystemControls>(std::move(config), std::move(night_mode),
                                                std::move(brightness_notify), std::move(volume_notify));
}

bool current_night_mode_state(const SystemControls& system) { return system.subscribe_night_mode().borrow(); }

}  // namespace dalk::display_tasks
