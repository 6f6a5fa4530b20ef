/*
 * Copies standard input to a TCP connection, one way, until the input ends or a call fails. The
 * host is resolved first and its addresses are tried in order, and the first one that connects
 * supplies the descriptor. run_netcat owns that descriptor and closes it however the copy loop
 * ends. Calls interrupted by a signal are repeated.
 */
#include "kelo/tools/netcat.hpp"

#include "fs_ops.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

namespace kelo_tools {

namespace {

constexpr std::size_t kBufferSize = 8192;

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

// A connected stream to the first address that accepts, or the error of the
// last attempt.
dalk::Result<int> connect_to(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
  if (rc == EAI_NONAME || rc == EAI_NODATA) {
    return dalk::fail(std::string("failed to lookup address information: ") + ::gai_strerror(rc));
  }
  if (rc != 0) {
    // For EAI_SYSTEM the real cause is in errno; the other codes have their own text.
    const std::string text = rc == EAI_SYSTEM ? dalk::os_error_text(errno) : ::gai_strerror(rc);
    return dalk::fail("failed to lookup address information: " + text);
  }
  // Owns the list from here on, so each return below frees it.
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  if (list == nullptr) return dalk::fail("could not resolve to any addresses");
  dalk::Error last("could not resolve to any addresses");
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = dalk::os_error(errno);
      continue;
    }
    int c;
    do {
      c = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (c != 0 && errno == EINTR);
    if (c == 0) return fd;
    // errno is saved before close, which may overwrite it.
    last = dalk::os_error(errno);
    ::close(fd);
  }
  return tl::unexpected(last);
}

// send may accept only part of the data: if it takes 5000 of 8192 bytes, the pointer moves on by
// 5000 and the loop sends the remaining 3192. An empty buffer succeeds at once.
dalk::Status send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);  // a closed peer is an error, not SIGPIPE
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return tl::unexpected(dalk::os_error(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

dalk::Status run_netcat(const std::string& host, std::uint16_t port) {
  auto stream = connect_to(host, port);
  if (!stream) return tl::unexpected(stream.error());
  const int fd = *stream;
  char buf[kBufferSize];
  dalk::Status result;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = tl::unexpected(dalk::os_error(errno));
      break;
    }
    if (n == 0) break;
    result = send_all(fd, buf, static_cast<std::size_t>(n));
    if (!result) break;
  }
  ::close(fd);
  return result;
}

}  // namespace kelo_tools
