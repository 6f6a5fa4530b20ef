/*
 * Blocking file helpers over raw descriptors: writing a whole buffer, syncing a directory and
 * opening an owner-only file.
 */
#include "dalk/shared/fd_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dalk {

tl::expected<void, int> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno);
    }
    // Error 0 means no progress, distinct from any errno; the caller must map it.
    if (n == 0) return tl::unexpected(0);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code sync_directory(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, meaning the current directory.
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::error_code(errno, std::generic_category());
  std::error_code ec;
  // EINVAL means the file system cannot sync directories, so it is not an error.
  if (::fsync(fd) != 0 && errno != EINVAL) ec = std::error_code(errno, std::generic_category());
  ::close(fd);
  return ec;
}

}  // namespace dalk

namespace dalk {

std::FILE* open_private_for_writing(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // An existing file keeps its mode through O_CREAT; make it private too.
  if (::fchmod(fd, 0600) != 0) {
    // Saved because close() may overwrite errno, which callers read after nullptr.
    const int err = errno;
    ::close(fd);
    errno = err;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  // On success the stream owns the descriptor, and fclose() closes both.
  return file;
}

}  // namespace dalk
