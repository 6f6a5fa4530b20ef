#pragma once
// File operations shared by the copy and the backup.

#include "dalk/shared/os_error.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <variant>

namespace kelo_tools {

// Copies contents and permission bits, replacing a file at `to`.
dalk::Status copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to);

// Top-down walk of a tree, the root included, never following symlinks below
// the root. Stops at the first error of the visitor. A walk error (the path
// concerned and the OS error) is returned as such.
struct WalkError {
  dalk::Error error;
};
using Visitor = std::function<dalk::Status(const std::filesystem::path& entry, std::filesystem::file_type type)>;
tl::expected<void, std::variant<WalkError, dalk::Error>> walk(const std::filesystem::path& root, const Visitor& visit);

// `path` relative to `root`, component by component; nothing when `path`
// does not lie under `root`. The root itself gives the empty path.
std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace kelo_tools
