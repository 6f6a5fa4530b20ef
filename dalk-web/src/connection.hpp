#pragma once
// Internal pieces shared by the HTTP/1.x and HTTP/2 connections.

#include "dalk/web/server.hpp"
#include "lingering_close.hpp"
#include "slot_ranking.hpp"
#include "socket_progress.hpp"
#include "stream_shares.hpp"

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
#include <mutex>
#include <optional>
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
  // The HTTP/2 streams' places, made from the options when the server starts.
  std::unique_ptr<StreamShares> streams;
  // Set once by the server when it stops; read from every connection's thread.
  std::atomic<bool> stopping{false};

  // A connection closed to make room reads and drops what its client still
  // sends for a moment before its close, so that no reset overtakes its
  // goodbye; so many may do so at once, whatever the rate of closes (beyond,
  // they close at once). Any thread.
  static constexpr int kMaxLingering = 64;
  bool take_linger() {
    if (lingering.fetch_add(1) < kMaxLingering) return true;
    lingering.fetch_sub(1);
    return false;
  }
  void end_linger() { lingering.fetch_sub(1); }
  std::atomic<int> lingering{0};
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
  // `for_room`, when the protocol has one: how to close it to make room for
  // another, so that its client sends again what it may be sending on it.
  void set_closer(std::function<void()> closer, std::function<void()> for_room = nullptr) {
    closer_ = std::move(closer);
    room_closer_ = std::move(for_room);
    if (close_requested_ && !ended_ && closer_) closer_();
  }
  void ended() {
    ended_ = true;
    closer_ = nullptr;
    room_closer_ = nullptr;
  }
  void close_on_strand() {
    if (ended_) return;
    close_requested_ = true;
    if (closer_) closer_();
  }
  void close_for_room_on_strand() {
    if (ended_) return;
    if (!room_closer_) return close_on_strand();
    close_requested_ = true;
    room_closer_();
  }
  bool close_requested() const { return close_requested_; }

  // Any thread: a connection with a request in progress (an HTTP/2 one: with
  // an open stream) is busy; the cap closes idle connections first.
  void set_busy(bool busy) {
    if (busy && !served_.exchange(true, std::memory_order_relaxed)) {
      served_at_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    if (busy == busy_.load(std::memory_order_relaxed)) return;
    if (!busy) idle_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    busy_.store(busy, std::memory_order_relaxed);
  }
  bool busy() const { return busy_.load(std::memory_order_relaxed); }

  // The connection's own thread: answer bytes are on their way out of the
  // server (made, not yet handed to the socket). Such a connection gives its
  // client something however its requests stand: it is busy, never idle.
  // Set before the requests that made the bytes are counted as ended.
  void set_sending(bool sending) { sending_.store(sending); }

  // The connection's own thread: an answer is out, and until `until` its
  // client may still be taking it in. No sign tells when it has: the
  // kernel's acknowledgement says the bytes arrived, and even an answered
  // PING does not say the client has acted on what came before it; a client
  // short of processor time takes a while, and curl drops the trailers of an
  // answer whose connection's goodbye it reads before it has acted on that
  // answer. Such a connection still gives its client something: it is busy,
  // never idle, and is judged, as any connection in use, by what it gave.
  void answer_unread_until(Clock::time_point until) {
    unread_until_.store(until.time_since_epoch().count(), std::memory_order_relaxed);
  }

  // The connection's own thread, until its first request: the server has
  // looked at the client's first `bytes` bytes (it asks the socket for more
  // only once it has). Bytes the kernel received beyond them are the
  // server's to look at: a request that waits for them is the server's
  // delay, not the client's.
  void looked_at(std::int64_t bytes) { looked_at_.store(bytes, std::memory_order_relaxed); }
  // No request yet, and bytes the client sent wait for the server to look at
  // them: a limit on the client's first request is not the client's to pay.
  bool first_request_waits_for_server() {
    if (served_.load(std::memory_order_relaxed)) return false;
    std::lock_guard lock(socket_mutex_);
    const auto progress = read_socket_progress(fd_);
    return progress && progress->received > looked_at_.load(std::memory_order_relaxed);
  }

  // The connection's own thread: answer bytes handed to the socket for an
  // answer that is not a refusal, and request bytes a handler took (taken
  // back, negative, when its answer turns out to be a refusal).
  void gave_answer(std::size_t bytes) {
    answer_bytes_.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
  }
  void took_request(std::int64_t bytes) {
    request_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }

  // The socket the kernel's counters are read from, from the accept until
  // just before its descriptor is closed (so that the number, handed to a
  // later connection, is never read for this one).
  void attach_socket(int fd) {
    std::lock_guard lock(socket_mutex_);
    fd_ = fd;
  }
  void detach_socket() {
    std::lock_guard lock(socket_mutex_);
    fd_ = -1;
  }

  // Under the server's slot lock: the connection as the slot policy sees it
  // now, what it gave taken over the recent window (nothing once its client
  // has stopped reading). Each call may move the window on; only the server
  // calls it.
  SlotStanding standing(Clock::time_point now, std::size_t held) {
    // The kernel is asked at most this often per connection however many
    // connections come.
    constexpr auto kSocketRefresh = std::chrono::milliseconds(50);
    const bool served = served_.load(std::memory_order_relaxed);
    if (!socket_read_at_ || now - *socket_read_at_ >= kSocketRefresh) {
      std::lock_guard lock(socket_mutex_);
      socket_ = read_socket_progress(fd_);
      socket_read_at_ = now;
    }
    std::optional<std::int64_t> acked;
    std::optional<ClientReading> reading;
    if (socket_) {
      acked = socket_->acked;
      reading = ClientReading{.acked = socket_->acked, .waiting = socket_->in_flight};
    }
    SlotStanding standing;
    standing.vouched = vouched_->load(std::memory_order_relaxed);
    // A first request that waits for the server is a request in progress.
    const bool waits_for_server = !served && socket_ && socket_->received > looked_at_.load(std::memory_order_relaxed);
    const bool answer_unread = now.time_since_epoch().count() < unread_until_.load(std::memory_order_relaxed);
    standing.busy = waits_for_server || sending_.load() || answer_unread || busy() || (socket_ && socket_->in_flight);
    standing.served = served;
    standing.reconnected = reconnected_;
    standing.age = now - accepted_;
    // A first request the server has not looked at yet (still in the
    // kernel, or read and waiting for the server's turn) is the server's
    // delay, not the client's.
    if (served) {
      const Clock::rep served_at = served_at_.load(std::memory_order_relaxed);
      standing.judged_for = Clock::duration(now.time_since_epoch().count() - served_at);
    } else if (!waits_for_server) {
      standing.judged_for = standing.age;
    }
    standing.idle_for =
        Clock::duration(now.time_since_epoch().count() - idle_since_.load(std::memory_order_relaxed));
    standing.held = held;
    standing.given = given_.at(now, given_total(answer_bytes_.load(std::memory_order_relaxed),
                                                request_bytes_.load(std::memory_order_relaxed), acked),
                                 reading);
    return standing;
  }
  // Under the slot lock, at the accept: its address lost a connection to make
  // room moments ago.
  void set_reconnected() { reconnected_ = true; }
  // Under the slot lock: connections of its address wait for their turn.
  // Read on the connection's own thread: an HTTP/1.1 answer then ends the
  // connection, which its client opens again behind them.
  void set_turns_wait(bool waiting) { turns_wait_.store(waiting, std::memory_order_relaxed); }
  bool turns_wait() const { return turns_wait_.load(std::memory_order_relaxed); }

 private:
  boost::asio::any_io_executor strand_;
  std::string peer_;
  std::shared_ptr<std::atomic<bool>> vouched_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> closer_;
  std::function<void()> room_closer_;
  bool ended_ = false;
  bool close_requested_ = false;
  std::atomic<bool> busy_{false};
  std::atomic<bool> sending_{false};
  std::atomic<Clock::rep> unread_until_{0};
  std::atomic<std::int64_t> looked_at_{0};
  std::atomic<bool> served_{false};
  std::atomic<Clock::rep> served_at_{0};
  Clock::time_point accepted_ = Clock::now();
  std::atomic<Clock::rep> idle_since_{accepted_.time_since_epoch().count()};
  std::atomic<std::int64_t> answer_bytes_{0};
  std::atomic<std::int64_t> request_bytes_{0};
  std::mutex socket_mutex_;
  int fd_ = -1;
  // The server's, under its slot lock.
  std::optional<SocketProgress> socket_;
  std::optional<Clock::time_point> socket_read_at_;
  GivenRate given_{accepted_};
  bool reconnected_ = false;
  std::atomic<bool> turns_wait_{false};
};

// An answer that only tells the client to come back later, the server being
// busy or the client over its limits (503 or 429, or gRPC's UNAVAILABLE or
// RESOURCE_EXHAUSTED in a head that ends the call): it gives the client
// nothing.
bool is_refusal(int status, const Headers& head);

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
  // A deadline passed while `waiting` holds is looked at again a moment
  // later: the delay is the server's, not the client's.
  void postpone_while(std::function<bool()> waiting) { postpone_ = std::move(waiting); }
  void stop() { stopped_ = true; timer_.cancel(); }
  boost::asio::awaitable<void> run();

 private:
  boost::asio::steady_timer timer_;
  std::chrono::milliseconds timeout_;
  std::function<void()> expire_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool stopped_ = false;
  std::function<void()> on_idle_;
  std::function<bool()> postpone_;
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
