#pragma once
// The API's enumerations and the configuration's values, one to one: the
// API number is the configuration value's position plus one, and 0 (or any
// number outside the enumeration) has no configuration value.

#include <optional>

#include "dalk/config/settings.hpp"

namespace dalk::api_settings {

template <typename E, int Count>
std::optional<E> from_api_number(int number) {
  if (number < 1 || number > Count) return std::nullopt;
  return static_cast<E>(number - 1);
}

template <typename E>
int to_api_number(E value) {
  return static_cast<int>(value) + 1;
}

inline std::optional<config::TimeFormat> to_time_system(int n) { return from_api_number<config::TimeFormat, 2>(n); }
inline std::optional<config::DateFormat> to_date_format(int n) { return from_api_number<config::DateFormat, 8>(n); }
inline std::optional<config::NumberFormat> to_number_format(int n) {
  return from_api_number<config::NumberFormat, 4>(n);
}
inline std::optional<config::TemperatureUnit> to_temperature_unit(int n) {
  return from_api_number<config::TemperatureUnit, 2>(n);
}
inline std::optional<config::Weekday> to_weekday(int n) { return from_api_number<config::Weekday, 7>(n); }

}  // namespace dalk::api_settings
