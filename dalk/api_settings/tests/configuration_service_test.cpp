/*
 * Tests the configuration service through its API calls, with real configuration storage,
 * scheduler and night mode controller but a fixed clock and a fake sound player. Each test builds
 * the service with service(), makes calls, and then compares several views of the outcome: the
 * reply, the file on disk, the configuration in memory, the wake-ups and published values, and the
 * log. Much of the checking is about what must not happen, such as a refused or unsaved value
 * being written or announced. The fixture keeps the other ends of the channels for this.
 */
#include <boost/asio/this_coro.hpp>

#include <vector>

#include "dalk/api/configuration_service.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "dalk/audio/sound_player.hpp"
#include "settings_test_support.hpp"

namespace dalk::testing {
namespace {

using config::TimeOfDay;
namespace pb = orvane::dalk::web;

// Holds what the service is built from, so that a test can look behind the API. Call service()
// first: the scheduler, the night mode controller and the shared configuration do not exist before
// it.
class ConfigurationServiceTest : public HandlerTest {
 protected:
  // 2030-01-15 22:00 UTC is 23:00 in Prague, the test's device zone.
  static time::SysTime late_evening() { return local_instant(zone("Europe/Prague"), 2030, 1, 15, 23, 0); }

  awaitable<std::shared_ptr<api::ConfigurationService>> service(config::Config config, bool saveable = true) {
    // With `saveable` false, saving fails, which lets a test see what the service does when a
    // change cannot reach the disk.
    shared_ = shared_config(std::move(config), saveable);
    scheduler_.emplace(co_await start_scheduler());
    // A fixed time keeps the night mode results independent of when the tests run: 23:00 lies
    // inside the default interval of 22:30 to 06:30.
    time::Clock clock = [] { return late_evening(); };
    night_ = co_await night_mode::NightModeController::create(shared_, *scheduler_, tz_tx_.subscribe(), clock);
    // The fake player records the sound before it decides to fail, so a failed playback still
    // shows up in `played_`.
    api_settings::SoundPlayback playback = [this](config::Sound sound) -> awaitable<Status> {
      played_.push_back(sound);
      if (fail_playback_) co_return fail("player exited with 1");
      co_return Status{};
    };
    co_return api_settings::configuration_service(
        {shared_, brightness_changed_, volume_changed_, *night_, std::move(playback), led_tx_, formats_tx_});
  }

  // The configuration in memory, as opposed to saved(), which reads the file. The two differ when
  // a save fails.
  awaitable<config::Config> running() {
    auto document = co_await shared_->read();
    co_return document->config;
  }
  // nullopt when the file cannot be loaded. Tests that start from an empty configuration use this
  // as proof that nothing has been written yet.
  std::optional<config::Config> saved() const {
    auto loaded = config::load_config_sync(config_path());
    if (!loaded) return std::nullopt;
    return *loaded;
  }
  // Whether the notify was fired since the last check (a fired notify_one
  // leaves a permit, so a bounded wait tells).
  static awaitable<bool> fired(const std::shared_ptr<Notify>& notify) {
    // Index 0 means the notification won against the 200 ms timer. A true result uses up the
    // permit, so the next call tells about later notifications; a false one costs the full wait.
    auto r = co_await (notify->notified() || sleep_for(std::chrono::milliseconds(200)));
    co_return r.index() == 0;
  }
  awaitable<std::size_t> night_job_count() {
    auto jobs = co_await scheduler_->jobs_by_source(std::string("NightMode"));
    // A failed query also counts as 0 jobs, so a zero is firm evidence only next to an earlier
    // non-zero count.
    co_return jobs ? jobs->size() : 0;
  }

  std::shared_ptr<RwLock<config::ConfigFile>> shared_;
  // Optional because both are created inside a coroutine, in service(), and not by the fixture's
  // constructor. The scheduler must come first, as the controller is created with it.
  std::optional<scheduler::Scheduler> scheduler_;
  std::optional<night_mode::NightModeController> night_;
  std::shared_ptr<Notify> brightness_changed_ = std::make_shared<Notify>();
  std::shared_ptr<Notify> volume_changed_ = std::make_shared<Notify>();
  // Just the sender is kept; the receiver that channel() returns with it is dropped. A test that
  // wants to see changes subscribes for itself.
  watch::Sender<led::LedState> led_tx_ = watch::channel(led::LedState::Enabled).first;
  // Starts at 0 and is used as a count of published format changes.
  config::FormatsSender formats_tx_ = watch::channel<std::uint64_t>(0).first;
  std::vector<config::Sound> played_;
  bool fail_playback_ = false;
};

// Takes plain texts without checking them, so that malformed times can be sent too.
pb::TimeInterval interval(std::string from, std::string to) {
  pb::TimeInterval i;
  i.set_from(std::move(from));
  i.set_to(std::move(to));
  return i;
}

TEST_F(ConfigurationServiceTest, DefaultsFillAnEmptyConfiguration) {
  // The lambda is called on the spot and the coroutine it returns goes to run(). The closure is a
  // temporary that lives until run() returns, so the captured references are good for as long as
  // the body runs inside it.
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    auto display = co_await s->get_display_settings(empty());
    // GoogleTest's own ASSERT macros contain a plain `return`, which a coroutine may not have,
    // hence the CO_ variant. The dereference below depends on it.
    CO_ASSERT_TRUE(display.has_value());
    const auto& d = display->message;
    EXPECT_EQ(d.brightness().value(), 60u);
    EXPECT_EQ(d.brightness_nightmode().value(), 25u);
    // Day and night brightness share one range and a step of 5, while the night volume below moves
    // in steps of 1.
    for (const auto* info : {&d.brightness(), &d.brightness_nightmode()}) {
      EXPECT_EQ(info->min(), 0u);
      EXPECT_EQ(info->max(), 100u);
      EXPECT_EQ(info->step(), 5u);
    }
    EXPECT_FALSE(d.nightmode_enabled());
    EXPECT_EQ(d.nightmode_interval().from(), "22:30");
    EXPECT_EQ(d.nightmode_interval().to(), "06:30");

    auto sound = co_await s->get_sound_volume_settings(empty());
    CO_ASSERT_TRUE(sound.has_value());
    EXPECT_EQ(sound->message.volume().value(), 60u);
    EXPECT_EQ(sound->message.volume_nightmode().value(), 40u);
    EXPECT_EQ(sound->message.volume_nightmode().step(), 1u);

    auto general = co_await s->get_general_settings_data(empty());
    CO_ASSERT_TRUE(general.has_value());
    const auto& g = general->message;
    EXPECT_EQ(g.time_format(), pb::TIME_FORMAT_24_HOUR);
    EXPECT_EQ(g.date_format(), pb::DATE_FORMAT_DD_MM_YYYY_DOT);
    EXPECT_EQ(g.number_format(), pb::NUMBER_FORMAT_SPACE_GROUP_COMMA_DECIMAL);
    EXPECT_EQ(g.temperature_unit(), pb::TEMPERATURE_UNIT_CELSIUS);
    EXPECT_EQ(g.first_day_of_week(), pb::WEEKDAY_MONDAY);
    // Presence and value are tested apart: an unset field would read as false as well, and the
    // client must be able to tell "off" from "not given".
    EXPECT_TRUE(g.has_data_collection() && !g.data_collection().value());
    EXPECT_TRUE(g.has_show_seconds_status_bar() && !g.show_seconds_status_bar().value());

    auto led = co_await s->get_led_settings(empty());
    CO_ASSERT_TRUE(led.has_value());
    EXPECT_TRUE(led->message.led_enabled());
  }());
}

TEST_F(ConfigurationServiceTest, LevelSettersCheckTheRangeSaveAndWakeTheLoops) {
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    const std::string brightness_range = "Invalid brightness. Value must be within a range [0-100]";
    const std::string volume_range = "Invalid sound volume. Value must be within a range [0-100]";
    // 101 is the first value past the range. 4000000000 guards against narrowing before the check:
    // its lowest byte is 0, so cut down to eight bits it would pass as a valid brightness of 0.
    EXPECT_TRUE(failed_with(co_await s->set_brightness(req(101u)), api::Code::InvalidArgument, brightness_range));
    EXPECT_TRUE(failed_with(co_await s->set_brightness_nightmode(req(4000000000u)), api::Code::InvalidArgument,
                            brightness_range));
    EXPECT_TRUE(failed_with(co_await s->set_sound_volume(req(101u)), api::Code::InvalidArgument, volume_range));
    EXPECT_TRUE(failed_with(co_await s->set_sound_volume_nightmode(req(101u)), api::Code::InvalidArgument,
                            volume_range));
    // After four refusals there is no file and no wake-up, so the range check comes before both
    // the save and the notification.
    EXPECT_FALSE(saved().has_value());
    EXPECT_FALSE(co_await fired(brightness_changed_));
    EXPECT_FALSE(co_await fired(volume_changed_));

    // 100 and 0 are the two ends of the range and must be accepted.
    CO_ASSERT_TRUE((co_await s->set_brightness(req(100u))).has_value());
    // Asking after each setter uses up the permit, so the next check cannot be satisfied by this
    // call's wake-up.
    EXPECT_TRUE(co_await fired(brightness_changed_));
    CO_ASSERT_TRUE((co_await s->set_brightness_nightmode(req(0u))).has_value());
    EXPECT_TRUE(co_await fired(brightness_changed_));
    CO_ASSERT_TRUE((co_await s->set_sound_volume(req(0u))).has_value());
    EXPECT_TRUE(co_await fired(volume_changed_));
    CO_ASSERT_TRUE((co_await s->set_sound_volume_nightmode(req(35u))).has_value());
    EXPECT_TRUE(co_await fired(volume_changed_));

    auto file = saved();
    CO_ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->brightness_pct, 100);
    EXPECT_EQ(file->sound_volume_pct, 0);
    // The night levels created the record: disabled, 22:30 to 06:30.
    CO_ASSERT_TRUE(file->night_mode.has_value());
    // The last two values are the night brightness of 0 and the night volume of 35. The second
    // night setter must keep what the first one stored, or the 0 would be missing.
    EXPECT_EQ(*file->night_mode, (config::NightModeConfigData{false, TimeOfDay::hms(22, 30), TimeOfDay::hms(6, 30),
                                                              std::uint8_t{0}, std::uint8_t{35}}));
    EXPECT_EQ(logged({"INFO dalk::api::configuration: Display brightness configuration updated",
                      "brightness_pct=100"}),
              1u);
    EXPECT_EQ(logged({"INFO dalk::api::configuration: Night mode sound volume updated", "volume_pct=35"}), 1u);
  }());
}

TEST_F(ConfigurationServiceTest, FailedSaveKeepsMemoryAndWakesNothing) {
  run([&]() -> awaitable<void> {
    config::Config start;
    // 40 differs from both the default of 60 and the refused 70, so a wrong fallback to either
    // would show in the comparison below.
    start.brightness_pct = 40;
    auto s = co_await service(start, /*saveable=*/false);
    EXPECT_TRUE(failed_with(co_await s->set_brightness(req(70u)), api::Code::Internal,
                            "Failed to set display brightness"));
    EXPECT_TRUE(failed_with(co_await s->set_sound_volume_nightmode(req(10u)), api::Code::Internal,
                            "Failed to set sound volume for night mode"));
    // The interval is valid, so the failure comes from the save and not from parsing. The same
    // holds for the other values sent in this test.
    EXPECT_TRUE(failed_with(co_await s->set_nightmode_interval(req(interval("21:00", "07:00"))), api::Code::Internal,
                            "Failed to set night mode interval"));
    pb::SetTimeFormatRequest time_format;
    time_format.set_time_format(pb::TIME_FORMAT_12_HOUR);
    EXPECT_TRUE(failed_with(co_await s->set_time_format(req(time_format)), api::Code::Internal,
                            "Failed to save time_system"));
    EXPECT_TRUE(failed_with(co_await s->show_seconds_in_status_bar(req(true)), api::Code::Internal,
                            "Failed to show/hide seconds in status bar"));
    EXPECT_TRUE(failed_with(co_await s->set_led_enabled(req(false)), api::Code::Internal, "Failed to save led_enabled"));

    // Comparing the whole configuration also catches a night mode or localization record that a
    // failed setter left behind.
    EXPECT_EQ(co_await running(), start);
    EXPECT_FALSE(co_await fired(brightness_changed_));
    EXPECT_FALSE(co_await fired(volume_changed_));
    // The LED was asked to go off and the time format to change; neither may be published when the
    // new value is not on disk.
    EXPECT_EQ(led_tx_.borrow(), led::LedState::Enabled);
    EXPECT_EQ(formats_tx_.borrow(), 0u);
    EXPECT_EQ(logged({"WARN dalk::api::configuration: Cannot set display brightness: Failed to replace config file"}),
              1u);
    // The log level differs by setter: a failed brightness save is a warning, a failed time format
    // save an error.
    EXPECT_EQ(logged({"ERROR dalk::api::configuration: Failed to save time_system, error "}), 1u);
  }());
}

TEST_F(ConfigurationServiceTest, NightModeSwitchAndIntervalRescheduleAndPublish) {
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    CO_ASSERT_TRUE((co_await s->set_nightmode_enabled(req(true))).has_value());
    EXPECT_TRUE(night_->active_tx.borrow());  // 23:00 lies in 22:30-06:30
    // Two scheduled jobs exist while night mode is enabled. Disabling it further down must bring
    // the count back to 0.
    EXPECT_EQ(co_await night_job_count(), 2u);

    // Moving the interval off 23:00 switches night mode off at once.
    CO_ASSERT_TRUE((co_await s->set_nightmode_interval(req(interval("01:00", "05:00")))).has_value());
    EXPECT_FALSE(night_->active_tx.borrow());
    EXPECT_EQ(logged({"INFO dalk::api::configuration: Night mode interval updated", "is_active=false"}), 1u);
    auto display = co_await s->get_display_settings(empty());
    CO_ASSERT_TRUE(display.has_value());
    // Enabled and active are different things: the setting stays on although 23:00 is outside
    // 01:00 to 05:00.
    EXPECT_TRUE(display->message.nightmode_enabled());
    EXPECT_EQ(display->message.nightmode_interval().from(), "01:00");
    EXPECT_EQ(display->message.nightmode_interval().to(), "05:00");

    CO_ASSERT_TRUE((co_await s->set_nightmode_interval(req(interval("22:00", "22:00")))).has_value());
    EXPECT_FALSE(night_->active_tx.borrow());  // an empty interval is never active

    CO_ASSERT_TRUE((co_await s->set_nightmode_enabled(req(false))).has_value());
    // Disabling takes the jobs away but keeps the interval: the file still holds 22:00 from the
    // last change, ready for switching on again.
    EXPECT_EQ(co_await night_job_count(), 0u);
    auto file = saved();
    CO_ASSERT_TRUE(file.has_value() && file->night_mode.has_value());
    EXPECT_FALSE(file->night_mode->enabled);
    EXPECT_EQ(file->night_mode->from, TimeOfDay::hms(22, 0));
  }());
}

TEST_F(ConfigurationServiceTest, IntervalTextsMustBeHourAndMinute) {
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    // The pairs try an hour and a minute one past their limits, a wrong separator, an empty text,
    // surplus seconds, a bad second time after a good first one, and two bad times.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"24:00", "06:00"}, {"22:60", "06:00"}, {"22.30", "06:00"}, {"", "06:00"},
        {"22:30:15", "06:00"}, {"22:30", "6"}, {"x", "y"},
    };
    for (const auto& [from, to] : bad) {
      EXPECT_TRUE(failed_with(co_await s->set_nightmode_interval(req(interval(from, to))), api::Code::InvalidArgument,
                              "Invalid time format"))
          << from << " - " << to;
    }
    // A bad `from` stops before `to` is read: one warning per call.
    EXPECT_EQ(logged({"WARN", "Failed to parse Time in format HH:MM, error: "}), bad.size());
    // No pair may be stored in part, not even "22:30" with "6", where the first time is valid.
    EXPECT_FALSE(saved().has_value());
  }());
}

TEST_F(ConfigurationServiceTest, DisplaySettingsDropStoredSeconds) {
  run([&]() -> awaitable<void> {
    config::Config start;
    // The seconds are chosen to tell cutting from rounding: 21:15:59 must show as 21:15, whereas
    // rounding would give 21:16.
    start.night_mode = config::NightModeConfigData{true, TimeOfDay::hms(21, 15, 59), TimeOfDay::hms(5, 5, 1),
                                                   std::nullopt, std::nullopt};
    auto s = co_await service(start);
    auto display = co_await s->get_display_settings(empty());
    CO_ASSERT_TRUE(display.has_value());
    EXPECT_EQ(display->message.nightmode_interval().from(), "21:15");
    EXPECT_EQ(display->message.nightmode_interval().to(), "05:05");
    // The record exists but has no night brightness, so the default of 25 must be filled in per
    // field and not just when the whole record is missing.
    EXPECT_EQ(display->message.brightness_nightmode().value(), 25u);
  }());
}

TEST_F(ConfigurationServiceTest, SoundsAreListedAndPlayedByExactId) {
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    auto list = co_await s->list_sounds(empty());
    CO_ASSERT_TRUE(list.has_value());
    CO_ASSERT_TRUE(list->message.sounds_size() == 12);
    // Spot checks at the start, middle and end of the twelve entries pin their order and tie ids
    // and display names to their places.
    EXPECT_EQ(list->message.sounds(0).id(), "GreenCandleMorning");
    EXPECT_EQ(list->message.sounds(4).name(), "Tick tock, next block");
    EXPECT_EQ(list->message.sounds(11).name(), "Error Sound");

    // Near misses of "PriceUp": other case, a space before, a space after, a spelling with a
    // space, and nothing. Ids are compared exactly, without trimming or case folding.
    for (std::string id : {"priceup", " PriceUp", "PriceUp ", "Price up", ""}) {
      pb::PlaySoundRequest r;
      r.set_sound_id(id);
      EXPECT_TRUE(failed_with(co_await s->play_sound(req(r)), api::Code::InvalidArgument, "Invalid sound_id")) << id;
    }
    // The id is resolved before the player is asked, so five bad ids leave no playback behind.
    EXPECT_TRUE(played_.empty());
    EXPECT_EQ(logged({"WARN dalk::api::configuration: Failed to parse sound, error Matching variant not found"}), 5u);

    pb::PlaySoundRequest price_up;
    price_up.set_sound_id("PriceUp");
    EXPECT_TRUE((co_await s->play_sound(req(price_up))).has_value());
    EXPECT_EQ(played_, std::vector<config::Sound>{config::Sound::PriceUp});

    // From here on the player reports an error after recording the sound. The same valid id now
    // gives Internal, which separates a playback failure from a bad id.
    fail_playback_ = true;
    EXPECT_TRUE(failed_with(co_await s->play_sound(req(price_up)), api::Code::Internal, "Failed to play sound"));
    EXPECT_EQ(logged({"ERROR dalk::api::configuration: Failed to play sound, error player exited with 1"}), 1u);
  }());
}

TEST_F(ConfigurationServiceTest, UnspecifiedEnumerationsAreFieldViolations) {
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    // The cast lets numbers without a name through to the request, as a client could send them.
    auto time_format = [](int n) {
      pb::SetTimeFormatRequest r;
      r.set_time_format(static_cast<pb::TimeFormat>(n));
      return r;
    };
    // 0 is the unset value, 3 the first number past the two known formats, and -1 a negative. All
    // of them get the same answer.
    for (int n : {0, 3, -1}) {
      EXPECT_TRUE(violation(co_await s->set_time_format(req(time_format(n))), "time_format",
                            "time_format cannot be unspecified"))
          << n;
    }
    pb::SetDateFormatRequest date;
    date.set_date_format(static_cast<pb::DateFormat>(9));
    EXPECT_TRUE(violation(co_await s->set_date_format(req(date)), "date_format", "date_format cannot be unspecified"));
    // Nothing is set here, so the field has its default of 0; the other requests use the first
    // number past their range.
    pb::SetNumberFormatRequest number;
    EXPECT_TRUE(
        violation(co_await s->set_number_format(req(number)), "number_format", "number_format cannot be unspecified"));
    pb::SetFirstDayOfWeekRequest day;
    // Weekdays end at 7, so 8 is the first unknown one. The text for this field and for the
    // temperature unit says "value" where the formats name the field.
    day.set_first_day_of_week(static_cast<pb::Weekday>(8));
    EXPECT_TRUE(violation(co_await s->set_first_day_of_week(req(day)), "first_day_of_week",
                          "value cannot be unspecified"));
    pb::SetTemperatureUnitRequest unit;
    unit.set_temperature_unit(static_cast<pb::TemperatureUnit>(3));
    EXPECT_TRUE(violation(co_await s->set_temperature_unit(req(unit)), "temperature_unit",
                          "value cannot be unspecified"));
    EXPECT_FALSE(saved().has_value());
  }());
}

TEST_F(ConfigurationServiceTest, GeneralSettingsRoundTrip) {
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    // The first setter creates the record with the other defaults.
    pb::SetTemperatureUnitRequest unit;
    unit.set_temperature_unit(pb::TEMPERATURE_UNIT_FAHRENHEIT);
    CO_ASSERT_TRUE((co_await s->set_temperature_unit(req(unit))).has_value());
    auto file = saved();
    CO_ASSERT_TRUE(file.has_value() && file->localization.has_value());
    // A default record with one field changed: the equality below therefore also checks that the
    // setter filled the rest with defaults.
    config::LocalizationConfig expected;
    expected.temperature_unit = config::TemperatureUnit::Fahrenheit;
    EXPECT_EQ(*file->localization, expected);

    // Sends each valid number and reads it back, which covers the mapping in both directions. A
    // pair of swapped entries in one direction would come back as a different number.
    for (int n = 1; n <= 8; ++n) {
      pb::SetDateFormatRequest r;
      r.set_date_format(static_cast<pb::DateFormat>(n));
      CO_ASSERT_TRUE((co_await s->set_date_format(req(r))).has_value());
      auto got = co_await s->get_general_settings_data(empty());
      EXPECT_EQ(got->message.date_format(), n);
    }
    for (int n = 1; n <= 7; ++n) {
      pb::SetFirstDayOfWeekRequest r;
      r.set_first_day_of_week(static_cast<pb::Weekday>(n));
      CO_ASSERT_TRUE((co_await s->set_first_day_of_week(req(r))).has_value());
      EXPECT_EQ((co_await s->get_general_settings_data(empty()))->message.first_day_of_week(), n);
    }
    // These publish to formats_tx_ as the date formats above do, while the seven weekday changes
    // before them must not.
    for (int n = 1; n <= 4; ++n) {
      pb::SetNumberFormatRequest r;
      r.set_number_format(static_cast<pb::NumberFormat>(n));
      CO_ASSERT_TRUE((co_await s->set_number_format(req(r))).has_value());
      EXPECT_EQ((co_await s->get_general_settings_data(empty()))->message.number_format(), n);
    }
    // The one time format change brings the published count to 13: eight dates, four number
    // formats and this.
    pb::SetTimeFormatRequest twelve;
    twelve.set_time_format(pb::TIME_FORMAT_12_HOUR);
    CO_ASSERT_TRUE((co_await s->set_time_format(req(twelve))).has_value());
    CO_ASSERT_TRUE((co_await s->show_seconds_in_status_bar(req(true))).has_value());
    CO_ASSERT_TRUE((co_await s->set_data_collection(req(true))).has_value());
    auto got = co_await s->get_general_settings_data(empty());
    EXPECT_EQ(got->message.time_format(), pb::TIME_FORMAT_12_HOUR);
    // The screen was told of each saved time, date and number format, and
    // of nothing else.
    EXPECT_EQ(formats_tx_.borrow(), 8u + 4u + 1u);
    EXPECT_EQ(got->message.temperature_unit(), pb::TEMPERATURE_UNIT_FAHRENHEIT);
    EXPECT_TRUE(got->message.show_seconds_status_bar().value());
    EXPECT_TRUE(got->message.data_collection().value());

    // A value already stored is saved again.
    std::filesystem::remove(config_path());
    // The file was removed just before, so its return proves that the setter wrote it again though
    // the value in memory was the same.
    CO_ASSERT_TRUE((co_await s->set_time_format(req(twelve))).has_value());
    EXPECT_TRUE(saved().has_value());
  }());
}

TEST_F(ConfigurationServiceTest, LedSwitchSavesAndPublishesOnlyChanges) {
  run([&]() -> awaitable<void> {
    auto s = co_await service(config::Config{});
    // Subscribed before the first call, so has_changed() speaks about the calls of this test
    // alone.
    auto rx = led_tx_.subscribe();
    CO_ASSERT_TRUE((co_await s->set_led_enabled(req(true))).has_value());
    EXPECT_FALSE(saved().has_value());  // absent means on: nothing to do
    // The setting must stay absent in memory too, not be filled in as an explicit true.
    EXPECT_FALSE((co_await running()).led_enabled.has_value());
    EXPECT_FALSE(rx.has_changed());

    CO_ASSERT_TRUE((co_await s->set_led_enabled(req(false))).has_value());
    EXPECT_TRUE(rx.has_changed());
    // borrow_and_update() marks the value as seen. Without that, the check after the repeated call
    // would still report this first change.
    EXPECT_EQ(rx.borrow_and_update(), led::LedState::Disabled);
    auto file = saved();
    CO_ASSERT_TRUE(file.has_value());
    // The field is optional, and an absent value does not compare equal to false, so this also
    // proves that the setting was stored.
    EXPECT_EQ(file->led_enabled, false);
    EXPECT_FALSE((co_await s->get_led_settings(empty()))->message.led_enabled());

    // The same value once more: the call succeeds but subscribers are not woken again.
    CO_ASSERT_TRUE((co_await s->set_led_enabled(req(false))).has_value());
    EXPECT_FALSE(rx.has_changed());
  }());
}

}  // namespace
}  // namespace dalk::testing
