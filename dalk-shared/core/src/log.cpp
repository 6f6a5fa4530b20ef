// Provisional console sink; the full logger (filter, colours, rotating file)
// replaces this file.
#include "dalk/shared/log.hpp"

#include <cstdio>

namespace dalk::log {

bool enabled(Level level, std::string_view) { return level >= Level::Info; }

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  static constexpr const char* kNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
  std::string line = fmt::format("{} {}: {}", kNames[static_cast<int>(level)], target, message);
  for (const auto& f : fields) {
    line += f.quoted ? fmt::format(" {}=\"{}\"", f.name, f.value) : fmt::format(" {}={}", f.name, f.value);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace dalk::log
