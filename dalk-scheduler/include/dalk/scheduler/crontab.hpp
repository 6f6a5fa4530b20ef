#pragma once
// The managed system crontab: its text layout, the entry record, and the
// operations that load it and rewrite it whole in place.
//
// These functions block on file I/O: the scheduler runs them on the blocking
// pool. None of them locks; the caller holds the crontab exclusively.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dalk/scheduler/cron.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::scheduler {

// The managed-file header, the file's first line (76 bytes, no line feed).
inline constexpr std::string_view kCrontabHeader =
    "# This file is automatically managed by the scheduler - DO NOT EDIT MANUALLY";
inline constexpr std::string_view kDefaultCrontabPath = "/etc/crontabs/root";

// One job line with its optional "### source" line.
struct CronEntry {
  CronSchedule schedule;
  std::string command;
  std::optional<std::string> source;

  // "### source" (when there is one), then "pattern command".
  std::vector<std::string> lines() const;
  // The lines joined by line feeds, with none at the end.
  std::string render() const;
};

// Entries of a crontab's lines in file order; the first bad job line fails
// the whole parse.
Result<std::vector<CronEntry>> parse_crontab(std::vector<std::string> lines);

// The handle of one crontab file: its path and the entries last loaded.
class Crontab {
 public:
  // The default path is /etc/crontabs/root. Touches no file.
  explicit Crontab(std::optional<std::filesystem::path> path = std::nullopt);

  const std::filesystem::path& path() const { return path_; }
  const std::vector<CronEntry>& entries() const { return entries_; }
  std::vector<CronEntry>& entries() { return entries_; }

 private:
  std::filesystem::path path_;
  std::vector<CronEntry> entries_;
};

// Creates the directory and an empty file when the file is missing (never
// truncating one that appears meanwhile), else loads the file's entries.
// On failure the entry list is unchanged.
Status open_crontab(Crontab& crontab);

// Reads an open file descriptor (taken over and closed) line by line: CRLF
// endings allowed, lines that are not UTF-8 dropped; then parses them.
Result<std::vector<CronEntry>> read_crontab(int fd);

// Drop the entries of one source / one command and rewrite the file when
// something was dropped. Return the number dropped.
Result<std::size_t> remove_crontab_source(Crontab& crontab, std::string_view source);
Result<std::size_t> remove_crontab_command(Crontab& crontab, std::string_view command);

// Rewrites the file with the header first unless it already starts with it
// (leading white space allowed) and holds entries.
Status ensure_crontab_disclaimer(Crontab& crontab);

// Replaces the entry of the same source and appends this one to the file.
// An entry whose pattern, command or source holds a carriage return or line
// feed is refused: it would write extra crontab lines.
Status add_crontab_entry(Crontab& crontab, CronEntry entry);

// Start-up load: opens the managed file, then checks every other regular
// crontab of its directory (warnings only).
Status load_crontabs(Crontab& crontab);

}  // namespace dalk::scheduler
