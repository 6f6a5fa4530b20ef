#pragma once
// What the kernel knows of a connection's answer bytes: how many the client
// has taken, and whether some are still on their way. Kept apart from the
// rest of the transport: the kernel's own TCP header, which has these
// counters, clashes with the C library's one that Asio uses.

#include <cstdint>
#include <optional>

namespace dalk::web::detail {

struct SocketProgress {
  // Bytes the client's side has acknowledged, all told.
  std::int64_t acked = 0;
  // Bytes written that the client has not acknowledged yet.
  bool in_flight = false;
  // Bytes the kernel has received from the client, all told.
  std::int64_t received = 0;
};

// None when the socket cannot tell (not TCP, an old kernel).
std::optional<SocketProgress> read_socket_progress(int fd);

}  // namespace dalk::web::detail
