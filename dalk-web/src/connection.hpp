#pragma once
// Internal pieces shared by the HTTP/1.x and HTTP/2 connections.

#include "dalk/web/server.hpp"
#include "slot_ranking.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/completion_condition.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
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
  // Set once by the server when it stops; read from every connection's thread.
  std::atomic<bool> stopping{false};
};

// Ends a connection without giving up its descriptor: pending operations
// end at once and later reads and writes fail, while a handler that still
// runs keeps a valid socket. The owner closes it when nothing uses it any
// more, so the descriptor's number cannot be handed to a new connection
// while an old handler may still write to it.
void shut_down(tcp::socket& socket);

// One accepted socket as the listener's connection cap sees it, from the
// accept to the close, whichever protocol serves it.
class ConnectionSlot {
 public:
  ConnectionSlot(boost::asio::any_io_executor strand, std::string peer)
      : strand_(std::move(strand)), peer_(std::move(peer)) {}

  const boost::asio::any_io_executor& strand() const { return strand_; }
  // The client's address, without port: the slot policy shares the slots
  // out per address.
  const std::string& peer() const { return peer_; }
  // Set by a request that carried a recognised login (Request::vouch_for_connection):
  // such a connection is never closed to make room for another.
  const std::shared_ptr<std::atomic<bool>>& vouched() const { return vouched_; }

  // On the strand: how to close the connection now (replaced as the socket
  // moves from the listener to the protocol's connection object); ended()
  // makes later closes do nothing. A close asked for while the socket
  // changes hands is remembered and applied by the next closer.
  void set_closer(std::function<void()> closer) {
    closer_ = std::move(closer);
    if (close_requested_ && !ended_ && closer_) closer_();
  }
  void ended() {
    ended_ = true;
    closer_ = nullptr;
  }
  void close_on_strand() {
    if (ended_) return;
    close_requested_ = true;
    if (closer_) closer_();
  }
  bool close_requested() const { return close_requested_; }

  // Any thread: a connection with a request in progress (an HTTP/2 one: with
  // an open stream) is busy; the cap closes idle connections first.
  void set_busy(bool busy) {
    if (busy) served_.store(true, std::memory_order_relaxed);
    if (busy == busy_.load(std::memory_order_relaxed)) return;
    if (!busy) idle_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    busy_.store(busy, std::memory_order_relaxed);
  }
  bool busy() const { return busy_.load(std::memory_order_relaxed); }

  // The connection's own thread: whether only the client can move the
  // connection on now (request bytes it owes, room for the answer), and the
  // bytes it moved (read from it, or taken off the server's hands).
  void wait_on_peer(bool waiting) {
    const Clock::rep since = waiting_since_.load(std::memory_order_relaxed);
    if (waiting == (since != kNotWaiting)) return;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (waiting) {
      waiting_since_.store(now, std::memory_order_relaxed);
    } else {
      waited_.fetch_add(now - since, std::memory_order_relaxed);
      waiting_since_.store(kNotWaiting, std::memory_order_relaxed);
    }
  }
  void peer_moved(std::size_t bytes) { peer_bytes_.fetch_add(bytes, std::memory_order_relaxed); }

  // Under the server's slot lock: the connection as the slot policy sees it
  // now, its client's rate taken over the recent window. Each call may move
  // the window on; only the server calls it.
  SlotStanding standing(Clock::time_point now, std::size_t held) {
    const Clock::rep at = now.time_since_epoch().count();
    const Clock::rep since = waiting_since_.load(std::memory_order_relaxed);
    const Progress current{at, waited_.load(std::memory_order_relaxed) + (since == kNotWaiting ? 0 : at - since),
                           peer_bytes_.load(std::memory_order_relaxed)};
    if (Clock::duration(at - window_[1].at) >= kRateWindow) {
      window_[0] = window_[1];
      window_[1] = current;
    }
    const Progress& from = window_[0];
    const Clock::duration waited(current.waited - from.waited);
    SlotStanding standing;
    standing.vouched = vouched_->load(std::memory_order_relaxed);
    standing.busy = busy();
    standing.served = served_.load(std::memory_order_relaxed);
    standing.waiting = since != kNotWaiting && waited >= kNoticeableWait;
    standing.age = now - accepted_;
    standing.idle_for = Clock::duration(at - idle_since_.load(std::memory_order_relaxed));
    standing.held = held;
    standing.rate = static_cast<double>(current.moved - from.moved) /
                    std::chrono::duration<double>(std::max<Clock::duration>(waited, kRateFloor)).count();
    return standing;
  }

 private:
  boost::asio::any_io_executor strand_;
  std::string peer_;
  std::shared_ptr<std::atomic<bool>> vouched_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> closer_;
  bool ended_ = false;
  bool close_requested_ = false;
  std::atomic<bool> busy_{false};
  std::atomic<bool> served_{false};
  Clock::time_point accepted_ = Clock::now();
  std::atomic<Clock::rep> idle_since_{accepted_.time_since_epoch().count()};
  static constexpr Clock::rep kNotWaiting = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> waiting_since_{kNotWaiting};
  std::atomic<Clock::rep> waited_{0};  // closed waits, all told
  std::atomic<std::size_t> peer_bytes_{0};
  // The client's progress at the start of the last two windows (the
  // server's, under its slot lock).
  struct Progress {
    Clock::rep at;
    Clock::rep waited;
    std::size_t moved;
  };
  Progress window_[2] = {{accepted_.time_since_epoch().count(), 0, 0}, {accepted_.time_since_epoch().count(), 0, 0}};
};

// Tells `slot` of a write's bytes as the client takes them, piece by piece:
// a large answer read slowly shows its progress while it goes, not only at
// its end. The completion condition of one asio::async_write.
class WriteProgress {
 public:
  explicit WriteProgress(ConnectionSlot* slot) : slot_(slot) {}
  auto condition() {
    return [this](const boost::system::error_code& error, std::size_t written) {
      moved(written);
      return boost::asio::transfer_all()(error, written);
    };
  }
  // With the write's total once it is done.
  void moved(std::size_t written) {
    if (slot_ != nullptr && written > counted_) slot_->peer_moved(written - counted_);
    counted_ = std::max(counted_, written);
  }

 private:
  ConnectionSlot* slot_;
  std::size_t counted_ = 0;
};

// Where the connection tells the server it exists and when it is gone.
class ConnectionRegistry {
 public:
  virtual ~ConnectionRegistry() = default;
  virtual void add(const std::shared_ptr<Connection>& connection,
                   boost::asio::any_io_executor strand) = 0;
  virtual void remove(const Connection* connection) = 0;
};

// Ends the connection (through `expire`, the connection's own forced close)
// when the deadline passes; the connection moves the deadline while it works
// and parks it (time_point::max) while a handler runs. Moving the deadline
// touches no timer: the timer wakes at most once per timeout and looks at
// the deadline then.
class Watchdog {
 public:
  Watchdog(const boost::asio::any_io_executor& executor, std::chrono::milliseconds timeout,
           std::function<void()> expire)
      : timer_(executor), timeout_(timeout), expire_(std::move(expire)) {}
  void arm() { deadline_ = Clock::now() + timeout_; }
  // A deadline shorter than the usual timeout (a connection's first
  // request): the sleeping timer is woken to take it.
  void arm_within(std::chrono::milliseconds limit) {
    deadline_ = Clock::now() + std::min(limit, timeout_);
    timer_.cancel();
  }
  void park() { deadline_ = Clock::time_point::max(); }
  // Called once when the connection has been idle for the timeout, in place
  // of the close; the close follows one more timeout later unless the
  // connection ends first. HTTP/2 says goodbye this way so that a client
  // whose request crosses the close learns it was never seen and retries it.
  void on_idle(std::function<void()> notice) { on_idle_ = std::move(notice); }
  void stop() { stopped_ = true; timer_.cancel(); }
  boost::asio::awaitable<void> run();

 private:
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds timeout_;
  std::function<void()> expire_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool stopped_ = false;
  std::function<void()> on_idle_;
};

PeerAddress peer_of(const tcp::socket& socket);

// Serve one connection to its end. `preread` holds the bytes already read
// while the protocol was being recognised.
boost::asio::awaitable<void> serve_http1(tcp::socket socket, std::string preread,
                                         std::shared_ptr<ServerShared> shared,
                                         ConnectionRegistry& registry, ConnectionSlot& slot);
boost::asio::awaitable<void> serve_http2(tcp::socket socket, std::string preread,
                                         std::shared_ptr<ServerShared> shared,
                                         ConnectionRegistry& registry, ConnectionSlot& slot);

// Runs `handler` for `request`; a handler that fails before the head is sent
// gets a 500 (413 when the request body was over the limit); the response is
// always finished unless the exception was a cancellation or broken
// connection (then it is rethrown).
boost::asio::awaitable<void> run_handler(const Handler& handler, Request& request,
                                         Response& response);

}  // namespace dalk::web::detail
