#pragma once
// Structured logging: one event = level, target (module path such as
// "dalk::config"), message and named fields. Every component logs through
// here; the sink, filter and line format are chosen once by init_logging.

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dalk::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// How a field's value is shown in the line: a plain string is quoted with
// escapes; a display or debug rendering is written as it stands.
struct Field {
  std::string_view name;
  std::string value;
  bool quoted;
};

// A string value, shown quoted: name="value".
inline Field str(std::string_view name, std::string_view value) {
  return Field{name, std::string(value), true};
}
// A value in its display form, shown unquoted: name=value.
template <typename T>
Field disp(std::string_view name, const T& value) {
  return Field{name, fmt::format("{}", value), false};
}
// A value already rendered in debug form (numbers, booleans, error chains).
inline Field dbg(std::string_view name, std::string value) {
  return Field{name, std::move(value), false};
}

// True when an event of this level and target passes the filter.
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  emit(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  emit(Level::Error, target, message, fields);
}

}  // namespace dalk::log
