#include "dalk/config/shared_config.hpp"

namespace dalk::config {

boost::asio::awaitable<Status> change_and_save(ConfigFile& document, std::function<void(Config&)> change) {
  ConfigFile working = document;
  change(working.config);
  Status saved = working.config.validate();
  if (saved) saved = co_await save_config(working);
  if (!saved) co_return saved;
  document = std::move(working);
  co_return Status{};
}

Levels day_levels(const ConfigFile& file) {
  const DefaultLevels& defaults = file.default_levels;
  return Levels{file.config.brightness_pct.value_or(defaults.default_brightness_pct),
                file.config.sound_volume_pct.value_or(defaults.default_volume_pct)};
}

Levels night_levels(const ConfigFile& file) {
  const DefaultLevels& defaults = file.default_levels;
  Levels levels{defaults.default_night_brightness_pct, defaults.default_night_volume_pct};
  if (const auto& night = file.config.night_mode) {
    levels.brightness_pct = night->brightness_pct.value_or(levels.brightness_pct);
    levels.volume_pct = night->sound_volume_pct.value_or(levels.volume_pct);
  }
  return levels;
}

}  // namespace dalk::config
