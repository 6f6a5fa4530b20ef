#pragma once
// Paths shown in log lines and error texts.

#include <filesystem>
#include <string>

#include "dalk/shared/utf8.hpp"

namespace kelo {

// The path as text, every invalid UTF-8 sequence replaced by U+FFFD.
inline std::string display_path(const std::filesystem::path& path) { return dalk::utf8::lossy(path.native()); }

}  // namespace kelo
