#pragma once
// Whole-file reads and writes that report which step failed, so callers can
// put their own context in front. Writes go through a temporary file in the
// same directory and a rename, so a failed write never leaves a partial file
// at the destination.

#include "dalk/shared/error.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelo {

enum class FileStep { Open, Read, Create, Write };

struct FileError {
  FileStep step;
  dalk::Error cause;  // the operating system's text
};

template <typename T>
using FileResult = tl::expected<T, FileError>;

// The tool's inputs are small settings files: one that grows past this
// (an endless device, a runaway file) is a read error, not memory to exhaust.
inline constexpr std::size_t kMaxInputFileBytes = 1024 * 1024;

// Fails at the Read step with "File too large" once the file holds more than
// `limit` bytes.
FileResult<std::string> read_whole_file(const std::filesystem::path& path,
                                        std::size_t limit = kMaxInputFileBytes);

// Mode 0666 before the umask. Create covers the temporary file and the final
// rename; Write covers writing and flushing the contents.
FileResult<void> write_file_atomic(const std::filesystem::path& path, std::string_view contents);

}  // namespace kelo
