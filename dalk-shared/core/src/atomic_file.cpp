#include "dalk/shared/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>

#include "dalk/shared/fd_io.hpp"
#include "dalk/shared/uuid.hpp"

namespace dalk {
namespace {

using Step = AtomicWriteError::Step;

// A new hidden file beside `path`: ".name.<random>.tmp", created exclusively
// so a leftover of an earlier crash is never reused (nor its mode kept).
int create_temporary(const std::filesystem::path& path, mode_t mode, std::filesystem::path& temp) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 6> random{};
    if (auto ec = fill_random(random)) {
      errno = ec.value();
      return -1;
    }
    std::string name = "." + path.filename().string() + ".";
    for (std::uint8_t b : random) {
      name += kHex[b >> 4];
      name += kHex[b & 0x0F];
    }
    temp = path.parent_path() / (name + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

tl::expected<void, AtomicWriteError> write_file_atomically(const std::filesystem::path& path,
                                                           std::string_view contents,
                                                           const AtomicWriteOptions& options) {
  std::filesystem::path temp;
  // With a mode of its own the file starts owner-only and gets its mode
  // before any byte is in it.
  const int fd = create_temporary(path, options.mode ? 0600 : 0666, temp);
  if (fd < 0) return tl::unexpected(AtomicWriteError{Step::Create, errno});
  const auto abandon = [&](Step step, int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(AtomicWriteError{step, err});
  };
  if (options.mode && ::fchmod(fd, static_cast<mode_t>(*options.mode)) != 0) return abandon(Step::Create, errno);
  // A write() that takes no bytes would never finish: an I/O error.
  if (auto written = write_all(fd, contents); !written) {
    return abandon(Step::Write, written.error() == 0 ? EIO : written.error());
  }
  if (::fsync(fd) != 0) return abandon(Step::Write, errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(AtomicWriteError{Step::Write, err});
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(AtomicWriteError{Step::Rename, err});
  }
  if (options.sync_directory) (void)dalk::sync_directory(path.parent_path());
  return {};
}

}  // namespace dalk
