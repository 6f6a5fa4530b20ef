/*
 * Turns version texts, integers and dates into checked values and back into text.
 * FirmwareVersion::parse() first matches the whole text against one pattern, then converts the
 * captured parts from left to right, so the first bad part decides the error. Numbers go through
 * the two integer parsers, whose error texts become the cause in VersionParseError, and the date
 * through is_valid_date(), which parse_iso_date() shares. The functions keep no state besides the
 * compiled pattern.
 */
#include "dalk/tooling/firmware_version.hpp"

#include <fmt/format.h>

#include <regex>

namespace dalk::tooling {
namespace {

constexpr const char* kEmpty = "cannot parse integer from empty string";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";
constexpr const char* kZero = "number would be zero for non-zero type";

// Gives -1 for a character that is no digit in `base`: 'b' is 11, which passes for base 16 and
// fails for base 10.
int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

// The loop lets the magnitude reach 2^31 because -2147483648 is valid; the check after it refuses
// the same magnitude without a minus. A lone sign counts as an invalid digit, not as empty text.
tl::expected<std::int64_t, std::string> parse_signed32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string(kInvalidDigit));
  }
  if (text.empty()) return tl::unexpected(std::string(kEmpty));
  std::int64_t v = 0;
  for (char c : text) {
    const int d = digit_value(c, 10);
    if (d < 0) return tl::unexpected(std::string(kInvalidDigit));
    v = v * 10 + d;
    // Checked at each digit, so v stays far below the 64-bit limit however long the text is.
    if (v > (std::int64_t{1} << 31))
      return tl::unexpected(std::string(negative ? kTooSmall : kTooLarge));
  }
  if (!negative && v > INT32_MAX) return tl::unexpected(std::string(kTooLarge));
  return negative ? -v : v;
}

// The parts are optional while the five hyphens between them are not, so a gap still matches and
// parse() can name it: "-11-05-1-9f3a07c2-24.11" reports a missing year. Compiled once, on first
// use.
const std::regex& pattern() {
  static const std::regex re(
      R"(^(\d{4})?-(\d{2})?-(\d{2})?-(\d+)?-([0-9A-Fa-f]{8})?-([.0-9]+)?(-plus)?(?:-(\w+))?$)");
  return re;
}

}  // namespace

tl::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text, std::uint64_t max,
                                                        int base) {
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (text.empty()) return tl::unexpected(std::string(kInvalidDigit));
  }
  if (text.empty()) return tl::unexpected(std::string(kEmpty));
  std::uint64_t v = 0;
  // Scanning goes on after an overflow so that a bad character wins: with max 255, "300x" is an
  // invalid digit, not too large.
  bool overflow = false;
  for (char c : text) {
    const int d = digit_value(c, base);
    if (d < 0) return tl::unexpected(std::string(kInvalidDigit));
    if (!overflow) {
      // Asks whether v * base + d would pass max without computing it. With max 255 and v 25,
      // digit 5 gives 250 / 10 = 25 and fits; digit 6 gives 249 / 10 = 24 and overflows. Needs max
      // to be at least base - 1.
      if (v > (max - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
        overflow = true;
      else
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
  }
  if (overflow) return tl::unexpected(std::string(kTooLarge));
  return v;
}

bool is_valid_date(std::int64_t year, std::int64_t month, std::int64_t day) {
  // The month is checked here because it indexes kDays below.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int limit = (month == 2 && leap) ? 29 : kDays[month - 1];
  return day <= limit;
}

std::int64_t days_since_epoch(const CalendarDate& date) {
  // Howard Hinnant's days_from_civil.
  std::int64_t y = date.year;
  const std::int64_t m = date.month, d = date.day;
  // Counts years from March, so a leap day comes last and January and February belong to the year
  // before.
  y -= m <= 2;
  // Rounds down for negative years, since plain division rounds towards zero.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 on this scale: y 1969 gives era 4, yoe 369, doy 306 and
  // doe 135080, and 4 * 146097 + 135080 = 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

tl::expected<CalendarDate, std::string> parse_iso_date(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > text.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      v = v * 10 + (text[k] - '0');
    }
    return v;
  };
  // The order of the tests picks the reason: "2024-11-5" is too short, "2024/11/05" has wrong
  // characters, "2024-11-05T" has trailing input and "2024-02-30" is out of range.
  if (text.size() < 10) return tl::unexpected(std::string("premature end of input"));
  auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d || text[4] != '-' || text[7] != '-')
    return tl::unexpected(std::string("input contains invalid characters"));
  if (text.size() > 10) return tl::unexpected(std::string("trailing input"));
  if (!is_valid_date(*y, *m, *d)) return tl::unexpected(std::string("input is out of range"));
  return CalendarDate{*y, static_cast<std::uint32_t>(*m), static_cast<std::uint32_t>(*d)};
}

std::string VersionName::fmt() const {
  std::string out = fmt::format("{:02}.{:02}", major, minor);
  if (patch) out += fmt::format(".{}", *patch);
  return out;
}

std::string suffix_text(std::uint8_t suffix) {
  if (suffix == 0) return "rc";
  if (suffix == 1) return "nightly";
  return std::string(1, static_cast<char>('a' + (suffix - 2)));
}

std::string VersionParseError::kind_message() const {
  switch (kind) {
    case Kind::PatternMismatch:
      return "pattern doesn't match";
    case Kind::Missing:
      return "'" + field + "' is missing";
    case Kind::InvalidNumber:
      return "invalid " + field + ": " + cause;
    case Kind::InvalidVersionName:
      return "invalid version name: " + cause;
    case Kind::InvalidDate:
      return "invalid date";
    case Kind::InvalidBuildSuffix:
      return "invalid build suffix";
  }
  return {};
}

std::string VersionParseError::message() const {
  return "invalid format: " + input + " (" + kind_message() + ")";
}

tl::expected<FirmwareVersion, VersionParseError> FirmwareVersion::parse(std::string_view text) {
  using Kind = VersionParseError::Kind;
  auto error = [&](Kind kind, std::string field = {}, std::string cause = {}) {
    return tl::unexpected(
        VersionParseError{std::string(text), kind, std::move(field), std::move(cause)});
  };
  // The matcher recurses once per character; a version text from a downloaded
  // index could otherwise be long enough to exhaust the stack.
  constexpr std::size_t kMaxVersionText = 256;
  if (text.size() > kMaxVersionText) return error(Kind::PatternMismatch);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(text.begin(), text.end(), m, pattern()))
    return error(Kind::PatternMismatch);
  auto group = [&](int i) -> std::optional<std::string_view> {
    if (!m[i].matched) return std::nullopt;
    // No group can match empty text, so `first` points at a real character.
    return std::string_view(&*m[i].first, static_cast<std::size_t>(m[i].length()));
  };

  FirmwareVersion v;
  auto year_text = group(1);
  if (!year_text) return error(Kind::Missing, "year");
  auto year = parse_signed32(*year_text);
  if (!year) return error(Kind::InvalidNumber, "year", year.error());
  std::uint64_t md[2] = {0, 0};
  const char* names[2] = {"month", "day"};
  for (int i = 0; i < 2; ++i) {
    auto t = group(2 + i);
    if (!t) return error(Kind::Missing, names[i]);
    auto n = parse_unsigned(*t, UINT32_MAX);
    if (!n) return error(Kind::InvalidNumber, names[i], n.error());
    md[i] = *n;
  }
  if (!is_valid_date(*year, static_cast<std::int64_t>(md[0]), static_cast<std::int64_t>(md[1])))
    return error(Kind::InvalidDate);
  v.date = CalendarDate{static_cast<std::int32_t>(*year), static_cast<std::uint32_t>(md[0]),
                        static_cast<std::uint32_t>(md[1])};

  auto index_text = group(4);
  if (!index_text) return error(Kind::Missing, "day index");
  // The pattern lets through a day index of any length; the limit of 255 is set here.
  auto index = parse_unsigned(*index_text, UINT8_MAX);
  if (!index) return error(Kind::InvalidNumber, "day index", index.error());
  v.day_index = static_cast<std::uint8_t>(*index);

  auto commit_text = group(5);
  if (!commit_text) return error(Kind::Missing, "commit");
  auto commit = parse_unsigned(*commit_text, UINT32_MAX, 16);
  if (!commit) return error(Kind::InvalidNumber, "commit", commit.error());
  v.commit = static_cast<std::uint32_t>(*commit);

  auto name = group(6);
  if (!name) return error(Kind::Missing, "version");
  const auto dot1 = name->find('.');
  const std::string_view major_text = name->substr(0, dot1);
  auto major = parse_unsigned(major_text, UINT8_MAX);
  if (!major) return error(Kind::InvalidVersionName, {}, major.error());
  std::string_view rest =
      dot1 == std::string_view::npos ? std::string_view() : name->substr(dot1 + 1);
  const auto dot2 = rest.find('.');
  auto minor = parse_unsigned(rest.substr(0, dot2), UINT8_MAX);
  if (!minor) return error(Kind::InvalidVersionName, {}, minor.error());
  v.version.major = static_cast<std::uint8_t>(*major);
  v.version.minor = static_cast<std::uint8_t>(*minor);
  if (dot2 != std::string_view::npos) {
    auto patch = parse_unsigned(rest.substr(dot2 + 1), UINT8_MAX);
    if (!patch) return error(Kind::InvalidVersionName, {}, patch.error());
    // A patch of 0 is refused; having no patch is written by leaving it out.
    if (*patch == 0) return error(Kind::InvalidVersionName, {}, kZero);
    v.version.patch = static_cast<std::uint8_t>(*patch);
  }

  v.plus = m[7].matched;
  // "-plus" alone is taken by group 7, while "-plusx" lands here as the word "plusx" and is
  // refused.
  if (auto word = group(8)) {
    if (*word == "rc")
      v.suffix = 0;
    else if (*word == "nightly")
      v.suffix = 1;
    else if (word->size() == 1 && (*word)[0] >= 'a' && (*word)[0] <= 'z')
      v.suffix = static_cast<std::uint8_t>(2 + ((*word)[0] - 'a'));
    else
      return error(Kind::InvalidBuildSuffix);
  }
  return v;
}

std::string FirmwareVersion::fmt() const {
  // The padding gives the widths the pattern demands: commit 0x2a is written 0000002a, month 3 as
  // 03.
  std::string out = fmt::format("{}-{:02}-{:02}-{}-{:08x}-{}", date.year, date.month, date.day,
                                day_index, commit, version.fmt());
  if (plus) out += "-plus";
  if (suffix) out += "-" + suffix_text(*suffix);
  return out;
}

}  // namespace dalk::tooling
