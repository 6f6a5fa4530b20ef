/*
 * Sends log records either to a rotating file or to standard error, as chosen once by
 * init_logging. enabled decides by level and target, and emit asks it before formatting anything.
 * File mode compares with one level, while standard-error mode uses a Filter that can also look at
 * the message. Until init_logging succeeds, records are dropped silently.
 */
#include "kelo/log.hpp"

#include "log_filter.hpp"

#include "dalk/shared/log_setup.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kelo::log {

namespace {

// Environment of the standard-error logger.
constexpr const char* kFilterVariable = "KELO_LOG";
constexpr const char* kStyleVariable = "KELO_LOG_STYLE";

struct Logger {
  bool to_file = false;
  Level file_level = Level::Info;
  std::optional<Filter> filter;  // standard-error mode only
  bool colour = false;
  // Guards the standard-error output only.
  std::mutex mutex;
  std::unique_ptr<dalk::log::RotatingFileWriter> file;  // serialises writes and rotations itself
};

// A plain pointer without a lock, so init_logging has to finish before other threads log.
Logger* g_logger = nullptr;

void warn_on_stderr(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
}

const char* env(const char* name) { return std::getenv(name); }

// "always" and "never" settle the matter; any other value falls through to the automatic check of
// terminal, TERM and NO_COLOR.
bool colour_wanted() {
  if (const char* style = env(kStyleVariable)) {
    const std::string s(style);
    if (s == "always") return true;
    if (s == "never") return false;
  }
  const char* term = env("TERM");
  return ::isatty(STDERR_FILENO) == 1 && term != nullptr && std::string(term) != "dumb" &&
         env("NO_COLOR") == nullptr;
}

dalk::log::Level shared_level(Level level) {
  switch (level) {
    case Level::Error: return dalk::log::Level::Error;
    case Level::Warn: return dalk::log::Level::Warn;
    case Level::Info: return dalk::log::Level::Info;
    case Level::Debug: return dalk::log::Level::Debug;
    // Off ends up here as well, but emit never passes it on because enabled refuses it.
    default: return dalk::log::Level::Trace;
  }
}

std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const std::time_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    default: return "\x1b[36m";
  }
}

// quiet wins when both flags are set.
Level selected_level(const Options& o) {
  if (o.quiet) return Level::Off;
  return o.verbose ? Level::Debug : Level::Info;
}

}  // namespace

dalk::Status init_logging(const Options& options) {
  // Later calls succeed without effect, even with different options.
  if (g_logger != nullptr) return {};
  auto logger = std::make_unique<Logger>();
  logger->to_file = options.log_to_file;
  if (options.log_to_file) {
    logger->file_level = selected_level(options);
    auto writer = dalk::log::RotatingFileWriter::open(options.log_root / "kelo-tools" / "kelo-tools.log");
    // g_logger is still null here, so after a failed open logging stays off and a new call can try
    // again.
    if (!writer) return tl::unexpected(writer.error());
    logger->file = std::move(*writer);
  } else {
    const char* spec = env(kFilterVariable);
    logger->filter = Filter::parse(spec != nullptr ? spec : "", selected_level(options), &warn_on_stderr);
    logger->colour = colour_wanted();
  }
  g_logger = logger.release();  // lives until the process ends
  return {};
}

bool enabled(Level level, std::string_view target) {
  if (g_logger == nullptr || level == Level::Off) return false;
  // Relies on the numeric order of Level, with more severe levels lower: a limit of Info admits
  // Warn but not Debug.
  if (g_logger->to_file) return static_cast<int>(level) <= static_cast<int>(g_logger->file_level);
  return g_logger->filter->allows(level, target);
}

void emit(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  if (g_logger->to_file) {
    // Same file scheme and line format as the daemon's log; a lost record
    // never changes the outcome.
    g_logger->file->write(dalk::log::format_line(std::chrono::system_clock::now(), shared_level(level), target,
                                                 message, {}, false));
    return;
  }
  // enabled cannot know the message, so a record it admits may still be dropped here.
  if (!g_logger->filter->allows_message(message)) return;
  // Padded before the colour codes are added, since the escape bytes would otherwise count towards
  // the width of five: "WARN" gets one space, "ERROR" none.
  const std::string name = fmt::format("{:<5}", level_name(level));
  const std::string shown =
      g_logger->colour ? fmt::format("{}{}\x1b[0m", level_colour(level), name) : name;
  const std::string line = fmt::format("[{} {} {}] {}\n", utc_timestamp(), shown, target, message);
  // The line is built beforehand, and the lock covers its write and flush, so lines from several
  // threads do not mix.
  std::lock_guard lock(g_logger->mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kelo::log
