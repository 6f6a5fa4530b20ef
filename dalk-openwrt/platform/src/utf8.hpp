#pragma once
// The platform's older names for the shared UTF-8 helpers, kept for code that
// still includes this header; new code includes dalk/shared/utf8.hpp.

#include <optional>
#include <string>
#include <string_view>

#include "dalk/shared/utf8.hpp"

namespace dalk::openwrt {

// Absent when `bytes` is valid UTF-8; otherwise the fault, as
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 7".
inline std::optional<std::string> utf8_error(std::string_view bytes) {
  if (auto fault = utf8::first_fault(bytes)) return utf8::describe(*fault);
  return std::nullopt;
}

inline std::string_view trim_space(std::string_view text) { return utf8::trim(text); }

inline std::string utf8_lossy(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace dalk::openwrt
