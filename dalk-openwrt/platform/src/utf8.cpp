/*
 * Checks, repairs and trims UTF-8 text held as raw bytes. The error report and the lossy copy walk
 * the input through one shared decoder step, so they agree on where a bad sequence starts and how
 * long it is. Trimming works apart from that step, comparing the ends of the text with known
 * white-space encodings.
 */
#include "utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace dalk::openwrt {
namespace {

// Length of the valid sequence at `i`, or 0 with `valid_prefix` set to how
// many bytes of it were valid and `incomplete` when the input ended early.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& valid_prefix, bool& incomplete) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  incomplete = false;
  valid_prefix = 0;
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  // Only the second byte has a narrowed range: after 0xe0 and 0xf0 it excludes overlong forms,
  // after 0xed surrogates, and after 0xf4 values above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    // Continuation bytes, 0xc0, 0xc1 and bytes above 0xf4 cannot start a sequence; the count of 1
    // lets callers step over them.
    valid_prefix = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      incomplete = true;
      valid_prefix = k;
      return 0;
    }
    const std::uint8_t b = byte(i + k);
    const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xbf;
    if (b < min || b > max) {
      // The offending byte is not counted, as it may start a new sequence: for e2 82 41 the prefix
      // is 2 and decoding can resume at 41.
      valid_prefix = k;
      return 0;
    }
  }
  return len;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t prefix = 0;
    bool incomplete = false;
    const std::size_t len = sequence_at(bytes, i, prefix, incomplete);
    if (len == 0) {
      if (incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", prefix, i);
    }
    i += len;
  }
  return std::nullopt;
}

namespace {

// UTF-8 forms of the Unicode white-space characters beyond ASCII.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Each pass removes one character from an end until none matches. The result is a view into the
// caller's bytes, so it must not outlive them.
std::string_view trim_space(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    if (ascii_space(text.front())) {
      text.remove_prefix(1);
      trimmed = true;
      continue;
    }
    for (std::string_view space : kWideSpaces) {
      if (text.substr(0, space.size()) == space) {
        text.remove_prefix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    if (ascii_space(text.back())) {
      text.remove_suffix(1);
      trimmed = true;
      continue;
    }
    for (std::string_view space : kWideSpaces) {
      // The size test comes first because the unsigned subtraction would wrap for text shorter
      // than the space.
      if (text.size() >= space.size() && text.substr(text.size() - space.size()) == space) {
        text.remove_suffix(space.size());
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t prefix = 0;
    bool incomplete = false;
    const std::size_t len = sequence_at(bytes, i, prefix, incomplete);
    if (len == 0) {
      // One U+FFFD stands for the whole bad prefix, so e2 82 41 becomes a single replacement
      // followed by "A".
      out += "\xef\xbf\xbd";
      // The index must move by at least one byte, or the loop would never end.
      i += prefix == 0 ? 1 : prefix;
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace dalk::openwrt
