#pragma once
// Small loops over file descriptors that every writer needs.

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <tl/expected.hpp>

namespace dalk {

// Writes all of `data` to `fd`, retrying after signals and short writes. The
// error is the errno of the failed write, or 0 when write() accepted no bytes
// at all (nothing would ever finish it).
tl::expected<void, int> write_all(int fd, std::string_view data);

// Flushes the directory itself to storage, so a rename or a new entry in it
// survives a power cut. File systems that cannot sync a directory (EINVAL)
// count as done.
std::error_code sync_directory(const std::filesystem::path& dir);

// Opens `path` for writing from its start (created 0600, truncated), as a
// stdio stream. A symbolic link at `path` is refused rather than followed, so
// a link planted in a shared directory such as /tmp cannot redirect the write.
// nullptr with errno set on failure.
std::FILE* open_private_for_writing(const std::filesystem::path& path);

}  // namespace dalk
