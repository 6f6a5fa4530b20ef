#include "first_frame_log.hpp"

#include "dalk/shared/log.hpp"

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

namespace dalk::openwrt {

std::optional<long> milliseconds_since_process_start() {
  std::ifstream file("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: fields are counted
  // after its last ')'. The start time is field 22, the 20th after it.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 0; i < 20 && fields >> field; ++i) {
  }
  unsigned long long start_ticks = 0;
  if (!(fields >> start_ticks)) return std::nullopt;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  timespec now{};
  if (ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  const long long start_ms = static_cast<long long>(start_ticks) * 1000 / ticks_per_second;
  return static_cast<long>(now_ms - start_ms);
}

void FirstFrameLog::present(const QImage& frame, const QRegion& damage) {
  next_.present(frame, damage);
  if (logged_) return;
  logged_ = true;
  if (const auto ms = milliseconds_since_process_start()) {
    log::debug("dalk_openwrt::startup", "First frame presented", {log::disp("since_process_start_ms", *ms)});
  }
}

}  // namespace dalk::openwrt
