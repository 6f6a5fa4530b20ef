/*
 * Plays both ends of an HTTP exchange on one thread: a server connection and two client coroutines
 * share a single io_context and are joined by a Unix socket pair. drive_connection sets up the
 * server state, spawns the three coroutines and runs the context until none has work left. One
 * client coroutine writes while the other reads, both on the same client socket, which
 * drive_connection owns.
 */
#include "connection_driver.hpp"

#include "connection.hpp"
#include "dalk/web/web_front.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace dalk::fuzz {

namespace {

namespace asio = boost::asio;
using web::detail::tcp;

class NoRegistry final : public web::detail::ConnectionRegistry {
 public:
  void add(const std::shared_ptr<web::detail::Connection>&, asio::any_io_executor) override {}
  void remove(const web::detail::Connection*) override {}
};

// Reads the whole body (the server's limit applies), then answers with a
// streamed copy of it and a trailer.
asio::awaitable<void> echo(web::Request& request, web::Response& response) {
  std::string body = co_await request.read_body(64 * 1024);
  response.status = 200;
  response.headers.set("content-type", "application/octet-stream");
  co_await response.send_head();
  if (!body.empty()) co_await response.write(std::move(body));
  web::Headers trailers;
  trailers.add("x-path", request.path);
  co_await response.finish(std::move(trailers));
}

// `bytes` is taken by value so that the coroutine frame owns it across the suspended write;
// `client` is only borrowed and must outlive the coroutine.
asio::awaitable<void> send_then_shut(asio::local::stream_protocol::socket& client,
                                     std::string bytes) {
  boost::system::error_code ec;
  co_await asio::async_write(client, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  // Runs even when the write failed, as errors land in `ec`, so the server still sees the end of
  // its input.
  client.shutdown(asio::socket_base::shutdown_send, ec);
}

// Must run alongside the sender: with nobody reading, a long reply could fill the socket buffer
// and stall the server's write.
asio::awaitable<void> drain(asio::local::stream_protocol::socket& client) {
  char buffer[4096];
  boost::system::error_code ec;
  while (!ec) {
    co_await client.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

void drive_connection(HttpProtocol protocol, std::string_view preread, std::string_view rest) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  asio::io_context io;
  tcp::socket server(io);
  // The descriptor is a Unix stream socket, labelled TCP because the serve functions take a
  // tcp::socket.
  server.assign(tcp::v4(), fds[0]);
  asio::local::stream_protocol::socket client(io);
  client.assign(asio::local::stream_protocol(), fds[1]);

  auto shared = std::make_shared<web::detail::ServerShared>();
  shared->handler = web::web_front(echo, echo);
  shared->options.max_body_size = 64 * 1024;
  shared->options.max_concurrent_streams = 8;
  NoRegistry registry;
  web::detail::ConnectionSlot slot(io.get_executor(), "192.0.2.1");

  // The coroutine reads its captures through this lambda object, so the lambda needs a name that
  // lives until io.run() returns; a temporary would leave them dangling.
  auto serve = [&]() -> asio::awaitable<void> {
    try {
      if (protocol == HttpProtocol::Http2) {
        co_await web::detail::serve_http2(std::move(server), std::string(preread), shared, registry, slot);
      } else {
        co_await web::detail::serve_http1(std::move(server), std::string(preread), shared, registry, slot);
      }
    } catch (const std::exception&) {
      // The listener logs a connection's error and forgets the connection.
    }
  };
  asio::co_spawn(io, serve(), asio::detached);
  asio::co_spawn(io, send_then_shut(client, std::string(rest)), asio::detached);
  asio::co_spawn(io, drain(client), asio::detached);
  io.run();
}

}  // namespace dalk::fuzz
