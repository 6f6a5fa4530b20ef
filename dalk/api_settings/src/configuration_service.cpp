/*
 * Answers the API calls that read and change the display, night mode, sound, general and LED
 * settings, and plays a sound on request. A plain setter packs its change, its failure texts and
 * its follow-up into a Setting and passes it to save, which has save_setting_work take the write
 * lock, save the document and then notify. Enabling night mode and changing its interval go
 * through the night-mode controller instead. The getters of stored settings hold the read lock
 * only while they take values from the document, so a reply reflects one state of it.
 */
#include <fmt/format.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "conversions.hpp"
#include "dalk/api/configuration_service.hpp"
#include "dalk/api/field_checks.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "dalk/audio/sound_player.hpp"
#include "dalk/config/sounds.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::api_settings {
namespace {

using api::Call;
using api::CallRequest;
using api::Code;
using api::Empty;
using boost::asio::awaitable;
namespace pb = orvane::dalk::web;

constexpr std::string_view kTarget = "dalk::api::configuration";

// Writes a bool as the word true or false in a debug-style field; the success line of the night
// mode interval uses it for is_active.
log::Field flag(std::string_view name, bool value) { return log::dbg(name, value ? "true" : "false"); }

// Pads both parts to two digits, so 7 hours and 5 minutes give "07:05"; both ends of the night
// interval in the display settings are sent this way.
std::string hour_minute(const config::TimeOfDay& t) { return fmt::format("{:02}:{:02}", t.hour, t.minute); }

// One setter's change of the document and what follows it.
struct Setting {
  // Runs under the write lock, possibly after the handler that made it is gone, so it must hold
  // its values by copy and never refer to the request.
  std::function<void(config::Config&)> change;
  // A failed save logs `failure_log` and its cause at `failure_level` and
  // answers INTERNAL `failure_answer`.
  log::Level failure_level;
  // Must end in its own separator, because the cause is appended directly: "Cannot set display
  // brightness: " is followed at once by the error's text.
  std::string failure_log;
  // The client gets this fixed text alone; the cause goes to the log.
  std::string failure_answer;
  // After the save, still under the lock, so that the running parts never
  // hear of a state that the file does not hold: the success line and the
  // notification (may be empty).
  std::function<void()> saved;
  // True when the document already holds the setting: nothing is saved or
  // told (may be empty).
  std::function<bool(const config::Config&)> holds;
};

// The save and what follows it run to their end (run_to_end) whatever
// becomes of the caller: the work takes the lock itself and owns copies of
// the handles it tells.
awaitable<api::UnaryResult<Empty>> save_setting_work(SharedConfig config, Setting setting) {
  // The handle lives until the coroutine ends, so the comparison, the save and the notification
  // happen with no other writer in between.
  auto document = co_await config->write();
  // Only the LED setter fills `holds`. For the other settings, sending the same value again saves
  // the document again and repeats the notification.
  if (setting.holds && setting.holds(document->config)) co_return api::empty_reply();
  // Only `change` is moved out here; the failure texts and `saved` are still needed below.
  Status saved = co_await config::change_and_save(document, std::move(setting.change));
  // Returning here skips `saved`, so a loop or task is not woken for a value that was not stored.
  if (!saved) {
    log::emit(setting.failure_level, kTarget, setting.failure_log + saved.error().display());
    co_return api::fail(Code::Internal, setting.failure_answer);
  }
  // Calling an empty std::function throws std::bad_function_call, and several setters leave this
  // one empty, hence the test.
  if (setting.saved) setting.saved();
  co_return api::empty_reply();
}

// The success line of a level and the wake-up of the loop that applies it.
std::function<void()> level_saved(std::string message, std::string field, std::uint32_t pct,
                                  std::shared_ptr<Notify> changed) {
  // The lambda owns its strings and its share of the Notify, since it runs only after the save,
  // when the setter's own variables may be gone. `changed` must not be null: it is dereferenced as
  // it is.
  return [message = std::move(message), field = std::move(field), pct, changed = std::move(changed)] {
    log::info(kTarget, message, {log::disp(field, pct)});
    // The wake-up carries no value. The day and the night setter of a level fire the same Notify,
    // so the woken loop has to work out for itself which level applies.
    changed->notify_one();
  };
}

// The playback runs in a task of its own so that it plays to its end even
// when the caller goes away.
awaitable<Status> playback_task(SoundPlayback play, config::Sound sound) {
  // The failure is logged here and not in the play_sound handler, because that handler may no
  // longer be waiting when the playback ends.
  Status played = co_await play(sound);
  if (!played) log::error(kTarget, "Failed to play sound, error " + played.error().display());
  co_return played;
}

// Keeps no copy of a setting: each getter reads the shared document afresh, and each change goes
// to that document or to the night-mode controller. Coroutine handlers reach s_ through `this`, so
// the service must outlive them, while the work they hand to run_to_end or spawn owns its handles.
class ConfigurationServiceImpl final : public api::ConfigurationService {
 public:
  explicit ConfigurationServiceImpl(ConfigurationSettings s) : s_(std::move(s)) {}

  // ---------------------------------------------------------------- display

  Call<Empty> set_brightness(CallRequest<std::uint32_t> request) override {
    const std::uint32_t pct = request.message;
    // The check has to come before the cast to eight bits below: an unchecked 300 would be stored
    // as 300 - 256 = 44, a plausible but wrong level.
    if (auto range = api_handlers::check_brightness_pct(pct); !range.ok()) co_return api::fail(range);
    Setting setting{[pct](config::Config& c) { c.brightness_pct = static_cast<std::uint8_t>(pct); },
                    log::Level::Warn, "Cannot set display brightness: ", "Failed to set display brightness",
                    level_saved("Display brightness configuration updated", "brightness_pct", pct,
                                s_.brightness_changed),
                    {}};
    co_return co_await save("set brightness", std::move(setting));
  }

  // Returns the day brightness together with the night-mode settings, whether or not night mode is
  // enabled, so a client can show both levels at once.
  Call<pb::DisplaySettingsResponse> get_display_settings(CallRequest<Empty>) override {
    std::uint8_t brightness = 0;
    night_mode::NightModeSettings night;
    {
      // Both levels and the interval are taken under one lock, so the reply cannot mix values from
      // before and after a change. The block ends the lock before the reply is built, which keeps
      // writers from waiting for that.
      auto document = co_await s_.config->read();
      brightness = config::day_levels(*document).brightness_pct;
      night = night_mode::resolve_night_mode_settings(*document);
    }
    pb::DisplaySettingsResponse reply;
    fill_brightness(*reply.mutable_brightness(), brightness);
    fill_brightness(*reply.mutable_brightness_nightmode(), night.brightness_pct);
    reply.set_nightmode_enabled(night.enabled);
    reply.mutable_nightmode_interval()->set_from(hour_minute(night.from));
    reply.mutable_nightmode_interval()->set_to(hour_minute(night.to));
    co_return api::reply(std::move(reply));
  }

  // Differs from set_brightness in the value it writes and in its texts; the range check and the
  // Notify are the same, so a change to one usually belongs in both.
  Call<Empty> set_brightness_nightmode(CallRequest<std::uint32_t> request) override {
    const std::uint32_t pct = request.message;
    if (auto range = api_handlers::check_brightness_pct(pct); !range.ok()) co_return api::fail(range);
    Setting setting{[pct](config::Config& c) { c.set_night_mode_brightness(static_cast<std::uint8_t>(pct)); },
                    log::Level::Warn, "Cannot set night mode brightness, error: ",
                    "Failed to set night mode brightness",
                    level_saved("Night mode brightness updated", "brightness_pct", pct, s_.brightness_changed),
                    {}};
    co_return co_await save("set night mode brightness", std::move(setting));
  }

  // Does not use save: the controller has to bring its jobs in line with the stored setting, which
  // a bare change of the document would not do.
  Call<Empty> set_nightmode_enabled(CallRequest<bool> request) override {
    auto change = enable_night_mode(s_.night_mode, request.message);
    Status done = co_await run_to_end("set night mode enabled", std::move(change));
    // The cause is logged here because enable_night_mode only passes it on; the client gets the
    // fixed text.
    if (!done) {
      log::error(kTarget, "Failed to enable/disable night mode, error " + done.error().display());
      co_return api::fail(Code::Internal, "Failed to enable/disable night mode");
    }
    co_return api::empty_reply();
  }

  Call<Empty> set_nightmode_interval(CallRequest<pb::TimeInterval> request) override {
    // `from` is parsed first and a bad one answers at once, so a request with two bad ends names
    // only `from`. The order of the two times is not compared here: 22:00 to 06:00 is passed on as
    // it stands.
    auto from = api::parse_time_of_day(request.message.from());
    if (!from) co_return api::fail(from.error());
    auto to = api::parse_time_of_day(request.message.to());
    if (!to) co_return api::fail(to.error());
    auto change = set_night_mode_interval(s_.night_mode, *from, *to);
    Status done = co_await run_to_end("set night mode interval", std::move(change));
    if (!done) {
      log::error(kTarget, "Failed to set night mode interval, error: " + done.error().display());
      co_return api::fail(Code::Internal, "Failed to set night mode interval");
    }
    co_return api::empty_reply();
  }

  // ------------------------------------------------------------------ sound

  Call<pb::SoundVolumeSettingsResponse> get_sound_volume_settings(CallRequest<Empty>) override {
    std::uint8_t volume = 0;
    night_mode::NightModeSettings night;
    {
      // One lock covers the day volume and the night settings, as in get_display_settings, so the
      // two volumes belong to the same state of the document.
      auto document = co_await s_.config->read();
      volume = config::day_levels(*document).volume_pct;
      night = night_mode::resolve_night_mode_settings(*document);
    }
    pb::SoundVolumeSettingsResponse reply;
    fill_volume(*reply.mutable_volume(), volume);
    fill_volume(*reply.mutable_volume_nightmode(), night.volume_pct);
    co_return api::reply(std::move(reply));
  }

  Call<Empty> set_sound_volume(CallRequest<std::uint32_t> request) override {
    const std::uint32_t pct = request.message;
    // As with brightness, the check precedes the narrowing: 256 would otherwise wrap to 0 and mute
    // the device.
    if (auto range = api_handlers::check_volume_pct(pct); !range.ok()) co_return api::fail(range);
    Setting setting{[pct](config::Config& c) { c.sound_volume_pct = static_cast<std::uint8_t>(pct); },
                    log::Level::Warn, "Failed to set sound volume, error: ", "Failed to set sound volume",
                    level_saved("Sound volume configuration updated", "volume_pct", pct, s_.volume_changed),
                    {}};
    co_return co_await save("set sound volume", std::move(setting));
  }

  // Writes the night volume but fires the same volume_changed as the day setter.
  Call<Empty> set_sound_volume_nightmode(CallRequest<std::uint32_t> request) override {
    const std::uint32_t pct = request.message;
    if (auto range = api_handlers::check_volume_pct(pct); !range.ok()) co_return api::fail(range);
    Setting setting{[pct](config::Config& c) { c.set_night_mode_volume(static_cast<std::uint8_t>(pct)); },
                    log::Level::Warn, "Failed to set sound volume for night mode, error: ",
                    "Failed to set sound volume for night mode",
                    level_saved("Night mode sound volume updated", "volume_pct", pct, s_.volume_changed), {}};
    co_return co_await save("set night mode sound volume", std::move(setting));
  }

  Call<pb::ListSoundsResponse> list_sounds(CallRequest<Empty>) override {
    pb::ListSoundsResponse reply;
    // The reply keeps the order of kAllSounds. The id is what a client sends back in play_sound;
    // the display name is for showing only.
    for (config::Sound sound : config::kAllSounds) {
      auto* info = reply.add_sounds();
      info->set_id(std::string(config::sound_id(sound)));
      info->set_name(std::string(config::sound_display_name(sound)));
    }
    co_return api::reply(std::move(reply));
  }

  Call<Empty> play_sound(CallRequest<pb::PlaySoundRequest> request) override {
    const auto sound = config::sound_from_id(request.message.sound_id());
    // An unknown id is the client's mistake and is refused before a task is started.
    if (!sound) {
      log::warn(kTarget, "Failed to parse sound, error Matching variant not found");
      co_return api::fail(Code::InvalidArgument, "Invalid sound_id");
    }
    const auto ex = co_await boost::asio::this_coro::executor;
    // The task gets its own copies of the playback function and the sound, so it depends neither
    // on this handler nor on the request while it plays.
    auto playback = spawn(ex, "play_sound", playback_task(s_.play_sound, *sound));
    try {
      // The reply waits for the end of the sound. A failed Status leaves the try block without
      // returning and so reaches the same INTERNAL answer as an exception.
      Status played = co_await playback.join();
      if (played) co_return api::empty_reply();
    } catch (const std::exception&) {
      // An aborted or failed task answers like a failed playback.
    }
    co_return api::fail(Code::Internal, "Failed to play sound");
  }

  // ------------------------------------------------------ general settings

  Call<pb::GeneralSettingsDataResponse> get_general_settings_data(CallRequest<Empty>) override {
    config::LocalizationConfig local;
    bool data_collection = false;
    {
      auto document = co_await s_.config->read();
      // value_or makes a copy, so `local` stays usable after the lock is released. A document
      // without a localization section is answered with the defaults of LocalizationConfig.
      local = document->config.localization.value_or(config::LocalizationConfig{});
      // An unset value reads as false, whereas get_settings_data of the first set-up proposes
      // true.
      data_collection = document->config.data_collection.value_or(false);
    }
    pb::GeneralSettingsDataResponse reply;
    // to_api_number adds one, since 0 means unspecified in the API: the first day of the week
    // list, position 0, is sent as 1 and the last, position 6, as 7. The setters below subtract
    // the one again.
    reply.set_time_format(static_cast<pb::TimeFormat>(to_api_number(local.time_system)));
    reply.set_date_format(static_cast<pb::DateFormat>(to_api_number(local.date_format)));
    reply.set_number_format(static_cast<pb::NumberFormat>(to_api_number(local.number_format)));
    reply.set_temperature_unit(static_cast<pb::TemperatureUnit>(to_api_number(local.temperature_unit)));
    reply.set_first_day_of_week(static_cast<pb::Weekday>(to_api_number(local.first_day_of_week)));
    reply.mutable_show_seconds_status_bar()->set_value(local.show_seconds_in_status_bar);
    reply.mutable_data_collection()->set_value(data_collection);
    co_return api::reply(std::move(reply));
  }

  // The screen shows figures and times in these: it is told once saved.
  Call<Empty> set_time_format(CallRequest<pb::SetTimeFormatRequest> request) override {
    // With two time formats, 1 and 2 convert to positions 0 and 1, while 0 and 3 give no value and
    // are answered as a violation of "time_format". The violation uses the API's field name; the
    // log of a failed save uses the configuration's name, time_system.
    return set_converted(to_time_system(request.message.time_format()), "time_format",
                         "time_format cannot be unspecified", &config::Config::set_time_system, "time_system",
                         formats_saved());
  }
  Call<Empty> set_date_format(CallRequest<pb::SetDateFormatRequest> request) override {
    return set_converted(to_date_format(request.message.date_format()), "date_format",
                         "date_format cannot be unspecified", &config::Config::set_date_format, "date_format",
                         formats_saved());
  }
  Call<Empty> set_number_format(CallRequest<pb::SetNumberFormatRequest> request) override {
    return set_converted(to_number_format(request.message.number_format()), "number_format",
                         "number_format cannot be unspecified", &config::Config::set_number_format,
                         "number_format", formats_saved());
  }
  // Passes no follow-up, unlike the three formats above: a new first day of the week is saved, but
  // `formats` is not told.
  Call<Empty> set_first_day_of_week(CallRequest<pb::SetFirstDayOfWeekRequest> request) override {
    return set_converted(to_weekday(request.message.first_day_of_week()), "first_day_of_week",
                         "value cannot be unspecified", &config::Config::set_first_day_of_week,
                         "first_day_of_week");
  }
  // Also saved without telling `formats`.
  Call<Empty> set_temperature_unit(CallRequest<pb::SetTemperatureUnitRequest> request) override {
    return set_converted(to_temperature_unit(request.message.temperature_unit()), "temperature_unit",
                         "value cannot be unspecified", &config::Config::set_temperature_unit,
                         "temperature_unit");
  }

  Call<Empty> set_data_collection(CallRequest<bool> request) override {
    // Copied into a local so that the change captures the bare value and not the request.
    const bool value = request.message;
    return save_setting([value](config::Config& c) { c.data_collection = value; },
                        "Failed to save data_collection");
  }

  Call<Empty> show_seconds_in_status_bar(CallRequest<bool> request) override {
    const bool value = request.message;
    return save_setting([value](config::Config& c) { c.set_show_seconds_in_status_bar(value); },
                        "Failed to show/hide seconds in status bar");
  }

  // -------------------------------------------------------------------- LED

  Call<pb::LedSettingsResponse> get_led_settings(CallRequest<Empty>) override {
    pb::LedSettingsResponse reply;
    {
      auto document = co_await s_.config->read();
      // An unset value counts as on. The comparison in set_led_enabled uses the same default, and
      // the two must stay equal, or a request could be skipped although the page shows the other
      // state.
      reply.set_led_enabled(document->config.led_enabled.value_or(true));
    }
    co_return api::reply(std::move(reply));
  }

  Call<Empty> set_led_enabled(CallRequest<bool> request) override {
    // With nothing stored, enabling equals the default of true, so nothing is written and the
    // field stays unset; disabling differs, stores false and sends Disabled.
    const bool enabled = request.message;
    // Saved before the LED tasks hear of it, so the strip never shows a
    // state that the file does not hold.
    Setting setting{[enabled](config::Config& c) { c.led_enabled = enabled; }, log::Level::Error,
                    "Failed to save led enabled, error ", "Failed to save led_enabled",
                    [state = s_.led_state, enabled] {
                      state.send(enabled ? led::LedState::Enabled : led::LedState::Disabled);
                    },
                    [enabled](const config::Config& c) { return c.led_enabled.value_or(true) == enabled; }};
    co_return co_await save("set led enabled", std::move(setting));
  }

 private:
  // The bounds are written out here, while the setters test through check_brightness_pct, so a new
  // range has to be kept the same in both places. Brightness is offered in steps of 5, volume in
  // steps of 1.
  static void fill_brightness(pb::BrightnessInfo& info, std::uint32_t value) {
    info.set_value(value);
    info.set_min(0);
    info.set_max(100);
    info.set_step(5);
  }
  static void fill_volume(pb::SoundVolume& info, std::uint32_t value) {
    info.set_value(value);
    info.set_min(0);
    info.set_max(100);
    info.set_step(1);
  }

  // The night-mode changes save, then re-create the jobs: they run to their
  // end (run_to_end), each with its own copy of the controller.
  static awaitable<Status> enable_night_mode(night_mode::NightModeController night_mode, bool enabled) {
    // The function is static and the controller is a parameter kept in the coroutine's frame, so
    // work that outlives the service touches none of its members.
    co_return co_await night_mode.set_enabled(enabled);
  }

  // Save, reschedule, publish under one lock, as enabling night mode does.
  static awaitable<Status> set_night_mode_interval(night_mode::NightModeController night_mode,
                                                   config::TimeOfDay from, config::TimeOfDay to) {
    std::function<void(config::Config&)> change = [from, to](config::Config& c) {
      c.set_night_mode_interval(from, to);
    };
    // The result only feeds the log line below; the client's answer is the same whether or not
    // night mode is active.
    auto is_active = co_await night_mode.change_settings(std::move(change));
    // Not logged here: set_nightmode_interval logs the cause and chooses the answer.
    if (!is_active) co_return tl::unexpected(is_active.error());
    log::info(kTarget, "Night mode interval updated",
              {log::str("from", config::format_time_of_day(from)), log::str("to", config::format_time_of_day(to)),
               flag("is_active", *is_active)});
    co_return Status{};
  }

  // The callback holds its own copy of the sender, as it runs inside work that may outlive the
  // service. It is given no new value, only the sender to tell.
  std::function<void()> formats_saved() const {
    return [formats = s_.formats] { config::tell_formats_changed(formats); };
  }

  // The common path of the five enumeration setters. Value is deduced from both the converted
  // number and the setter, so pairing a converter with the setter of another enumeration does not
  // compile.
  template <typename Value>
  Call<Empty> set_converted(std::optional<Value> value, std::string field, std::string description,
                            void (config::Config::*setter)(Value), std::string name,
                            std::function<void()> saved = {}) {
    // A number without a configuration value is refused before the lock is taken. This is a plain
    // function and not a coroutine, so the error has to be wrapped into a Call.
    if (!value) return api::answer_with<Empty>(api::FieldViolations(std::move(field), std::move(description)).to_status());
    const Value v = *value;
    return save_setting([setter, v](config::Config& c) { (c.*setter)(v); }, "Failed to save " + name,
                        std::move(saved));
  }

  // The setters of the general settings: no success line; a failed save
  // logs "<what>, error <cause>" and answers INTERNAL "<what>". `saved`
  // (may be empty) tells who follows the setting once it is saved.
  Call<Empty> save_setting(std::function<void(config::Config&)> change, std::string what,
                           std::function<void()> saved = {}) {
    // For "Failed to save data_collection" the log reads "Failed to save data_collection, error "
    // plus the cause. `holds` stays empty, so these settings are saved even when the value is
    // unchanged.
    Setting setting{std::move(change), log::Level::Error, what + ", error ", what, std::move(saved), {}};
    return save("save setting", std::move(setting));
  }

  // Every Setting passes through here. The work receives its own copy of the config handle, which
  // lets it finish without this object; `name` labels it for run_to_end.
  Call<Empty> save(const char* name, Setting setting) {
    return run_to_end(name, save_setting_work(s_.config, std::move(setting)));
  }

  // Filled by the constructor and not reassigned later; work that may outlive a call copies the
  // handles it needs out of it.
  ConfigurationSettings s_;
};

}  // namespace

// Takes the settings by value and moves them in, so the service has its own share of each handle.
std::shared_ptr<api::ConfigurationService> configuration_service(ConfigurationSettings settings) {
  return std::make_shared<ConfigurationServiceImpl>(std::move(settings));
}

}  // namespace dalk::api_settings
