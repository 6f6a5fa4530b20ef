/*
 * Fixes the log keys for an alarm's id, name and time in one place, so that log lines from
 * different steps can be matched by key.
 */
#pragma once
// Log fields the alarm code writes again and again.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "dalk/config/alarm.hpp"
#include "dalk/config/notation.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::alarm::fields {

inline log::Field alarm_id(std::string_view id) { return log::disp("alarm_id", id); }
inline log::Field alarm_name(std::string_view name) { return log::disp("alarm_name", name); }
inline log::Field alarm_time(const config::TimeOfDay& time) {
  return log::disp("alarm_time", config::format_time_of_day(time));
}
template <typename N>
log::Field number(std::string_view name, N value) {
  // The value is turned into text first, so one helper serves integers of different widths.
  return log::dbg(name, fmt::format("{}", value));
}
inline log::Field flag(std::string_view name, bool value) { return log::dbg(name, value ? "true" : "false"); }

}  // namespace dalk::alarm::fields
