#pragma once
// UTF-8 checks for bytes that programs print.

#include <optional>
#include <string>
#include <string_view>

namespace dalk::openwrt {

// Absent when `bytes` is valid UTF-8; otherwise the fault, as
// "invalid utf-8 sequence of 1 bytes from index 3" or
// "incomplete utf-8 byte sequence from index 7".
std::optional<std::string> utf8_error(std::string_view bytes);

// Without white space (ASCII and the Unicode space characters) at both ends.
std::string_view trim_space(std::string_view text);

// Invalid sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace dalk::openwrt
