#pragma once
// Text helpers for crontab lines and cron patterns. "White space" is the
// Unicode White_Space set of dalk::utf8::is_space, read from UTF-8; a byte
// that starts no valid sequence counts as a non-space. Trimming and checking
// are dalk::utf8::trim, trim_start and is_valid; quoting is
// dalk::debug_quoted.

#include <string>
#include <string_view>
#include <vector>

namespace dalk::scheduler::text {

// Pieces between runs of white space; none when the text is all space.
std::vector<std::string_view> split_white(std::string_view s);
std::string to_upper_ascii(std::string_view s);

}  // namespace dalk::scheduler::text
