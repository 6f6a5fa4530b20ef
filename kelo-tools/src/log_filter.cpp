/*
 * Parses a logging spec of comma-separated targets with levels, optionally followed by "/" and a
 * regular expression for the message. parse collects the directives; allows then picks the one
 * that fits a target best, and allows_message applies the expression. Bad parts are reported
 * through the warn callback and skipped, so parsing always yields a usable filter.
 */
#include "log_filter.hpp"

#include <algorithm>
#include <cctype>

namespace kelo::log {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  std::string lower(name);
  // The parameter is unsigned char because tolower is undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

Filter Filter::parse(std::string_view spec, Level global, void (*warn)(const std::string&)) {
  Filter filter(global);
  std::string_view list = spec;
  std::optional<std::string_view> pattern;
  // Only the first "/" splits, so later ones belong to the expression. "fs=debug,net/err" gives fs
  // at Debug, net at Trace and the expression "err".
  if (const auto slash = spec.find('/'); slash != std::string_view::npos) {
    list = spec.substr(0, slash);
    pattern = spec.substr(slash + 1);
  }
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view piece = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (parse_level(piece)) continue;  // a global level: the flags decide that one
      filter.targets_.push_back({std::string(piece), Level::Trace});
      continue;
    }
    const std::string_view target = trim(piece.substr(0, eq));
    const auto level = parse_level(trim(piece.substr(eq + 1)));
    // An empty target, an unknown level or a second "=" as in "a=b=c" makes the piece invalid.
    if (target.empty() || !level || piece.find('=', eq + 1) != std::string_view::npos) {
      warn("warning: invalid logging spec '" + std::string(piece) + "', ignoring it");
      continue;
    }
    filter.targets_.push_back({std::string(target), *level});
  }
  if (pattern) {
    try {
      filter.message_.emplace(std::string(*pattern));
    } catch (const std::regex_error& e) {
      // message_ stays empty after the throw, so messages of all kinds pass.
      warn("warning: invalid regex filter - " + std::string(e.what()));
    }
  }
  return filter;
}

bool Filter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : targets_) {
    if (target.substr(0, d.target.size()) != d.target) continue;
    // The longest matching prefix wins, and on equal length the later directive. With
    // "kelo_tools=warn,kelo_tools::copy=debug", the target "kelo_tools::copy" gets Debug. Prefixes
    // are compared by characters, so "kelo_tools" also covers "kelo_tools_x".
    if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
  }
  const Level limit = best != nullptr ? best->level : global_;
  return level != Level::Off && static_cast<int>(level) <= static_cast<int>(limit);
}

bool Filter::allows_message(std::string_view message) const {
  if (!message_) return true;
  return std::regex_search(message.begin(), message.end(), *message_);
}

}  // namespace kelo::log
