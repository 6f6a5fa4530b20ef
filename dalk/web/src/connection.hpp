#pragma once
// Internal pieces shared by the HTTP/1.x and HTTP/2 connections.

#include "dalk/web/server.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace dalk::web::detail {

using tcp = boost::asio::ip::tcp;
using Strand = boost::asio::strand<boost::asio::any_io_executor>;
using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kLogTarget = "dalk::web::server";

// Wakes coroutines waiting on the same strand. Waiters re-check their
// condition after waking: a wake-up carries no data, and a cancelled wait
// looks like a wake-up too.
class Event {
 public:
  explicit Event(const boost::asio::any_io_executor& executor) : timer_(executor) {
    timer_.expires_at(Clock::time_point::max());
  }
  void notify() { timer_.cancel(); }
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::steady_timer timer_;
};

// What the server knows of one live connection; called on the connection's strand.
class Connection {
 public:
  virtual ~Connection() = default;
  // Finish what is in progress, accept no new request, then close.
  virtual void stop_gracefully() = 0;
  // Close now; running handlers are cancelled.
  virtual void force_close() = 0;
};

struct ServerShared {
  Handler handler;
  ServerOptions options;
  bool stopping = false;  // written once, before stop_gracefully is posted
};

// Where the connection tells the server it exists and when it is gone.
class ConnectionRegistry {
 public:
  virtual ~ConnectionRegistry() = default;
  virtual void add(const std::shared_ptr<Connection>& connection,
                   boost::asio::any_io_executor strand) = 0;
  virtual void remove(const Connection* connection) = 0;
};

// Closes the socket when the deadline passes; the connection moves the
// deadline while it works and parks it (time_point::max) while a handler
// runs. Moving the deadline touches no timer: the timer wakes at most once
// per timeout and looks at the deadline then.
class Watchdog {
 public:
  Watchdog(tcp::socket& socket, const boost::asio::any_io_executor& executor,
           std::chrono::milliseconds timeout)
      : socket_(socket), timer_(executor), timeout_(timeout) {}
  void arm() { deadline_ = Clock::now() + timeout_; }
  void park() { deadline_ = Clock::time_point::max(); }
  void stop() { stopped_ = true; timer_.cancel(); }
  boost::asio::awaitable<void> run();

 private:
  tcp::socket& socket_;
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds timeout_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool stopped_ = false;
};

PeerAddress peer_of(const tcp::socket& socket);

// Serve one connection to its end. `preread` holds the bytes already read
// while the protocol was being recognised.
boost::asio::awaitable<void> serve_http1(tcp::socket socket, std::string preread,
                                         std::shared_ptr<ServerShared> shared,
                                         ConnectionRegistry& registry);
boost::asio::awaitable<void> serve_http2(tcp::socket socket, std::string preread,
                                         std::shared_ptr<ServerShared> shared,
                                         ConnectionRegistry& registry);

// Runs `handler` for `request`; a handler that fails before the head is sent
// gets a 500 (413 when the request body was over the limit); the response is
// always finished unless the exception was a cancellation or broken
// connection (then it is rethrown).
boost::asio::awaitable<void> run_handler(const Handler& handler, Request& request,
                                         Response& response);

}  // namespace dalk::web::detail
