#pragma once
// The standard-error filter: directives from the log-level filter variable
// ("debug", "kelo_tools::copy", "config_migration=trace", optionally
// "/regex" after the list) with the global level set by the flags.

#include "kelo/log.hpp"

#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::log {

struct Directive {
  std::string target;  // prefix of a record's target
  Level level;
};

class Filter {
 public:
  explicit Filter(Level global) : global_(global) {}

  // Parses the variable's value; a malformed directive or expression is
  // reported through `warn` and ignored. The variable's own global level is
  // dropped: the flags' level stands.
  static Filter parse(std::string_view spec, Level global, void (*warn)(const std::string&));

  bool allows(Level level, std::string_view target) const;
  bool allows_message(std::string_view message) const;

 private:
  Level global_;
  std::vector<Directive> targets_;
  std::optional<std::regex> message_;
};

std::optional<Level> parse_level(std::string_view name);

}  // namespace kelo::log
