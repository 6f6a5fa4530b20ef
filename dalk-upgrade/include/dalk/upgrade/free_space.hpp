#pragma once
// Whether the file system that holds a path has room for a file.

#include <cstdint>
#include <filesystem>

#include "dalk/shared/error.hpp"

namespace dalk::upgrade {

// Finds the mounted file system of `path` (the path itself, then each parent
// up to the root, against the mount points of `mount_table` in order; pseudo
// and zero-size file systems left out) and checks that at least `needed`
// bytes are available. Errors: "Failed to check disk space", "Not enough
// space in path: P. Required: N bytes, got: A bytes". Blocking.
Status check_free_space(const std::filesystem::path& path, std::uint64_t needed,
                        const std::filesystem::path& mount_table = "/proc/mounts");

}  // namespace dalk::upgrade
