#pragma once
// Small text helpers shared by logging and error messages.

#include <ctime>
#include <string>
#include <string_view>

namespace dalk {

// How a NUL byte shows in a debug-quoted text: \0 in log lines; \u{0} in
// the error texts of the JSON reader and the device layer, which callers and
// stored logs match in that form.
enum class NulEscape { Short, Unicode };

// The debug rendering of a text: in double quotes, with quote, backslash,
// \n, \r, \t and NUL escaped and other control characters as \u{hex}.
// "a\"b" for a"b. Used for string fields in log lines and error texts.
std::string debug_quoted(std::string_view text, NulEscape nul = NulEscape::Short);
void append_debug_quoted(std::string& out, std::string_view text, NulEscape nul = NulEscape::Short);

// The value of one hexadecimal digit of either case; -1 for any other
// character.
int hex_digit_value(char c);

// Every %XX with two hexadecimal digits becomes its byte; a % not followed by
// two such digits stays as it is.
std::string percent_decode(std::string_view text);

// The HTTP date of a moment in UTC, independent of the C locale:
// "Wed, 09 Jun 2021 10:18:14 GMT"; empty for a moment past what
// the calendar holds.
std::string http_date(std::time_t seconds);

}  // namespace dalk
