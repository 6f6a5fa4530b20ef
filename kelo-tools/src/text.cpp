#include "kelo/text.hpp"

#include <cstdint>

namespace kelo {

namespace {

// Length of the valid sequence at the start of `s`, or 0 when it is invalid
// (overlong forms, surrogates and values past U+10FFFF included). For an
// invalid start, `subpart` is the length of its maximal subpart: the bytes
// that one replacement character stands for.
std::size_t valid_sequence(std::string_view s, std::size_t& subpart) {
  subpart = 1;
  const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t c = b(0);
  if (c < 0x80) return 1;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= s.size()) return 0;
    const std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b(i) < min || b(i) > max) return 0;
    subpart = i + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t subpart = 0;
  while (!bytes.empty()) {
    const std::size_t n = valid_sequence(bytes, subpart);
    if (n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t subpart = 0;
  while (!bytes.empty()) {
    std::size_t n = valid_sequence(bytes, subpart);
    if (n > 0) {
      out.append(bytes.substr(0, n));
    } else {
      out += "\xEF\xBF\xBD";
      n = subpart;
    }
    bytes.remove_prefix(n);
  }
  return out;
}

}  // namespace kelo
