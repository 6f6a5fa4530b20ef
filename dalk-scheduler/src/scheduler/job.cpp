#include "dalk/scheduler/job.hpp"

#include <sys/random.h>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <cerrno>
#include <random>

namespace dalk::scheduler {

JobId JobId::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      // No kernel source: fall back to the library's.
      std::random_device rd;
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rd());
      filled = bytes.size();
    }
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return JobId(bytes);
}

std::string JobId::to_string() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0x0F];
  }
  return out;
}

std::string format_utc(SysSeconds t) {
  const auto cs = cctz::convert(t, cctz::utc_time_zone());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", cs.year(), cs.month(), cs.day(), cs.hour(),
                     cs.minute(), cs.second());
}

}  // namespace dalk::scheduler
