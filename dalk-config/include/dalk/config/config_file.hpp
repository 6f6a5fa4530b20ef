#pragma once
// The configuration file: loading it, and replacing it in one step so that
// the file on disk is always either the old document or the new one.
//
// The synchronous functions do the file work and are meant for the blocking
// pool; the awaitable ones run them there and suspend the calling task.

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "dalk/config/config.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::config {

// Levels that readers use where the document holds none.
struct DefaultLevels {
  std::uint8_t default_brightness_pct = 60;
  std::uint8_t default_night_brightness_pct = 25;
  std::uint8_t default_volume_pct = 60;
  std::uint8_t default_night_volume_pct = 40;
  friend bool operator==(const DefaultLevels&, const DefaultLevels&) = default;
};

// The document with the file it is saved to. Only `config` ever changes.
struct ConfigFile {
  Config config;
  std::filesystem::path path;
  DefaultLevels default_levels;
};

// ------------------------------------------------------------------ save

// `path` with the extension of its last component replaced by "tmp"
// (appended when there is none): /etc/dalk_config.json -> /etc/dalk_config.tmp.
std::filesystem::path temporary_path(const std::filesystem::path& path);

// Writes `data` to the temporary path (created owner-only, 0600), flushes
// it to storage, renames it over `path` and flushes the directory. On
// failure `path` is untouched; the temporary file may remain.
Status replace_file_atomically_sync(const std::filesystem::path& path, std::string_view data);

// Serialises `config` in memory, then replace_file_atomically. Errors:
// "Failed to serialize config" or "Failed to replace config file", each
// with its cause.
Status write_config_sync(const Config& config, const std::filesystem::path& path);

boost::asio::awaitable<Status> replace_file_atomically(std::filesystem::path path, std::string data);
boost::asio::awaitable<Status> write_config(const Config& config, std::filesystem::path path);
// write_config of the record's document to the record's path. The record
// must stay put until the await ends: callers hold SharedConfig's write lock
// across the change and the save, which also keeps two saves of one path
// (one temporary file) from overlapping.
boost::asio::awaitable<Status> save_config(const ConfigFile& file);

// ------------------------------------------------------------------ load

enum class LoadFailure : std::uint8_t {
  NotFound,    // no file at the path
  Unreadable,  // any other read failure, or text that is not UTF-8
  Malformed,   // the text is not a valid document
  Invalid,     // the document fails validation
};

struct LoadError {
  LoadFailure failure;
  // "Failed to read config file", "Failed to deserialize config" or
  // "Config validation failed", with the cause.
  Error error;
};

tl::expected<Config, LoadError> load_config_sync(const std::filesystem::path& path);
boost::asio::awaitable<tl::expected<Config, LoadError>> load_config(std::filesystem::path path);

}  // namespace dalk::config
