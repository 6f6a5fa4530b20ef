/*
 * Makes random job ids and writes ids and UTC times as text.
 */
#include "dalk/scheduler/job.hpp"

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <random>

#include "dalk/shared/uuid.hpp"

namespace dalk::scheduler {

JobId JobId::new_v4() {
  if (auto id = random_uuid_v4()) return JobId(*id);
  // No kernel source: fall back to the library's.
  std::random_device rd;
  UuidBytes bytes{};
  // One draw per byte; the cast keeps the low eight bits.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
  return JobId(uuid_v4_from(bytes));
}

std::string JobId::to_string() const { return uuid_text(bytes_); }

std::string format_utc(SysSeconds t) {
  const auto cs = cctz::convert(t, cctz::utc_time_zone());
  // Padding keeps the width fixed: 5 March 2026, 07:08:09 gives 2026-03-05T07:08:09Z.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", cs.year(), cs.month(), cs.day(), cs.hour(),
                     cs.minute(), cs.second());
}

}  // namespace dalk::scheduler
