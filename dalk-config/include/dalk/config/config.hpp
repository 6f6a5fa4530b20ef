#pragma once
// The configuration document: every setting the device keeps across
// restarts, read from and written to one JSON file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dalk/config/alarm.hpp"
#include "dalk/config/notation.hpp"
#include "dalk/config/ordered_map.hpp"
#include "dalk/config/scene.hpp"
#include "dalk/config/settings.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::json {
class Writer;
}

namespace dalk::config {

struct Config {
  OrderedMap<Scene> scenes;  // keyed by scene id, in display order
  std::optional<SceneCycling> scene_cycling;
  std::optional<LocalizationConfig> localization;
  std::optional<bool> data_collection;
  std::optional<std::uint8_t> brightness_pct;
  std::optional<NightModeConfigData> night_mode;
  std::optional<std::uint8_t> sound_volume_pct;
  std::optional<std::vector<AlarmData>> alarms;
  std::optional<bool> led_enabled;
  std::optional<AutoUpgradeConfig> autoupgrade;
  OrderedMap<Account> accounts;  // keyed by account id

  // The whole document text; the error names the first problem with its
  // line and column. Never returns a partly read document.
  static Result<Config> deserialize(std::string_view text);
  // Appends the document to the writer (pretty layout).
  Status serialize(json::Writer& writer) const;
  // The document text as the file holds it.
  std::string to_json() const;

  // Checks the layout of every scene; the first failure's message.
  Status validate() const;
  // Three scenes (clock, ticker, and a combined clock, block height and
  // ticker) with fresh ids; nothing else set.
  static Config default_config();

  // Setters: each first creates its record with the defaults when absent.
  void set_time_system(TimeFormat v);
  void set_number_format(NumberFormat v);
  void set_date_format(DateFormat v);
  void set_first_day_of_week(Weekday v);
  void set_temperature_unit(TemperatureUnit v);
  void set_show_seconds_in_status_bar(bool v);
  void set_night_mode_enabled(bool v);
  void set_night_mode_brightness(std::uint8_t pct);
  void set_night_mode_interval(TimeOfDay from, TimeOfDay to);
  void set_night_mode_volume(std::uint8_t pct);

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace dalk::config
