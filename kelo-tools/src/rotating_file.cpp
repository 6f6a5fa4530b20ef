/*
 * Appends records to a log file and, when it has grown past the limit, shifts the numbered older
 * files up and starts a new one. write decides whether to open or rotate, and rotate closes,
 * renames, reopens and then compresses. The descriptor and the byte count belong together: open
 * sets both, and a descriptor of -1 makes the next write try open again.
 */
#include "rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace kelo::log {
namespace fs = std::filesystem;

namespace {

dalk::Error os_error(int err) { return dalk::Error(std::generic_category().message(err)); }

// Compresses `src` into `src.gz` through a temporary file and removes `src`.
dalk::Status gzip_file(const fs::path& src) {
  const fs::path dst = fs::path(src.string() + ".gz");
  const fs::path tmp = fs::path(dst.string() + ".tmp");
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return tl::unexpected(os_error(errno));
  gzFile out = gzopen(tmp.c_str(), "wb");
  if (out == nullptr) {
    ::close(in);
    return dalk::fail("Can't create " + tmp.string());
  }
  std::vector<char> buf(64 * 1024);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // gzwrite returns 0 on error, which never equals n here because n is positive.
    if (gzwrite(out, buf.data(), static_cast<unsigned>(n)) != n) {
      ok = false;
      break;
    }
  }
  ::close(in);
  // Closing flushes the last compressed data, so a full disk may show up only now.
  if (gzclose(out) != Z_OK) ok = false;
  std::error_code ec;
  if (!ok) {
    fs::remove(tmp, ec);
    return dalk::fail("Can't compress " + src.string());
  }
  // The rename comes after a complete write, so dst never holds a partial archive, and src is
  // removed only when dst is in place.
  fs::rename(tmp, dst, ec);
  if (ec) return dalk::fail(ec.message());
  fs::remove(src, ec);
  return {};
}

}  // namespace

RotatingFile::RotatingFile(fs::path path, std::uint64_t limit_bytes, int keep)
    : path_(std::move(path)), limit_(limit_bytes), keep_(keep) {}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

fs::path RotatingFile::numbered(int n, bool compressed) const {
  return fs::path(path_.string() + "." + std::to_string(n) + (compressed ? ".gz" : ""));
}

dalk::Status RotatingFile::open() {
  std::error_code ec;
  if (path_.has_parent_path()) {
    fs::create_directories(path_.parent_path(), ec);
    if (ec) return dalk::fail("Can't create log directory " + path_.parent_path().string(), dalk::Error(ec.message()));
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return dalk::fail("Can't open log file " + path_.string(), os_error(errno));
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {};
}

dalk::Status RotatingFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::error_code ec;
  // Counts down so that each file moves into a number already vacated. With keep_ 3, name.3.gz is
  // deleted, name.2.gz becomes name.3.gz and name.1.gz becomes name.2.gz.
  for (int n = keep_; n >= 1; --n) {
    for (bool compressed : {false, true}) {
      const fs::path from = numbered(n, compressed);
      if (!fs::exists(fs::symlink_status(from, ec))) continue;
      if (n + 1 > keep_) {
        fs::remove(from, ec);
      } else {
        fs::rename(from, numbered(n + 1, compressed), ec);
      }
    }
  }
  fs::rename(path_, numbered(1, false), ec);
  auto reopened = open();
  // Looks at every number, so a plain file left by an earlier failed compression gets another try.
  for (int n = 1; n <= keep_; ++n) {
    if (fs::exists(fs::symlink_status(numbered(n, false), ec))) (void)gzip_file(numbered(n, false));
  }
  return reopened;
}

dalk::Status RotatingFile::write(std::string_view record) {
  // The size is tested before the record is added: with a limit of 100 and 100 bytes present, a
  // 50-byte record still goes in, and the next write finds 150 and rotates.
  if (fd_ < 0 || size_ > limit_) {
    if (auto rotated = fd_ < 0 ? open() : rotate(); !rotated) return rotated;
  }
  const char* p = record.data();
  std::size_t left = record.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(os_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  return {};
}

}  // namespace kelo::log
