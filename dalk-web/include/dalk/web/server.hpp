#pragma once
// The one listener of the web front: HTTP/1.x and cleartext HTTP/2 (prior
// knowledge) on the same port, told apart by the client's first bytes. Every
// request goes to one Handler (transport.hpp).

#include "dalk/web/request_memory.hpp"
#include "dalk/web/transport.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace dalk::web {

struct ServerOptions {
  // Request body cap; gRPC-Web uploads of up to 4 MiB messages grow by a third
  // in the text form, so 8 MiB leaves room.
  std::size_t max_body_size = kDefaultMaxBodySize;
  // Request line plus header fields (HTTP/1.x) or the header list (HTTP/2).
  std::size_t max_header_size = 16 * 1024;
  std::uint32_t max_concurrent_streams = 64;
  // HTTP/2 streams with a handler at work (each holds its request and the
  // handler's state while it waits for its client): at most this many from
  // one client address, and this many in all, where an address holding
  // fewer than the largest holder still gets one, the largest giving up its
  // oldest. A stream beyond them is refused (REFUSED_STREAM: clients retry).
  std::size_t max_streams_per_peer = 256;
  std::size_t max_streams = 1024;
  // At most this many connections at once: a new one always gets a slot,
  // for which an open one is closed: an idle one first, else the one that
  // gave its client least over the last seconds (answer bytes taken, request
  // bytes read; busy refusals give nothing), whatever its handler is doing,
  // a newcomer only after its grace. Leaves most of a small
  // device's descriptors to the platform. Connections vouched for by a
  // login are never closed for another.
  std::size_t max_connections = 128;
  // At most this many of them from one client address: its own connections
  // make room for its new ones, so one client cannot take every slot; among
  // other clients' connections, an address holding more than its share of
  // the slots loses first.
  std::size_t max_connections_per_peer = 32;
  // Descriptors below the process's limit that clients never take: the
  // daemon's own work (platform programs, outside fetches, name lookups,
  // the display) needs them. While fewer than this are free, a new
  // connection takes the place of an open one, as at the connection cap.
  std::size_t descriptor_reserve = 256;
  // How long a new connection may take to send its first request's head.
  std::chrono::milliseconds first_request_timeout{std::chrono::seconds(10)};
  // A connection with no request in progress is closed after this long; an
  // HTTP/2 stream that waits this long for the client (request bytes, or
  // room in its window for the answer) is reset.
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
  // Where request bodies waiting to be read are accounted; null: unbounded.
  RequestMemory* request_memory = &RequestMemory::process();
  // After the shutdown trigger: how long open connections may take to finish
  // before they are closed by force.
  std::chrono::milliseconds drain_timeout{std::chrono::seconds(5)};
  // Where accepted connections run, taken in turn. Each executor must be
  // run by one thread only (an io_context per thread, ConnectionThreads):
  // a connection then needs no strand of its own. Empty: strands of the
  // acceptor's executor.
  std::vector<boost::asio::any_io_executor> connection_executors;
  // Called on the acceptor's executor once no connection has been open for
  // `idle_after` (after at least one was): the moment a burst of clients
  // has ended, to give back what it took. Never called per request.
  std::function<void()> on_idle;
  std::chrono::milliseconds idle_after{std::chrono::seconds(2)};
};

// Single-thread io_contexts, each run by a thread of its own, for the
// connections: the requests of different connections run in parallel
// while each connection stays on one thread. The contexts must outlive
// every task started on them (tasks a handler spawns run there too), so
// the daemon keeps its set for the whole process.
class ConnectionThreads {
 public:
  // `count` == 0: one per CPU the process may use (dalk::usable_cpus).
  explicit ConnectionThreads(unsigned count = 0);
  ~ConnectionThreads();  // stops the contexts and joins the threads
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  const std::vector<boost::asio::any_io_executor>& executors() const { return executors_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<boost::asio::any_io_executor> executors_;
};

// Completes when the server is to stop accepting (the platform's shutdown wait).
using ShutdownTrigger = std::function<boost::asio::awaitable<void>()>;

// Serves `acceptor` until `shutdown` completes, then stops accepting, lets open
// connections finish (HTTP/1.x after the current response, HTTP/2 after GOAWAY
// when the open streams end), closes what is left after `drain_timeout`, and
// returns. Connections run on `options.connection_executors`, or on strands
// of the acceptor's executor, so several threads may run its io_context.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor, Handler handler,
                                   ShutdownTrigger shutdown, ServerOptions options = {});

}  // namespace dalk::web
