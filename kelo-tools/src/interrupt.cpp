#include "kelo/tools/interrupt.hpp"

#include "fs_ops.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kelo_tools {

namespace {

// Reads from the current offset to the end; the value itself is not used.
dalk::Status drain(int fd) {
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(dalk::os_error(errno));
    if (n == 0) return {};
  }
}

dalk::Status rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return tl::unexpected(dalk::os_error(errno));
  return {};
}

}  // namespace

dalk::Status wait_for_interrupt(const std::filesystem::path& pin) {
  const int fd = ::open(pin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(dalk::os_error(errno));
  // Reading the value arms the edge; an empty value file waits like any other.
  auto result = drain(fd).and_then([&] { return rewind(fd); }).and_then([&]() -> dalk::Status {
    pollfd p{fd, POLLPRI, 0};
    if (::poll(&p, 1, -1) < 0) return tl::unexpected(dalk::os_error(errno));
    return {};
  });
  result = result.and_then([&] { return rewind(fd); }).and_then([&] { return drain(fd); });
  ::close(fd);
  return result;
}

}  // namespace kelo_tools
