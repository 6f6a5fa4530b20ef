// Cron patterns as the API and the crontab give them, and the search for
// their next instants (UTC and a zone with daylight-saving changes).
#include "dalk/scheduler/cron.hpp"
#include "dalk/time/timezone.hpp"
#include "support.hpp"

#include <cctz/time_zone.h>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schedule = dalk::scheduler::CronSchedule::parse(text);
  if (!schedule) return 0;
  (void)dalk::scheduler::ensure_seconds_field(*schedule);
  // What the pattern keeps as its text must parse to the same pattern.
  auto again = dalk::scheduler::CronSchedule::parse(schedule->text());
  if (!again || !(*again == *schedule)) std::abort();
  static const dalk::time::Timezone prague = dalk::time::Timezone::from_name("Europe/Prague").value();
  static const cctz::time_zone utc = cctz::utc_time_zone();
  for (const cctz::time_zone* zone : {&utc, &prague.zone()}) {
    // Late March: the first searches cross a daylight-saving change.
    dalk::time::SysTime after{std::chrono::seconds(1'711'846'000)};
    for (int i = 0; i < 4; ++i) {
      auto next = schedule->next_after(after, *zone);
      if (!next) break;
      if (*next <= after) std::abort();
      after = *next;
    }
  }
  return 0;
}
