#include "dalk/config/shared_config.hpp"

#include <optional>
#include <utility>

#include "dalk/shared/runtime.hpp"

namespace dalk::config {

namespace {

// The save's status and the lock it held, handed back to a caller still there.
struct Replaced {
  Status saved;
  std::optional<WriteGuard<ConfigFile>> document;
};

// Holds the lock itself: once the file is written, the running document
// follows, whatever became of the caller.
boost::asio::awaitable<Replaced> save_and_replace(WriteGuard<ConfigFile> document, ConfigFile working) {
  Status saved = co_await save_config(working);
  if (saved) *document = std::move(working);
  co_return Replaced{std::move(saved), std::move(document)};
}

}  // namespace

boost::asio::awaitable<Status> change_and_save(WriteGuard<ConfigFile>& document, std::function<void(Config&)> change) {
  ConfigFile working = *document;
  change(working.config);
  if (Status valid = working.config.validate(); !valid) co_return valid;
  auto replacing = save_and_replace(std::move(document), std::move(working));
  Replaced replaced = co_await run_to_end("save config", std::move(replacing));
  document = std::move(*replaced.document);
  co_return replaced.saved;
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
