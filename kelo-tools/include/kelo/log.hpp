#pragma once
// The maintenance tool's process-wide logger: one record = level, target
// (module path such as "kelo_tools::copy") and message. Installed once by
// the entry before any subcommand runs; every module logs through here.

#include "dalk/shared/error.hpp"

#include <filesystem>
#include <string_view>

namespace kelo::log {

// Most severe first; a filter level lets a record through when the record's
// level is at or above it in severity.
enum class Level : int { Off = 0, Error, Warn, Info, Debug, Trace };

struct Options {
  bool log_to_file = false;
  bool verbose = false;
  bool quiet = false;
  // Directory under which "kelo-tools/kelo-tools.log" lives (normally /var/log).
  std::filesystem::path log_root = "/var/log";
};

// Installs the logger. Fails only when the log directory or file cannot be
// set up in file mode.
dalk::Status init_logging(const Options& options);

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) { emit(Level::Error, target, message); }
inline void warn(std::string_view target, std::string_view message) { emit(Level::Warn, target, message); }
inline void info(std::string_view target, std::string_view message) { emit(Level::Info, target, message); }
inline void debug(std::string_view target, std::string_view message) { emit(Level::Debug, target, message); }
inline void trace(std::string_view target, std::string_view message) { emit(Level::Trace, target, message); }

}  // namespace kelo::log
