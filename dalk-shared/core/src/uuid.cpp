/*
 * Makes version 4 UUIDs from the kernel's random source by overwriting the version and variant
 * bits, and formats UUID bytes as text. A failed read of random bytes reaches the caller as an
 * error code.
 */
#include "dalk/shared/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

namespace dalk {

std::error_code fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may deliver fewer bytes than asked, so the loop requests the remainder; an
    // interruption by a signal (EINTR) just tries again.
    const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return std::error_code(errno, std::generic_category());
    }
  }
  return {};
}

UuidBytes uuid_v4_from(UuidBytes bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

tl::expected<UuidBytes, std::error_code> random_uuid_v4() {
  UuidBytes bytes{};
  if (auto ec = fill_random(bytes)) return tl::unexpected(ec);
  return uuid_v4_from(bytes);
}

std::string uuid_text(const UuidBytes& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) out += '-';
    out += kHex[bytes[k] >> 4];
    out += kHex[bytes[k] & 0x0F];
  }
  return out;
}

}  // namespace dalk
