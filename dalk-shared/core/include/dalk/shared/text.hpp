#pragma once
// Small text helpers shared by logging and error messages.

#include <string>
#include <string_view>

namespace dalk {

// The debug rendering of a text: in double quotes, with quote, backslash,
// \n, \r, \t and \0 escaped and other control characters as \u{hex}.
// "a\"b" for a"b. Used for string fields in log lines and error texts.
std::string debug_quoted(std::string_view text);
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace dalk
