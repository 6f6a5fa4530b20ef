#pragma once
// UTF-8 checks for words and lines that come from outside (arguments,
// remove lists, paths shown in log lines).

#include <filesystem>
#include <string>
#include <string_view>

namespace kelo {

bool is_valid_utf8(std::string_view bytes);

// The text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

inline std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace kelo
