/*
 * Turns a local civil time into the record of numbers and ready-made texts that a clock shows. The
 * time of day is first reduced to seconds since midnight, from which hour, minute, second and the
 * afternoon flag are all derived, so they cannot disagree.
 */
#include "dalk/display/ui/date_time_info.hpp"

#include "dalk/time/timezone.hpp"

namespace dalk::display::ui {

namespace {
// Pads to at least two digits: 7 becomes 07, while a longer number is kept whole.
QString two(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

QString weekday_text(cctz::weekday day) {
  switch (day) {
    case cctz::weekday::monday: return QStringLiteral("Mon");
    case cctz::weekday::tuesday: return QStringLiteral("Tue");
    case cctz::weekday::wednesday: return QStringLiteral("Wed");
    case cctz::weekday::thursday: return QStringLiteral("Thu");
    case cctz::weekday::friday: return QStringLiteral("Fri");
    case cctz::weekday::saturday: return QStringLiteral("Sat");
    case cctz::weekday::sunday: return QStringLiteral("Sun");
  }
  return {};
}
}  // namespace

// The civil time must already be in the zone named by time_zone, which is only stored here.
// 15:04:09 gives 54249 seconds, and from that hour 15, minute 4 and second 9.
DateTimeInfo DateTimeInfo::from_local_time(const dalk::time::LocalDateTime& local, QString time_zone,
                                           bool is_24_hour) {
  const cctz::civil_second& c = local.civil;
  // A leap second's 60 counts as 59: the record never shows second 60.
  const int seconds_of_day = static_cast<int>(c.hour()) * 3600 + static_cast<int>(c.minute()) * 60 +
                             std::min(static_cast<int>(c.second()), 59);
  DateTimeInfo info;
  info.hour_24 = seconds_of_day / 3600;
  // Hours 0 and 12 both show as 12, and 15 shows as 3.
  info.hour_12 = info.hour_24 % 12 == 0 ? 12 : info.hour_24 % 12;
  info.minute = (seconds_of_day / 60) % 60;
  info.second = seconds_of_day % 60;
  info.day = static_cast<int>(c.day());
  info.month = static_cast<int>(c.month());
  info.year = static_cast<int>(c.year());
  info.date_text = two(info.day) + QStringLiteral(". ") + two(info.month) + QStringLiteral(". ") +
                   QString::number(info.year);
  info.time_24 = two(info.hour_24) + u':' + two(info.minute) + u':' + two(info.second);
  info.time_12 = two(info.hour_12) + u':' + two(info.minute) + u':' + two(info.second);
  info.short_time_24 = two(info.hour_24) + u':' + two(info.minute);
  info.short_time_12 = two(info.hour_12) + u':' + two(info.minute);
  info.weekday = weekday_text(cctz::get_weekday(cctz::civil_day(c)));
  info.time_zone = std::move(time_zone);
  info.is_24_hour = is_24_hour;
  // 43200 seconds is noon, so 12:00:00 already counts as afternoon.
  info.is_pm = seconds_of_day >= 43200;
  return info;
}

}  // namespace dalk::display::ui
