/*
 * Strict UTF-8 handling: decoding, validation, lossy repair, trimming and encoding. decode_at
 * judges the sequence at one position and reports how many bytes it covers. The scanning functions
 * step forward by that length, which is at least 1 even for a bad byte, so their loops end. No
 * state is kept between calls.
 */
#include "dalk/shared/utf8.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace dalk::utf8 {

// Needs pos < bytes.size(), because the first byte is read unchecked; the loops below test that
// first. For a bad sequence, length counts the bytes that were acceptable so far, so the offending
// byte is examined again as a possible start: E2 82 41 gives length 2, and 41 then decodes as "A".
Decoded decode_at(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[pos + k]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return Decoded{b0, 1, true, false};
  std::size_t len = 0;
  char32_t cp = 0;
  // The second byte's range rules out overlong forms, surrogates and values
  // past U+10FFFF; later bytes are plain continuation bytes.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could start only overlong two-byte forms, so they reach the invalid branch below, as
  // do stray continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return Decoded{kReplacement, 1, false, false};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (pos + k >= bytes.size()) return Decoded{kReplacement, k, false, true};
    const std::uint8_t b = byte(k);
    const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (b < min || b > max) return Decoded{kReplacement, k, false, false};
    // Six payload bits per continuation byte: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return Decoded{cp, len, true, false};
}

std::optional<Fault> first_fault(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) return Fault{pos, d.length, d.incomplete};
    pos += d.length;
  }
  return std::nullopt;
}

bool is_valid(std::string_view bytes) {
  // ASCII runs are the common case; skip them without decoding.
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode_at(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string describe(const Fault& fault) {
  if (fault.incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", fault.index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", fault.valid_length, fault.index);
}

std::string lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode_at(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      // One U+FFFD stands for the whole bad sequence, not for each byte. It takes three bytes, so
      // the output can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
    }
    pos += d.length;
  }
  return out;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {
bool space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  // A bad sequence counts as non-space, so trimming keeps it; length is set either way so that the
  // caller can step on.
  const Decoded d = decode_at(text, pos);
  length = d.length;
  return d.valid && is_space(d.code_point);
}
}  // namespace

// The result is a view into the caller's bytes and must not outlive them.
std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t n = 0; pos < text.size() && space_at(text, pos, n);) pos += n;
  return text.substr(pos);
}

std::string_view trim(std::string_view text) {
  text = trim_start(text);
  // Walk forward, remembering where the last non-space character ended: a
  // space's lead byte never sits inside another sequence, so this finds the
  // same end as a walk backwards would.
  std::size_t end = 0;
  for (std::size_t pos = 0, n = 0; pos < text.size();) {
    const bool space = space_at(text, pos, n);
    pos += n;
    if (!space) end = pos;
  }
  return text.substr(0, end);
}

// The limits are the first values that no longer fit 7, 11 and 16 payload bits: 0x20AC takes the
// three-byte branch and gives E2 82 AC.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace dalk::utf8
