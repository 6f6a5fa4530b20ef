#pragma once
// The daemon's one configuration document behind its lock, the one way to
// change it, and the levels it gives where it holds none of its own.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

#include "dalk/config/config_file.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::config {

using SharedConfig = std::shared_ptr<RwLock<ConfigFile>>;

// `change` edits a copy of the locked document; the copy is validated and
// saved, and only a saved copy replaces the document, so a failed step
// leaves memory and file as they were. The save and the replacement run to
// their end in a task of their own that holds the lock meanwhile (the lock
// must outlive it, as a SharedConfig's does): a caller cancelled midway
// never leaves the file holding a change the running document lacks. A
// caller still there gets the lock back and logs the change its own way
// once it succeeded.
boost::asio::awaitable<Status> change_and_save(WriteGuard<ConfigFile>& document, std::function<void(Config&)> change);

// Told after a saved change of the time system, the date or the number
// format (a settings call, the set-up): what the screen shows in them is
// drawn again at once from the saved document, not at its next refresh.
// The value counts the changes; only that it changed matters.
using FormatsSender = watch::Sender<std::uint64_t>;
using FormatsReceiver = watch::Receiver<std::uint64_t>;
inline void tell_formats_changed(const FormatsSender& formats) {
  formats.send_modify([](std::uint64_t& changes) { ++changes; });
}

struct Levels {
  std::uint8_t brightness_pct = 0;
  std::uint8_t volume_pct = 0;
};
// The day levels: the document's, else the file's default levels.
Levels day_levels(const ConfigFile& file);
// The night levels: the night_mode record's, else the default night levels
// (never the day levels).
Levels night_levels(const ConfigFile& file);

}  // namespace dalk::config
