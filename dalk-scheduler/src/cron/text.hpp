#pragma once
// Text helpers for crontab lines and cron patterns. "White space" is the
// Unicode White_Space set (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), read from
// UTF-8; a byte that starts no valid sequence counts as a non-space.

#include <string>
#include <string_view>
#include <vector>

namespace dalk::scheduler::text {

std::string_view trim_start(std::string_view s);
std::string_view trim(std::string_view s);
// Pieces between runs of white space; none when the text is all space.
std::vector<std::string_view> split_white(std::string_view s);
std::string to_upper_ascii(std::string_view s);
bool is_valid_utf8(std::string_view s);
// A path or text as a string literal: "quoted", with \" \\ \n \t \r \0 and
// other control characters escaped.
std::string quoted(std::string_view s);

}  // namespace dalk::scheduler::text
