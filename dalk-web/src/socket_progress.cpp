/*
 * Takes one snapshot of a TCP socket's counters from the kernel, or none when the call fails or
 * fills in too little.
 */
#include "socket_progress.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace dalk::web::detail {

std::optional<SocketProgress> read_socket_progress(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // An older kernel fills in a shorter struct; notsent_bytes lies behind the other fields read
  // here, so this check covers them all.
  if (length < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) return std::nullopt;
  SocketProgress progress;
  progress.acked = static_cast<std::int64_t>(info.tcpi_bytes_acked);
  progress.in_flight = info.tcpi_notsent_bytes > 0 || info.tcpi_unacked > 0;
  progress.received = static_cast<std::int64_t>(info.tcpi_bytes_received);
  return progress;
}

}  // namespace dalk::web::detail
