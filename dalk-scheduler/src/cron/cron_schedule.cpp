/*
 * Parses cron patterns into bit masks and finds the next instant at which a pattern is due in a
 * time zone. Parsing upper-cases the text, expands an @ nickname, splits on white space, reads
 * each field into a bitset and packs the bitsets into the schedule's masks. The search tests those
 * masks against wall-clock time from year down to second, skipping the whole unit that does not
 * match. Day and month masks leave bit 0 unused, so the search can shift by the calendar number
 * itself; a change of offset has to be made on both sides.
 */
#include <fmt/format.h>

#include <array>
#include <bitset>

#include "dalk/scheduler/cron.hpp"
#include "dalk/shared/utf8.hpp"
#include "text.hpp"

namespace dalk::scheduler {
namespace {

// The index is the weekday's number, Sunday being 0, and must agree with the numbering in
// day_matches().
constexpr std::array<std::string_view, 7> kWeekdayNames = {"SUN", "MON", "TUE", "WED",
                                                           "THU", "FRI", "SAT"};
constexpr std::array<std::string_view, 12> kMonthNames = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Both bounds are inclusive. Names must be upper case, because they are compared with text that
// parse() has already upper-cased.
struct FieldSpec {
  std::string_view name;
  int min;
  int max;
  const std::string_view* names = nullptr;  // names[i] stands for names_base + i
  std::size_t name_count = 0;
  int names_base = 0;
  bool allows_last = false;  // "L" (day of month)
};

using Bits = std::bitset<256>;

// The bitset must have room for max - min + 1 values of the widest field, since set() throws past
// its end. "L" is kept apart from the bits because the day it means differs from month to month.
struct ParsedField {
  Bits bits;  // bit n: value n - spec.min
  bool last = false;
};

// Accepts digits only, so a sign or a space is refused, while "05" reads as 5. The limit of six
// digits keeps the value below 1,000,000, so the arithmetic cannot overflow.
std::optional<int> parse_number(std::string_view s) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// A number is checked against the field's bounds; other text has to equal a name in full. "JAN"
// has index 0 and base 1, which gives month 1.
Result<int> parse_value(std::string_view s, const FieldSpec& spec) {
  if (auto n = parse_number(s)) {
    if (*n < spec.min || *n > spec.max) {
      return fail(fmt::format("Value {} is out of range {}-{} in the {} field", *n, spec.min,
                              spec.max, spec.name));
    }
    return *n;
  }
  for (std::size_t i = 0; i < spec.name_count; ++i) {
    if (spec.names[i] == s) return spec.names_base + static_cast<int>(i);
  }
  return fail(fmt::format("Invalid value '{}' in the {} field", s, spec.name));
}

// Each comma-separated item adds its bits to the same set, so overlapping or repeated items merge.
// In the minutes field "1-10/4" sets 1, 5 and 9. An empty item, such as the one after the comma in
// "1,", fails the whole field.
Result<ParsedField> parse_field(std::string_view field, const FieldSpec& spec) {
  ParsedField out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = field.find(',', start);
    const std::string_view item =
        field.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.empty()) return fail(fmt::format("Empty list item in the {} field", spec.name));

    if (item == "L" && spec.allows_last) {
      out.last = true;
    } else {
      std::string_view range = item;
      int step = 1;
      bool has_step = false;
      if (const auto slash = item.find('/'); slash != std::string_view::npos) {
        range = item.substr(0, slash);
        const auto parsed_step = parse_number(item.substr(slash + 1));
        // A step of 0 would keep the loop that sets the bits from ending. The largest step allowed
        // is the field's size: 60 in the minutes field selects the first value alone, and 61 is
        // refused.
        if (!parsed_step || *parsed_step == 0 || *parsed_step > spec.max - spec.min + 1) {
          return fail(fmt::format("Invalid step '{}' in the {} field", item.substr(slash + 1),
                                  spec.name));
        }
        step = *parsed_step;
        has_step = true;
      }
      int first = spec.min;
      int last = spec.max;
      if (range != "*" && range != "?") {
        if (const auto dash = range.find('-'); dash != std::string_view::npos) {
          auto a = parse_value(range.substr(0, dash), spec);
          if (!a) return tl::unexpected(a.error());
          auto b = parse_value(range.substr(dash + 1), spec);
          if (!b) return tl::unexpected(b.error());
          // Ranges do not wrap round: "FRI-MON" is 5 to 1 and is refused, while "5-7" covers
          // Friday to Sunday.
          if (*a > *b) return fail(fmt::format("Invalid range '{}' in the {} field", range, spec.name));
          first = *a;
          last = *b;
        } else {
          auto v = parse_value(range, spec);
          if (!v) return tl::unexpected(v.error());
          first = *v;
          // "5/10" runs from 5 to the end of the field.
          last = has_step ? spec.max : *v;
        }
      }
      for (int v = first; v <= last; v += step) out.bits.set(static_cast<std::size_t>(v - spec.min));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Moves bit i to bit i + offset, so that with offset 1 the first day of the month lands in bit 1.
// The highest set bit plus the offset must fit in Mask: day 31 is bit 30 here and ends up in bit
// 31 of a 32-bit mask.
template <typename Mask>
Mask to_mask(const Bits& bits, int offset) {
  Mask mask = 0;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits.test(i)) mask |= Mask{1} << (i + static_cast<std::size_t>(offset));
  }
  return mask;
}

bool unrestricted(std::string_view field) {
  return !field.empty() && (field.front() == '*' || field.front() == '?');
}

// Expects upper-case text. The expansions have five fields, so parse() gives them second 0.
std::optional<std::string_view> nickname(std::string_view text) {
  if (text == "@YEARLY" || text == "@ANNUALLY") return "0 0 1 1 *";
  if (text == "@MONTHLY") return "0 0 1 * *";
  if (text == "@WEEKLY") return "0 0 * * 0";
  if (text == "@DAILY" || text == "@MIDNIGHT") return "0 0 * * *";
  if (text == "@HOURLY") return "0 * * * *";
  return std::nullopt;
}

}  // namespace

// The number of fields decides their meaning: five start with minutes and run at second 0, six
// start with seconds, and seven add a year at the end. The schedule keeps the upper-cased,
// expanded text, so text() does not return a nickname.
Result<CronSchedule> CronSchedule::parse(std::string_view pattern) {
  std::string text = text::to_upper_ascii(utf8::trim(pattern));
  if (text.empty()) return fail("Invalid pattern: the pattern is empty");
  if (text.front() == '@') {
    auto expanded = nickname(text);
    if (!expanded) return fail(fmt::format("Unknown nickname '{}'", text));
    text = std::string(*expanded);
  }

  // The pieces are views into text, which must stay unchanged until the last field has been read.
  const auto pieces = text::split_white(text);
  if (pieces.size() < 5 || pieces.size() > 7) {
    return fail(fmt::format("Invalid pattern: expected 5 to 7 fields, found {}", pieces.size()));
  }
  const bool has_seconds = pieces.size() >= 6;
  const std::size_t base = has_seconds ? 1 : 0;
  const std::string_view seconds = has_seconds ? pieces[0] : std::string_view("0");

  const FieldSpec second_spec{"seconds", 0, 59};
  const FieldSpec minute_spec{"minutes", 0, 59};
  const FieldSpec hour_spec{"hours", 0, 23};
  const FieldSpec day_spec{"day of month", 1, 31, nullptr, 0, 0, true};
  const FieldSpec month_spec{"month", 1, 12, kMonthNames.data(), kMonthNames.size(), 1};
  const FieldSpec weekday_spec{"day of week", 0, 7, kWeekdayNames.data(), kWeekdayNames.size(), 0};
  const FieldSpec year_spec{"year", kFirstYear, kFirstYear + kYearCount - 1};

  Fields f;
  auto sec = parse_field(seconds, second_spec);
  if (!sec) return tl::unexpected(sec.error());
  auto min = parse_field(pieces[base], minute_spec);
  if (!min) return tl::unexpected(min.error());
  auto hour = parse_field(pieces[base + 1], hour_spec);
  if (!hour) return tl::unexpected(hour.error());
  auto day = parse_field(pieces[base + 2], day_spec);
  if (!day) return tl::unexpected(day.error());
  auto month = parse_field(pieces[base + 3], month_spec);
  if (!month) return tl::unexpected(month.error());
  auto weekday = parse_field(pieces[base + 4], weekday_spec);
  if (!weekday) return tl::unexpected(weekday.error());

  f.seconds = to_mask<std::uint64_t>(sec->bits, 0);
  f.minutes = to_mask<std::uint64_t>(min->bits, 0);
  f.hours = to_mask<std::uint32_t>(hour->bits, 0);
  f.days = to_mask<std::uint32_t>(day->bits, 1);
  f.last_day = day->last;
  f.months = to_mask<std::uint16_t>(month->bits, 1);
  std::uint8_t weekdays = to_mask<std::uint8_t>(weekday->bits, 0);
  // day_matches() tests bits 0 to 6 only, so bit 7 is folded into bit 0. "5-7" gives 0xE0 and
  // becomes 0x61: Sunday, Friday and Saturday.
  if (weekdays & 0x80) weekdays = static_cast<std::uint8_t>((weekdays & 0x7F) | 0x01);  // 7 is Sunday
  f.weekdays = weekdays;
  f.days_restricted = !unrestricted(pieces[base + 2]);
  f.weekdays_restricted = !unrestricted(pieces[base + 4]);
  if (pieces.size() == 7) {
    auto year = parse_field(pieces[6], year_spec);
    if (!year) return tl::unexpected(year.error());
    for (int i = 0; i < kYearCount; ++i) f.years.set(i, year->bits.test(i));
  } else {
    // With every bit set, next_after() treats the year as unlimited and accepts years outside the
    // table as well.
    f.years.set();
  }
  return CronSchedule(std::move(text), f);
}

// "L" holds when the following day is in another month: 28 February matches in 2023 but not in
// 2024. With "13" and "FRI" in the two day fields, the 13th and every Friday match; with "13" and
// "*" only the 13th does.
bool CronSchedule::day_matches(const cctz::civil_day& day) const {
  const bool day_ok = ((fields_.days >> day.day()) & 1) != 0 ||
                      (fields_.last_day && (day + 1).month() != day.month());
  int weekday = 0;  // days after Sunday
  // The numbers are spelled out because the cctz enumeration begins with Monday, so a cast would
  // not give Sunday as 0.
  switch (cctz::get_weekday(day)) {
    case cctz::weekday::sunday: weekday = 0; break;
    case cctz::weekday::monday: weekday = 1; break;
    case cctz::weekday::tuesday: weekday = 2; break;
    case cctz::weekday::wednesday: weekday = 3; break;
    case cctz::weekday::thursday: weekday = 4; break;
    case cctz::weekday::friday: weekday = 5; break;
    case cctz::weekday::saturday: weekday = 6; break;
  }
  const bool weekday_ok = ((fields_.weekdays >> weekday) & 1) != 0;
  // Classic cron: when both day fields are restricted, either one suffices.
  if (fields_.days_restricted && fields_.weekdays_restricted) return day_ok || weekday_ok;
  return day_ok && weekday_ok;
}

// The result is strictly later than `after` cut to the whole second; none means that no match is
// left. A daily 04:30:00 pattern asked at 05:00:00 starts from 05:00:01, moves hour by hour to the
// next midnight and on to 04:00:00, then minute by minute to 04:30:00.
std::optional<SysSeconds> CronSchedule::next_after(time::SysTime after,
                                                   const cctz::time_zone& zone) const {
  const SysSeconds floor_after = std::chrono::floor<std::chrono::seconds>(after);
  cctz::civil_second c = zone.lookup(floor_after).cs + 1;

  // Finds the highest year the pattern allows, which is where the search gives up.
  int last_year = kFirstYear + kYearCount - 1;
  while (last_year >= kFirstYear && !fields_.years.test(last_year - kFirstYear)) --last_year;
  // Without a year field a pattern repeats within 400 years (the Gregorian
  // cycle); past that it never matches (for example 30 February).
  if (fields_.years.all()) last_year = static_cast<int>(c.year()) + 400;

  auto year_ok = [&](cctz::year_t y) {
    if (fields_.years.all()) return true;
    return y >= kFirstYear && y < kFirstYear + kYearCount && fields_.years.test(y - kFirstYear);
  };

  while (c.year() <= last_year) {
    if (!year_ok(c.year())) {
      // Converting to a coarser civil type cuts off the finer parts, so adding 1 lands on the
      // first second of the next unit. The steps below rely on this too: without it, earlier
      // matches inside the new unit would be missed.
      c = cctz::civil_second(cctz::civil_year(c) + 1);
      continue;
    }
    if (((fields_.months >> c.month()) & 1) == 0) {
      c = cctz::civil_second(cctz::civil_month(c) + 1);
      continue;
    }
    if (!day_matches(cctz::civil_day(c))) {
      c = cctz::civil_second(cctz::civil_day(c) + 1);
      continue;
    }
    if (((fields_.hours >> c.hour()) & 1) == 0) {
      c = cctz::civil_second(cctz::civil_hour(c) + 1);
      continue;
    }
    if (((fields_.minutes >> c.minute()) & 1) == 0) {
      c = cctz::civil_second(cctz::civil_minute(c) + 1);
      continue;
    }
    if (((fields_.seconds >> c.second()) & 1) == 0) {
      c += 1;
      continue;
    }
    const auto lookup = zone.lookup(c);
    switch (lookup.kind) {
      case cctz::time_zone::civil_lookup::UNIQUE:
        if (lookup.pre > floor_after) return lookup.pre;
        break;
      case cctz::time_zone::civil_lookup::SKIPPED:
        // The wall-clock time does not exist today: fire at the change.
        if (lookup.trans > floor_after) return lookup.trans;
        break;
      // The clock goes back and shows this time twice: the first occurrence is taken unless it has
      // passed, then the second.
      case cctz::time_zone::civil_lookup::REPEATED:
        if (lookup.pre > floor_after) return lookup.pre;
        if (lookup.post > floor_after) return lookup.post;
        break;
    }
    c += 1;
  }
  return std::nullopt;
}

Result<CronSchedule> ensure_seconds_field(CronSchedule schedule) {
  std::size_t pieces = 1;
  for (char c : schedule.text()) pieces += (c == ' ') ? 1 : 0;
  if (pieces >= 6) return schedule;
  // The meaning stays the same, since five fields already imply second 0; only the text gains a
  // field. "30 4 * * *" becomes "0 30 4 * * *".
  auto with_seconds = CronSchedule::parse("0 " + schedule.text());
  if (!with_seconds) return fail("Invalid cron expression: " + with_seconds.error().display());
  return with_seconds;
}

// 5400 gives "0 30 1 * * *". The argument must be below 86400: from there on the hour is 24 or
// more, which parse() refuses.
Result<CronSchedule> daily_schedule(std::uint32_t seconds_since_midnight) {
  const std::uint32_t s = seconds_since_midnight;
  return CronSchedule::parse(fmt::format("{} {} {} * * *", s % 60, (s / 60) % 60, s / 3600));
}

}  // namespace dalk::scheduler
