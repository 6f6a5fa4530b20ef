#pragma once
// UTF-8 for bytes that come from outside (files, programs, peers): checking,
// finding the first fault, lossy decoding and trimming Unicode white space.
// Validity is the strict one: no overlong forms, no surrogates, nothing past
// U+10FFFF.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dalk::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding at a position. An invalid sequence decodes to U+FFFD
// and spans its maximal subpart: the lead byte and the continuation bytes
// that were still acceptable (what one replacement character stands for).
struct Decoded {
  char32_t code_point = kReplacement;
  std::size_t length = 1;
  bool valid = true;
  bool incomplete = false;  // invalid because the input ended inside the sequence
};
Decoded decode_at(std::string_view bytes, std::size_t pos);

bool is_valid(std::string_view bytes);

// The first invalid sequence: where it starts and how many bytes of it were
// acceptable before the fault.
struct Fault {
  std::size_t index = 0;
  std::size_t valid_length = 0;
  bool incomplete = false;
};
std::optional<Fault> first_fault(std::string_view bytes);
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 7".
std::string describe(const Fault& fault);

// Every invalid sequence replaced by U+FFFD, one per maximal subpart.
std::string lossy(std::string_view bytes);

// The Unicode White_Space set: tab to carriage return, space, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);
// Without white space at the start / at both ends. Invalid bytes are not
// white space.
std::string_view trim_start(std::string_view text);
std::string_view trim(std::string_view text);

// Appends the UTF-8 form of a code point (which the caller has checked is a
// Unicode scalar value).
void append(std::string& out, char32_t code_point);

}  // namespace dalk::utf8
