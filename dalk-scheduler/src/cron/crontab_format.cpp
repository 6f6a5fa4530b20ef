/*
 * Converts between crontab lines and entries. Parsing holds a ### line as the source of the next
 * job line, skips blank lines and other comments, and splits a job line into its pattern, which
 * goes to CronSchedule::parse(), and its command. Rendering goes the other way, with the optional
 * source line placed before the job line because parsing attaches it to the job that follows.
 */
#include <fmt/format.h>

#include <array>

#include "dalk/scheduler/crontab.hpp"
#include "dalk/shared/utf8.hpp"
#include "text.hpp"

namespace dalk::scheduler {
namespace {

constexpr std::array<std::string_view, 19> kFieldNames = {
    "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT", "JAN", "FEB", "MAR",
    "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Whether the sixth token of a job line still belongs to the pattern (a
// seconds-first pattern): numbers, lists, ranges, steps, or one name.
bool is_pattern_field(std::string_view token) {
  bool plain = true;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || c == '*' || c == ',' || c == '-' || c == '/')) {
      plain = false;
      break;
    }
  }
  if (plain) return true;
  const std::string upper = text::to_upper_ascii(token);
  for (auto name : kFieldNames) {
    if (upper == name) return true;
  }
  return false;
}

std::string join(const std::vector<std::string_view>& tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += tokens[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> CronEntry::lines() const {
  std::vector<std::string> out;
  if (source) out.push_back("### " + *source);
  out.push_back(schedule.text() + " " + command);
  return out;
}

std::string CronEntry::render() const {
  std::string out;
  for (const auto& line : lines()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// One bad job line fails the whole call; no partial list is returned.
Result<std::vector<CronEntry>> parse_crontab(std::vector<std::string> lines) {
  std::vector<CronEntry> entries;
  std::optional<std::string> pending_source_line;
  for (const std::string& raw : lines) {
    const std::string_view line = utf8::trim(raw);
    if (line.empty()) continue;
    if (line.starts_with("###")) {
      pending_source_line = std::string(line);
      continue;
    }
    if (line.starts_with("#")) continue;

    const auto tokens = text::split_white(line);
    if (tokens.size() < 6) return fail(fmt::format("Invalid cron line: too few fields: {}", line));
    // "0 30 4 * * 1 backup" has six pattern fields, as its sixth token is "1"; "30 4 * * 1 backup"
    // has five. The size check above guarantees that tokens[5] exists.
    const std::size_t pattern_fields = is_pattern_field(tokens[5]) ? 6 : 5;
    const std::string pattern = join(tokens, 0, pattern_fields);
    std::string command = join(tokens, pattern_fields, tokens.size());

    std::optional<std::string> source;
    if (pending_source_line) {
      // The source is all that follows the first space: "### nightly job" gives "nightly job".
      // Without a space there is no source.
      if (const auto space = pending_source_line->find(' '); space != std::string::npos) {
        source = pending_source_line->substr(space + 1);
      }
    }
    auto schedule = CronSchedule::parse(pattern);
    if (!schedule) {
      return fail(fmt::format("Failed to parse cron expression '{}': {}", pattern,
                              schedule.error().display()));
    }
    entries.push_back(CronEntry{std::move(*schedule), std::move(command), std::move(source)});
    // Keeps the source from passing on to the next job line as well.
    pending_source_line.reset();
  }
  return entries;
}

}  // namespace dalk::scheduler
