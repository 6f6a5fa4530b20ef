#pragma once
// User settings: localization, night mode, automatic upgrade, pool accounts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dalk/config/notation.hpp"
#include "dalk/scheduler/cron.hpp"

namespace dalk::config {

enum class TimeFormat : std::uint8_t { Hour12, Hour24 };
enum class NumberFormat : std::uint8_t {
  SpaceGroupCommaDecimal,
  CommaGroupDotDecimal,
  DotGroupCommaDecimal,
  SpaceGroupDotDecimal,
};
enum class DateFormat : std::uint8_t {
  DdMmYyyyDot,
  DdMmYyyySlash,
  DMYyyySlash,
  MDYyyySlash,
  DdMmYyyyDash,
  YyyyMDSlash,
  YyyyMmDdDot,
  YyyyMmDdDash,
};
enum class TemperatureUnit : std::uint8_t { Celsius, Fahrenheit };
enum class Weekday : std::uint8_t { Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday };
enum class AccountType : std::uint8_t { OrvanePool };

// Day number as cron counts it: Monday 1 ... Sunday 7.
constexpr int weekday_number(Weekday d) { return static_cast<int>(d) + 1; }

// The member defaults are the values a setter stores when it creates the
// record.
struct LocalizationConfig {
  TimeFormat time_system = TimeFormat::Hour24;
  NumberFormat number_format = NumberFormat::SpaceGroupCommaDecimal;
  DateFormat date_format = DateFormat::DdMmYyyyDot;
  Weekday first_day_of_week = Weekday::Monday;
  bool show_seconds_in_status_bar = false;
  TemperatureUnit temperature_unit = TemperatureUnit::Celsius;
  friend bool operator==(const LocalizationConfig&, const LocalizationConfig&) = default;
};

struct NightModeConfigData {
  bool enabled = false;
  TimeOfDay from = TimeOfDay::hms(22, 30);
  TimeOfDay to = TimeOfDay::hms(6, 30);
  // Absent: the default night levels apply.
  std::optional<std::uint8_t> brightness_pct;
  std::optional<std::uint8_t> sound_volume_pct;
  friend bool operator==(const NightModeConfigData&, const NightModeConfigData&) = default;
};

struct AutoUpgradeConfig {
  bool enabled = false;
  std::optional<scheduler::CronSchedule> cron;
  friend bool operator==(const AutoUpgradeConfig&, const AutoUpgradeConfig&) = default;
};

// The credential of a pool account; the API key is its only form.
struct Authentication {
  std::string api_key;
  friend bool operator==(const Authentication&, const Authentication&) = default;
};

struct Account {
  std::string id;
  AccountType type = AccountType::OrvanePool;
  std::string name;
  Authentication authentication;
  UtcDateTime created_at;

  // A new account with a fresh id, created now.
  static Account create(std::string name, Authentication authentication);
  friend bool operator==(const Account&, const Account&) = default;
};

std::string_view text_of(TimeFormat v);
std::string_view text_of(NumberFormat v);
std::string_view text_of(DateFormat v);
std::string_view text_of(TemperatureUnit v);
std::string_view text_of(Weekday v);

}  // namespace dalk::config
