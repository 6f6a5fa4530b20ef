/*
 * Turns an instant into the local time and UTC offset of one embedded zone. A Timezone is only a
 * pointer to a ZoneRecord in a table that is built on first use and never freed, so copies are
 * cheap and stay valid for the life of the process. Names and POSIX rules are views taken from the
 * embedded table. The cctz zone is loaded when zone() is first asked for it, and local times and
 * offsets come from that zone alone.
 */
#include "dalk/time/timezone.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "embedded_zones.hpp"

namespace dalk::time {

namespace detail {
// A zone's rules are read from the embedded database on its first use: the
// device needs one or two of the 445, and reading all of them costs start-up
// time and memory.
struct ZoneRecord {
  std::string_view name;
  std::string_view posix;
  // Mutable so that the const rules() can fill in the zone. A once_flag can't be copied or moved,
  // so the records live in an array of fixed size.
  mutable std::once_flag loaded;
  mutable cctz::time_zone zone;

  const cctz::time_zone& rules() const;
};
bool embedded_zone_source_installed();
}  // namespace detail

namespace {

struct Table {
  std::unique_ptr<detail::ZoneRecord[]> records;
  std::vector<Timezone> zones;
};

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view to_string(TimezoneError error) {
  switch (error) {
    case TimezoneError::InvalidTimezone:
      return "Couldn't parse timezone";
    case TimezoneError::InvalidOffset:
      return "Couldn't parse offset";
  }
  return "Couldn't parse timezone";
}

// Threads that arrive during the first load wait in call_once, and afterwards the zone is only
// read. A name that can't be loaded aborts the process, so callers have no error to handle.
const cctz::time_zone& detail::ZoneRecord::rules() const {
  std::call_once(loaded, [this] {
    if (!cctz::load_time_zone(std::string(name), &zone)) {
      die("BUG: invalid IANA timezone '" + std::string(name) + "': unknown to the time-zone database");
    }
  });
  return zone;
}

const std::vector<Timezone>& timezone_table() {
  static const Table* table = [] {
    if (!detail::embedded_zone_source_installed()) die("BUG: embedded time-zone data missing");
    auto* t = new Table;
    t->records = std::make_unique<detail::ZoneRecord[]>(detail::kEmbeddedZoneCount);
    t->zones.reserve(detail::kEmbeddedZoneCount);
    for (std::size_t i = 0; i < detail::kEmbeddedZoneCount; ++i) {
      t->records[i].name = detail::kEmbeddedZones[i].name;
      t->records[i].posix = detail::kEmbeddedZones[i].posix;
      t->zones.push_back(Timezone(&t->records[i]));
    }
    return t;
  }();
  return table->zones;
}

// The name must be in the table, since the result is dereferenced unchecked.
Timezone::Timezone() : Timezone(*from_name("Etc/GMT")) {}

tl::expected<Timezone, TimezoneError> Timezone::from_name(std::string_view name) {
  for (const Timezone& tz : timezone_table()) {
    if (tz.name() == name) return tz;
  }
  return tl::unexpected(TimezoneError::InvalidTimezone);
}

std::string_view Timezone::name() const { return record_->name; }
std::string_view Timezone::posix() const { return record_->posix; }
const cctz::time_zone& Timezone::zone() const { return record_->rules(); }

LocalDateTime Timezone::now() const { return local_time_at(std::chrono::system_clock::now()); }
LocalDateTime Timezone::now(const Clock& clock) const { return local_time_at(clock()); }

LocalDateTime Timezone::local_time_at(SysTime instant) const {
  // Floor keeps subsecond from going negative before 1970: an instant of -0.25 s becomes second -1
  // plus 750 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  const auto lookup = zone().lookup(seconds);
  LocalDateTime out;
  out.civil = lookup.cs;
  out.subsecond = std::chrono::duration_cast<std::chrono::nanoseconds>(instant - seconds);
  out.utc_offset = std::chrono::seconds(lookup.offset);
  out.is_dst = lookup.is_dst;
  out.instant = instant;
  return out;
}

std::chrono::seconds Timezone::utc_offset() const {
  return utc_offset_at(std::chrono::system_clock::now());
}
std::chrono::seconds Timezone::utc_offset(const Clock& clock) const { return utc_offset_at(clock()); }
std::chrono::seconds Timezone::utc_offset_at(SysTime instant) const {
  return std::chrono::seconds(
      zone().lookup(std::chrono::time_point_cast<std::chrono::seconds>(instant)).offset);
}

std::string Timezone::debug() const {
  return "Timezone { zone: " + std::string(name()) + ", posix: " + quoted(posix()) + " }";
}

bool operator==(const Timezone& a, const Timezone& b) {
  return a.name() == b.name() && a.posix() == b.posix();
}

std::string format_utc_offset(std::chrono::nanoseconds offset) {
  // Whole seconds toward zero.
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(offset).count();
  const long long hours = seconds / 3600;
  // Division and remainder truncate toward zero, so both parts carry the sign: -12600 s gives
  // hours -3 and minutes -30, printed as -03:30.
  long long minutes = (seconds / 60) % 60;
  if (minutes < 0) minutes = -minutes;
  // The sign comes from the seconds because hours can lose it: -1800 s has hours 0 and must still
  // print as -00:30.
  const char sign = seconds < 0 ? '-' : '+';
  const long long abs_hours = hours < 0 ? -hours : hours;
  return fmt::format("{}{:02}:{:02}", sign, abs_hours, minutes);
}

}  // namespace dalk::time
