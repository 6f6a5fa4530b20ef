/*
 * Converts durations, times of day and UTC date-times to text and back. The parsers move one
 * position through the text with small helpers that return false on a mismatch and leave the error
 * message to the caller, and they succeed only when the whole text is used up. Date-times go
 * through a count of days since 1970-01-01, for which days_from_civil and civil_from_days are
 * inverses. What format_duration writes uses only unit names that parse_duration knows, so it can
 * be read back.
 */
#include "dalk/config/notation.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <limits>

namespace dalk::config {
namespace {

// Fixed average lengths, not calendar ones: a year is 365.25 days and a month 30.44. Twelve such
// months are 2,592 seconds longer than a year, so at most 11 months remain once whole years are
// taken out.
constexpr std::uint64_t kYear = 31'557'600;
constexpr std::uint64_t kMonth = 2'630'016;
constexpr std::uint64_t kDay = 86'400;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The fraction's digits: 3, 6 or 9 by its precision; empty when zero.
std::string format_fraction(std::uint32_t nanos) {
  // The coarsest exact precision wins: 500'000'000 gives .500, 1'500'000 gives .001500 and 1'500
  // gives .000001500.
  if (nanos == 0) return {};
  if (nanos % 1'000'000 == 0) return fmt::format(".{:03}", nanos / 1'000'000);
  if (nanos % 1'000 == 0) return fmt::format(".{:06}", nanos / 1'000);
  return fmt::format(".{:09}", nanos);
}

// Reads 1 to 9 digits after a full stop at text[pos] into nanoseconds.
bool parse_fraction(std::string_view text, std::size_t& pos, std::uint32_t& nanos) {
  // Without a full stop there is no fraction, which is valid and leaves pos where it was. A full
  // stop with no digit after it fails.
  nanos = 0;
  if (pos >= text.size() || text[pos] != '.') return true;
  ++pos;
  std::size_t digits = 0;
  std::uint32_t scale = 100'000'000;
  while (pos < text.size() && is_digit(text[pos])) {
    // The first digit is worth 100'000'000 ns, so .5 gives 500'000'000. Digits past the ninth are
    // stepped over and dropped, not rounded.
    if (digits < 9) nanos += static_cast<std::uint32_t>(text[pos] - '0') * scale;
    scale /= 10;
    ++digits;
    ++pos;
  }
  return digits > 0;
}

// Exactly `n` digits at text[pos].
bool parse_fixed(std::string_view text, std::size_t& pos, std::size_t n, int& value) {
  value = 0;
  for (std::size_t k = 0; k < n; ++k, ++pos) {
    if (pos >= text.size() || !is_digit(text[pos])) return false;
    value = value * 10 + (text[pos] - '0');
  }
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero; yoe
  // therefore stays within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // There are 146097 days in 400 years, and 719468 days from 0000-03-01 to 1970-01-01. For
  // 2000-03-01, era is 5 and doe is 0, which gives 730485 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of days_from_civil: day 11017 becomes 730485, which is day 0 of era 5, and so
// 2000-03-01.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections cancel the leap days, which would otherwise push the division by 365 into the
  // next year too early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 and 11 are January and February. Those lie in the next
  // calendar year, hence the step in y below.
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, since it indexes the table.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Exactly one of the two lengths is nonzero. parse_duration chooses its arithmetic by seconds > 0
// and otherwise divides by nanos, so an entry with both at zero would divide by zero.
struct Unit {
  std::string_view name;
  std::uint64_t seconds;  // length in whole seconds, or 0 for sub-second units
  std::uint32_t nanos;    // length of a sub-second unit
};

// Names are compared whole and by case, so the order of entries does not matter, but m is a minute
// and M a month.
constexpr std::array<Unit, 35> kUnits = {{
    {"nanos", 0, 1}, {"nsec", 0, 1}, {"ns", 0, 1},
    {"usec", 0, 1'000}, {"us", 0, 1'000}, {"\xC2\xB5s", 0, 1'000},
    {"millis", 0, 1'000'000}, {"msec", 0, 1'000'000}, {"ms", 0, 1'000'000},
    {"seconds", 1, 0}, {"second", 1, 0}, {"secs", 1, 0}, {"sec", 1, 0}, {"s", 1, 0},
    {"minutes", 60, 0}, {"minute", 60, 0}, {"mins", 60, 0}, {"min", 60, 0}, {"m", 60, 0},
    {"hours", 3600, 0}, {"hour", 3600, 0}, {"hrs", 3600, 0}, {"hr", 3600, 0}, {"h", 3600, 0},
    {"days", kDay, 0}, {"day", kDay, 0}, {"d", kDay, 0},
    {"weeks", 7 * kDay, 0}, {"week", 7 * kDay, 0}, {"w", 7 * kDay, 0},
    {"months", kMonth, 0}, {"month", kMonth, 0}, {"M", kMonth, 0},
    {"years", kYear, 0}, {"year", kYear, 0},
}};

}  // namespace

std::string format_duration(Duration d) {
  if (d.seconds == 0 && d.nanos == 0) return "0s";
  std::string out;
  // Leaves out zero counts, and adds the plural only where asked: 90,061 s becomes "1day 1h 1m 1s"
  // and 172,800 s becomes "2days".
  auto part = [&](std::uint64_t count, std::string_view unit, bool plural) {
    if (count == 0) return;
    if (!out.empty()) out += ' ';
    out += fmt::format("{}{}{}", count, unit, plural && count > 1 ? "s" : "");
  };
  std::uint64_t s = d.seconds;
  part(s / kYear, "year", true);
  s %= kYear;
  part(s / kMonth, "month", true);
  s %= kMonth;
  part(s / kDay, "day", true);
  s %= kDay;
  part(s / 3600, "h", false);
  part(s % 3600 / 60, "m", false);
  part(s % 60, "s", false);
  part(d.nanos / 1'000'000, "ms", false);
  part(d.nanos / 1'000 % 1'000, "us", false);
  part(d.nanos % 1'000, "ns", false);
  return out;
}

// Sums pairs of number and unit, with blanks optional: "1h 30m" and "1h30m" both give 5,400 s.
// Units may repeat and come in any order. "1.5h" fails, because the full stop is taken as the
// unit.
Result<Duration> parse_duration(std::string_view text) {
  std::size_t pos = 0;
  auto skip_blanks = [&] {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  };
  skip_blanks();
  if (pos == text.size()) return fail("value was empty");
  std::uint64_t seconds = 0;
  std::uint64_t nanos = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  while (pos < text.size()) {
    if (!is_digit(text[pos])) return fail(fmt::format("expected number at {}", pos));
    std::uint64_t count = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text[pos] - '0');
      // Tested before the multiplication, since unsigned arithmetic would wrap without a sign of
      // it.
      if (count > (kMax - digit) / 10) return fail("number is too large");
      count = count * 10 + digit;
      ++pos;
    }
    skip_blanks();
    const std::size_t unit_start = pos;
    while (pos < text.size() && !is_digit(text[pos]) && text[pos] != ' ' && text[pos] != '\t') ++pos;
    const std::string_view unit_name = text.substr(unit_start, pos - unit_start);
    if (unit_name.empty()) return fail("time unit needed, for example 30sec or 30s");
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      if (u.name == unit_name) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) {
      return fail(fmt::format(
          "unknown time unit \"{}\", supported units: ns, us, ms, sec, min, hours, days, weeks, "
          "months, years (and few variations)",
          unit_name));
    }
    if (unit->seconds > 0) {
      // The first test proves that the product fits, and only then may the second one use it.
      if (count > kMax / unit->seconds || seconds > kMax - count * unit->seconds) {
        return fail("number is too large");
      }
      seconds += count * unit->seconds;
    } else {
      // Sub-second units: carry whole seconds over.
      const std::uint64_t whole = count / (1'000'000'000 / unit->nanos);
      // For 1500ms there are 1,000 units to a second, so whole is 1 and rest is 500'000'000.
      const std::uint64_t rest = count % (1'000'000'000 / unit->nanos) * unit->nanos;
      if (seconds > kMax - whole) return fail("number is too large");
      seconds += whole;
      nanos += rest;
      // Both terms of the sum were below one second, so a single carry is enough.
      if (nanos >= 1'000'000'000) {
        if (seconds == kMax) return fail("number is too large");
        ++seconds;
        nanos -= 1'000'000'000;
      }
    }
    skip_blanks();
  }
  return Duration{seconds, static_cast<std::uint32_t>(nanos)};
}

std::string format_time_of_day(TimeOfDay t) {
  return fmt::format("{:02}:{:02}:{:02}{}", t.hour, t.minute, t.second, format_fraction(t.nanos));
}

Result<TimeOfDay> parse_time_of_day(std::string_view text) {
  auto bad = [&] { return fail(fmt::format("invalid time of day \"{}\", expected HH:MM or HH:MM:SS", text)); };
  std::size_t pos = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  // One or two digits of hour.
  if (pos >= text.size() || !is_digit(text[pos])) return bad();
  hour = text[pos++] - '0';
  if (pos < text.size() && is_digit(text[pos])) hour = hour * 10 + (text[pos++] - '0');
  if (pos >= text.size() || text[pos++] != ':') return bad();
  if (!parse_fixed(text, pos, 2, minute)) return bad();
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!parse_fixed(text, pos, 2, second)) return bad();
  }
  if (!parse_fraction(text, pos, nanos) || pos != text.size()) return bad();
  // Second 60 is let through for leap seconds, while hour 24 is refused.
  if (hour > 23 || minute > 59 || second > 60) return bad();
  return TimeOfDay{static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                   static_cast<std::uint8_t>(second), nanos};
}

UtcDateTime UtcDateTime::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounding down, not towards zero, keeps the nanoseconds from being negative for a clock set
  // before 1970.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return UtcDateTime{secs.count(), static_cast<std::uint32_t>(ns.count())};
}

std::string format_rfc3339(UtcDateTime t) {
  // Rounds down for times before 1970: -1 gives day -1 and second 86399, which is
  // 1969-12-31T23:59:59Z.
  const std::int64_t days = t.unix_seconds >= 0 ? t.unix_seconds / 86400 : (t.unix_seconds - 86399) / 86400;
  const std::int64_t secs = t.unix_seconds - days * 86400;
  std::int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}Z", y, m, d, secs / 3600, secs % 3600 / 60,
                     secs % 60, format_fraction(t.nanos));
}

Result<UtcDateTime> parse_rfc3339(std::string_view text) {
  auto bad = [&] { return fail(fmt::format("invalid RFC 3339 date-time \"{}\"", text)); };
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!parse_fixed(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !parse_fixed(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !parse_fixed(text, pos, 2, day)) {
    return bad();
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) return bad();
  ++pos;
  if (!parse_fixed(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
      !parse_fixed(text, pos, 2, minute) || pos >= text.size() || text[pos++] != ':' ||
      !parse_fixed(text, pos, 2, second)) {
    return bad();
  }
  std::uint32_t nanos = 0;
  if (!parse_fraction(text, pos, nanos) || pos >= text.size()) return bad();
  int offset = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int oh = 0, om = 0;
    if (!parse_fixed(text, pos, 2, oh) || pos >= text.size() || text[pos++] != ':' ||
        !parse_fixed(text, pos, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return bad();
  }
  // The month's range is tested before days_in_month uses it as an index.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)) || hour > 23 ||
      minute > 59 || second > 60) {
    return bad();
  }
  // A leap second folds into the next second.
  const std::int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                             hour * 3600 + minute * 60 + second;
  // Local time is ahead of UTC by the offset, so 12:00:00+02:00 becomes 10:00:00Z.
  return UtcDateTime{local - offset, nanos};
}

}  // namespace dalk::config
