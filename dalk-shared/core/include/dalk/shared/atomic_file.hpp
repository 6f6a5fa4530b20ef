#pragma once
// Replacing a whole file so that readers see the old or the new one whole.

#include <filesystem>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

namespace dalk {

struct AtomicWriteOptions {
  // Permission bits given to the new file before anything is written;
  // absent: 0666 less the process umask.
  std::optional<std::filesystem::perms> mode;
  // After the rename, flush the directory too (best effort: the new file is
  // already in place, a failure only weakens durability).
  bool sync_directory = false;
};

struct AtomicWriteError {
  enum class Step { Create, Write, Rename };
  Step step;
  int error;  // errno
};

// Writes `contents` to a fresh temporary file beside `path` (a new name,
// never an older leftover), syncs it and renames it over `path`. On any
// failure the temporary file is removed and `path` is untouched.
tl::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view contents,
                                                           const AtomicWriteOptions& options = {});

}  // namespace dalk
