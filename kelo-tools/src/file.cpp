/*
 * Reads and writes whole files and reports a failure as a FileError, which pairs the step that
 * failed with the OS error. Reading works on a raw descriptor with a size limit, while writing
 * hands over to the shared atomic writer and translates its error.
 */
#include "kelo/file.hpp"

#include "dalk/shared/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelo {

namespace fs = std::filesystem;

FileResult<std::string> read_whole_file(const fs::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(FileError{FileStep::Open, dalk::os_error(errno)});
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(FileError{FileStep::Read, dalk::os_error(err)});
    }
    if (n == 0) break;
    // out never exceeds limit, so the subtraction cannot wrap. With a limit of 10000, a first read
    // of 8192 leaves 1808, and one byte more gives EFBIG.
    if (static_cast<std::size_t>(n) > limit - out.size()) {
      ::close(fd);
      return tl::unexpected(FileError{FileStep::Read, dalk::os_error(EFBIG)});
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

FileResult<void> write_file_atomic(const fs::path& path, std::string_view contents) {
  auto written = dalk::write_file_atomically(path, contents);
  if (written) return {};
  const FileStep step = written.error().step == dalk::AtomicWriteError::Step::Write ? FileStep::Write : FileStep::Create;
  return tl::unexpected(FileError{step, dalk::os_error(written.error().error)});
}

}  // namespace kelo
