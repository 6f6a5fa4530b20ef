/*
 * Turns an auto-upgrade choice into a six-field cron pattern in local time, and reads the
 * frequency back from such a pattern. Requested values first pass through frequency_or_weekly and
 * autoupgrade_offset, which bring missing or out-of-range input into range. Their results feed
 * next_auto_upgrade_schedule, whose record store_autoupgrade_schedule puts into the configuration.
 * Nothing here keeps state or reads the clock; the caller passes in the time and the offset.
 */
#include "dalk/upgrade/schedule.hpp"

#include <fmt/format.h>

#include <sstream>
#include <string>
#include <vector>

namespace dalk::upgrade {
namespace {

constexpr std::int64_t kDay = 86'400;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Howard Hinnant's civil_from_days.
Civil civil_from_days(std::int64_t z) {
  // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year. For z
  // = 0 the steps give era 4, yoe 369, doy 306 and mp 10, hence 1 January 1970.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2), m, d};
}

// Rounds down where plain division rounds towards zero: -7200 by 86400 gives -1, not 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

UpgradeFrequency frequency_or_weekly(std::optional<std::uint32_t> value) {
  if (value && *value >= 1 && *value <= 4) return static_cast<UpgradeFrequency>(*value);
  return UpgradeFrequency::Weekly;
}

std::uint32_t autoupgrade_offset(std::optional<std::uint32_t> hour,
                                 std::optional<std::uint32_t> minute) {
  // The products need 64 bits, since a large hour times 3600 overflows 32. Times wrap at a day:
  // hour 25 becomes 3600.
  std::uint64_t t = 0;
  t = (t + std::uint64_t{hour.value_or(0)} * 3600) % kDay;
  t = (t + std::uint64_t{minute.value_or(0)} * 60) % kDay;
  return static_cast<std::uint32_t>(t);
}

config::AutoUpgradeConfig next_auto_upgrade_schedule(bool enabled, UpgradeFrequency frequency,
                                                     std::uint32_t time_of_day,
                                                     std::chrono::seconds utc_offset,
                                                     std::chrono::system_clock::time_point now) {
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t offset = utc_offset.count();
  const std::int64_t today = floor_div(now_s + offset, kDay);
  // The UTC time is laid on the current local day and then shifted, which may cross midnight
  // either way. 03:00 at -5 hours becomes 22:00 of the day before, so weekday and date must come
  // from local_day, not today.
  const std::int64_t local = today * kDay + time_of_day + offset;
  const std::int64_t local_day = floor_div(local, kDay);
  const std::int64_t secs = local - local_day * kDay;
  const Civil date = civil_from_days(local_day);
  // 1970-01-01 was a Thursday (4).
  const std::int64_t weekday = ((local_day % 7) + 7 + 3) % 7 + 1;

  std::string tail;
  switch (frequency) {
    case UpgradeFrequency::Daily:
      tail = "* * *";
      break;
    case UpgradeFrequency::Weekly:
      tail = fmt::format("* * {}", weekday);
      break;
    case UpgradeFrequency::BiWeekly:
      tail = "1,15 * *";
      break;
    case UpgradeFrequency::Monthly:
      tail = fmt::format("{} * *", date.day);
      break;
  }
  const std::string pattern =
      fmt::format("{} {} {} {}", secs % 60, secs / 60 % 60, secs / 3600, tail);
  config::AutoUpgradeConfig out;
  out.enabled = enabled;
  // A pattern that does not parse leaves cron empty, which reschedule_auto_upgrade reports as an
  // error if the setting is enabled.
  if (auto parsed = scheduler::CronSchedule::parse(pattern)) out.cron = std::move(*parsed);
  return out;
}

// Weekly is the fallback for whatever fits no other shape, such as five fields or a restricted
// month.
UpgradeFrequency classify_auto_upgrade_cron(std::string_view pattern) {
  if (pattern.find("1,15") != std::string_view::npos) return UpgradeFrequency::BiWeekly;
  std::istringstream in{std::string(pattern)};
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  if (fields.size() < 6) return UpgradeFrequency::Weekly;
  const bool dom = fields[3] == "*", month = fields[4] == "*", dow = fields[5] == "*";
  if (dom && month && dow) return UpgradeFrequency::Daily;
  if (dom && month) return UpgradeFrequency::Weekly;
  if (!dom && month && dow) return UpgradeFrequency::Monthly;
  return UpgradeFrequency::Weekly;
}

void store_autoupgrade_schedule(config::Config& config, config::AutoUpgradeConfig record) {
  config.autoupgrade.reset();
  config.autoupgrade = std::move(record);
}

}  // namespace dalk::upgrade
