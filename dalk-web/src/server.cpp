// The listener: accepting, telling HTTP/2 from HTTP/1.x by the first bytes,
// and the bounded graceful shutdown.

#include "connection.hpp"

#include "dalk/shared/log.hpp"

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <set>
#include <vector>
#include <utility>
#include <mutex>
#include <thread>

#include "dalk/shared/cpus.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

namespace dalk::web {
namespace detail {

namespace asio = boost::asio;
using asio::use_awaitable;

asio::awaitable<void> Event::wait() {
  boost::system::error_code ec;
  timer_.expires_at(Clock::time_point::max());
  co_await timer_.async_wait(asio::redirect_error(use_awaitable, ec));
}

// How soon a deadline the server's own delay postponed is looked at again.
constexpr auto kPostponed = std::chrono::milliseconds(200);

asio::awaitable<void> Watchdog::run() {
  while (!stopped_) {
    auto now = Clock::now();
    if (now >= deadline_ && postpone_ && postpone_()) {
      deadline_ = now + kPostponed;
      continue;
    }
    if (now >= deadline_ && on_idle_) {
      auto notice = std::exchange(on_idle_, nullptr);
      deadline_ = now + timeout_;
      notice();
      continue;
    }
    if (now >= deadline_) {
      expire_();
      co_return;
    }
    boost::system::error_code ec;
    timer_.expires_at(deadline_ == Clock::time_point::max() ? now + timeout_ : deadline_);
    co_await timer_.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

void shut_down(tcp::socket& socket) {
  if (!socket.is_open()) return;
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.cancel(ignored);
}

PeerAddress peer_of(const tcp::socket& socket) {
  PeerAddress peer;
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return peer;
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  peer.v6 = address.is_v6();
  peer.ip = address.to_string();
  peer.port = endpoint.port();
  return peer;
}

asio::awaitable<void> run_handler(const Handler& handler, Request& request, Response& response) {
  std::exception_ptr failure;
  int refusal = 0;
  try {
    co_await handler(request, response);
  } catch (const boost::system::system_error& error) {
    if (request.cancelled()) throw;
    if (error.code() == asio::error::message_size && !response.head_sent()) {
      refusal = 413;  // answered below, outside the handler
    } else if (error.code() == boost::system::errc::bad_message && !response.head_sent()) {
      refusal = 400;  // a body whose framing broke: the connection closes after the answer
    } else if (error.code() == asio::error::no_buffer_space && !response.head_sent()) {
      refusal = 503;  // the server holds too much of other requests' bodies
    } else if (error.code() == asio::error::operation_aborted ||
        error.code() == asio::error::broken_pipe ||
        error.code() == asio::error::connection_reset || error.code() == asio::error::eof) {
      throw;
    } else {
      failure = std::current_exception();
    }
  } catch (...) {
    // A call the client abandoned ends however its last wait ended (a
    // parallel wait reports its branches' cancellations together): it is
    // a normal end, not a failure.
    if (request.cancelled()) throw boost::system::system_error(asio::error::operation_aborted);
    failure = std::current_exception();
  }
  if (refusal != 0) {
    response.headers = Headers{};
    co_await response.send(refusal, "");
    co_return;
  }
  if (failure) {
    std::string what = "unknown";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::error(kLogTarget, "request handler failed", {log::str("path", request.path),
                                                     log::str("err", what)});
    if (response.head_sent()) std::rethrow_exception(failure);
    response.headers = Headers{};
    co_await response.send(500, "");
    co_return;
  }
  if (!response.finished()) co_await response.finish();
}

bool is_refusal(int status, const Headers& head) {
  if (status == 503 || status == 429) return true;
  const std::string* code = head.find("grpc-status");
  return code != nullptr && (*code == "14" || *code == "8");
}

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Lets a repeated log line through at most once per period.
class LogEvery {
 public:
  explicit LogEvery(Clock::duration period) : period_(period) {}
  bool allow() {
    const auto now = Clock::now();
    if (now < next_) return false;
    next_ = now + period_;
    return true;
  }

 private:
  Clock::duration period_;
  Clock::time_point next_{};
};

// Open descriptors of the process, counted.
std::size_t open_descriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::numeric_limits<std::size_t>::max();
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count > 0 ? count - 1 : 0;  // the directory's own
}

// Whether fewer than `reserve` descriptors are left below the limit once
// `accepted` is open. A new descriptor takes the lowest free number, so a
// high one means at least that many are open; only then are they counted
// (holes below it are free too).
bool descriptors_short(int accepted, std::size_t reserve) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const auto cap = static_cast<std::size_t>(limit.rlim_cur);
  // A limit far below the device's keeps a quarter in reserve.
  const std::size_t ceiling = cap - std::min(reserve, cap / 4);
  const auto number = static_cast<std::size_t>(accepted);
  if (number >= ceiling) return true;
  if (number < ceiling / 2) return false;
  return open_descriptors() >= ceiling;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

class Server final : public ConnectionRegistry, public std::enable_shared_from_this<Server> {
 public:
  Server(tcp::acceptor& acceptor, std::shared_ptr<ServerShared> shared, asio::any_io_executor acceptor_strand)
      : acceptor_(acceptor), shared_(std::move(shared)), idle_timer_(std::move(acceptor_strand)) {}

  void add(const std::shared_ptr<Connection>& connection,
           asio::any_io_executor strand) override {
    std::lock_guard lock(mutex_);
    // A connection that arrives while the server stops is told to stop on
    // its own strand: the entry keeps a copy, never the only one.
    connections_.emplace(connection.get(), Entry{connection, strand});
    ++generation_;
    if (shared_->stopping) {
      asio::post(strand, [connection] { connection->stop_gracefully(); });
    }
  }
  void remove(const Connection* connection) override {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
    if (connections_.empty() && shared_->options.on_idle && !shared_->stopping) {
      asio::post(idle_timer_.get_executor(),
                 [self = shared_from_this(), generation = generation_] { self->notice_idle_after(generation); });
    }
  }
  std::size_t open_connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  template <typename F>
  void for_each(F f) {
    std::lock_guard lock(mutex_);
    for (auto& [key, entry] : connections_) {
      if (auto connection = entry.connection.lock()) {
        asio::post(entry.strand, [connection, f] { f(*connection); });
      }
    }
  }

  // Accepts until the acceptor closes. Whatever goes wrong with one
  // connection (out of descriptors, out of memory) is logged and accepting
  // goes on after a short pause: the listener must outlive any client.
  asio::awaitable<void> accept_loop() {
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = true; }
    } done{accepting_done_};
    auto executor = acceptor_.get_executor();
    while (acceptor_.is_open()) {
      bool pause = false;
      try {
        pause = !co_await accept_one();
      } catch (const std::exception& e) {
        if (!acceptor_.is_open()) break;
        if (accept_failures_.allow()) log::warn(kLogTarget, "accept failed", {log::str("err", e.what())});
        pause = true;
      }
      if (!pause || !acceptor_.is_open()) continue;
      boost::system::error_code ec;
      asio::steady_timer timer(executor, std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    }
  }

  bool accepting_done() const { return accepting_done_; }

  // On the acceptor's strand: on_idle once `idle_after` has passed with no
  // connection opened since the last one closed (`generation` of then).
  void notice_idle_after(std::uint64_t generation) {
    idle_timer_.expires_after(shared_->options.idle_after);
    idle_timer_.async_wait([self = shared_from_this(), generation](boost::system::error_code ec) {
      if (ec || self->shared_->stopping) return;
      {
        std::lock_guard lock(self->mutex_);
        if (self->generation_ != generation || !self->connections_.empty()) return;
      }
      self->shared_->options.on_idle();
    });
  }

  // A pool executor has one thread, which serialises the connection as a
  // strand would, without the strand's queue and locking.
  asio::any_io_executor next_executor() {
    const auto& pool = shared_->options.connection_executors;
    if (pool.empty()) return asio::make_strand(acceptor_.get_executor());
    return pool[next_++ % pool.size()];
  }

 private:
  // One connection accepted and started (or refused); false when accepting
  // failed and the loop should pause.
  asio::awaitable<bool> accept_one() {
    boost::system::error_code ec;
    tcp::socket socket(next_executor());
    co_await acceptor_.async_accept(socket, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return true;
      // Out of descriptors, typically: once in a while is enough to say so.
      if (accept_failures_.allow()) log::warn(kLogTarget, "accept failed", {log::str("err", ec.message())});
      co_return false;
    }
    // Asio accepts without the flag: no program the daemon starts keeps a
    // client's connection open.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    auto strand = socket.get_executor();
    auto slot = std::make_shared<ConnectionSlot>(strand, peer_of(socket).ip);
    const bool short_of_descriptors = descriptors_short(socket.native_handle(), shared_->options.descriptor_reserve);
    if (short_of_descriptors && reserve_notices_.allow()) {
      log::warn(kLogTarget, "descriptors run short: new connections take the place of open ones",
                {log::disp("reserve", shared_->options.descriptor_reserve)});
    }
    std::optional<WaitingPlaces::Id> waiting_place;
    const Admission admission = admit(slot, short_of_descriptors, true, waiting_place);
    if (admission == Admission::Refused) {
      refuse(socket, short_of_descriptors);
      co_return true;
    }
    asio::co_spawn(
        strand,
        [self = shared_from_this(), socket = std::move(socket), slot, admission,
         waiting_place]() mutable -> asio::awaitable<void> {
          if (admission == Admission::Waits && !co_await self->wait_for_room(socket, slot, *waiting_place)) co_return;
          co_await self->recognise(std::move(socket), std::move(slot));
        },
        asio::detached);
    co_return true;
  }

  void refuse(tcp::socket& socket, bool short_of_descriptors) {
    // A shortage of descriptors is told where it is met.
    if (!short_of_descriptors && refusals_.allow()) {
      log::warn(kLogTarget, "connection refused: every connection is busy",
                {log::disp("limit", shared_->options.max_connections)});
    }
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  // A connection whose address holds its share, none of them free to go at
  // no loss, waits unread (its request in the kernel) until one of them is:
  // a browser opening one more connection than its address may hold loses
  // nothing, where closing a transfer or a connection whose first request
  // is on its way would lose a fetch. Past the first request's time it is
  // admitted as any other (the one that gave least makes room); once its
  // place is given up for another address, it is refused. False: it was
  // refused.
  asio::awaitable<bool> wait_for_room(tcp::socket& socket, const std::shared_ptr<ConnectionSlot>& slot,
                                      WaitingPlaces::Id place) {
    const auto until = Clock::now() + shared_->options.first_request_timeout;
    std::optional<WaitingPlaces::Id> waiting_place = place;
    Admission admission = Admission::Waits;
    while (admission == Admission::Waits && !shared_->stopping) {
      co_await sleep_for(kWaitingLook);
      admission = admit(slot, false, Clock::now() < until, waiting_place);
    }
    {
      std::lock_guard lock(slots_mutex_);
      waiting_.leave(slot->peer(), place);
      if (waiting_.waiting(slot->peer()) == 0) mark_turns(slot->peer(), false);
    }
    if (admission == Admission::Admitted) co_return true;
    // Refused, or the server stops meanwhile.
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return false;
  }

  // Takes the new connection's slot. A client at its share makes room by
  // closing one of its own connections, one its client loses nothing with
  // (else, `patient`, it waits for one: wait_for_room); at the cap, another
  // client's connection is closed (choose_victim: idle first, then the one
  // that gave its client least). Connections vouched for by a login are
  // kept. Refused: nothing left that may be closed. Short of descriptors,
  // the open connections count as the cap. `waiting_place`: the place the
  // connection waits in, taken when it comes to wait (reset once given up
  // for another address: it waits no more).
  enum class Admission { Admitted, Refused, Waits };
  Admission admit(const std::shared_ptr<ConnectionSlot>& slot, bool short_of_descriptors, bool patient,
                  std::optional<WaitingPlaces::Id>& waiting_place) {
    std::lock_guard lock(slots_mutex_);
    const auto& options = shared_->options;
    const auto now = Clock::now();
    forget_old_closes(now);
    if (closed_for_room_.contains(slot->peer())) slot->set_reconnected();
    held_.clear();
    for (const auto& [key, other] : slots_) ++held_[other->peer()];
    const std::size_t mine = held_.contains(slot->peer()) ? held_.at(slot->peer()) : 0;
    // The share per address shrinks as more addresses compete.
    const std::size_t addresses = held_.size() + (mine == 0 ? 1 : 0);
    const std::size_t fair_share = std::max<std::size_t>(options.max_connections / addresses, 1);
    const bool own_share_full = mine >= options.max_connections_per_peer;
    if (waiting_place && !waiting_.holds(slot->peer(), *waiting_place)) return Admission::Refused;
    // While connections of an address wait, they take their turns in the
    // order they came, and its newcomers wait behind them: only as many of
    // the longest waiting as the address has free slots go on (the longest
    // waiting one, to make room at no loss, when it has none). A waiter
    // passed over time and again would otherwise reach its end unserved.
    if (patient && !short_of_descriptors && waiting_.waiting(slot->peer()) > 0) {
      const std::size_t free = own_share_full ? 0 : options.max_connections_per_peer - mine;
      const std::size_t ahead =
          waiting_place ? waiting_.ahead(slot->peer(), *waiting_place) : waiting_.waiting(slot->peer());
      if (ahead >= std::max<std::size_t>(free, 1)) {
        if (!waiting_place) waiting_place = waiting_.take(slot->peer());
        if (waiting_place) return Admission::Waits;
      }
    }
    // Every standing is taken, needed or not: it moves the rate windows on.
    // Not each time a waiting connection looks again, though: it looks
    // only among its own, and would otherwise cost every waiter all the
    // slots' standings, their sockets asked, several times a second.
    const bool looks_again = own_share_full && waiting_place;
    candidates_.clear();
    standings_.clear();
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      const bool own = it->second->peer() == slot->peer();
      if (looks_again && !own) continue;
      SlotStanding standing = it->second->standing(now, held_.at(it->second->peer()));
      standing.address = it->second->peer();
      // An address over its share takes no slot from one under it: one that
      // opens connections fast, however short each is, never closes a call
      // of an address that holds a few.
      standing.spared = !own && mine >= fair_share && standing.held < fair_share;
      if (own_share_full && !own) continue;
      candidates_.push_back(it);
      standings_.push_back(standing);
    }
    if (own_share_full || slots_.size() >= options.max_connections || short_of_descriptors) {
      const auto victim = choose_victim(standings_, fair_share, !own_share_full);
      if (!victim) return Admission::Refused;
      const bool at_no_loss = closes_at_no_loss(standings_[*victim]);
      // Its connections take turns while none of them may go at no loss.
      if (own_share_full && patient) mark_turns(slot->peer(), !at_no_loss && waiting_.waiting(slot->peer()) > 0);
      if (own_share_full && patient && !short_of_descriptors && !at_no_loss) {
        // Shared out by address. Without a place, past what the device
        // holds for the address, the newcomer is refused rather than one of
        // its own connections closed whose request may be on its way: one
        // is lost either way, and the refused one was never taken up.
        if (!waiting_place) waiting_place = waiting_.take(slot->peer());
        if (!waiting_place) return Admission::Refused;
        mark_turns(slot->peer(), true);
        return Admission::Waits;
      }
      auto closing = candidates_[*victim]->second;
      if (log::enabled(log::Level::Debug, kLogTarget)) {
        const SlotStanding& gone = standings_[*victim];
        log::debug(kLogTarget, "connection closed to make room for a new one",
                   {log::str("peer", closing->peer()), log::disp("busy", gone.busy),
                    log::disp("given", static_cast<long>(gone.given))});
      }
      // An address loses its next connections' grace only for one judged to
      // give least: an idle one costs its client nothing (a browser reopens
      // it at once), and one that makes room among its own connections has
      // no grace anyway.
      const bool judged = !own_share_full && standings_[*victim].busy;
      if (judged && closed_for_room_.size() < kClosesRemembered) {
        closed_for_room_.insert_or_assign(closing->peer(), now);
      }
      slots_.erase(candidates_[*victim]);
      asio::post(closing->strand(), [closing] { closing->close_for_room_on_strand(); });
    }
    slots_.emplace(slot.get(), slot);
    slot->set_turns_wait(taking_turns_.contains(slot->peer()));
    return Admission::Admitted;
  }

  // Under the slot lock: whether connections of `peer` wait for their turn
  // with none of its own free to go at no loss, told to each of its
  // connections (an HTTP/1.1 one then ends after its answer, its slot going
  // to the longest waiting).
  void mark_turns(std::string_view peer, bool waiting) {
    const auto found = taking_turns_.find(peer);
    if (waiting == (found != taking_turns_.end())) return;
    if (waiting) {
      taking_turns_.emplace(peer);
    } else {
      taking_turns_.erase(found);
    }
    for (const auto& [key, other] : slots_) {
      if (other->peer() == peer) other->set_turns_wait(waiting);
    }
  }

  // The addresses that lost a connection to make room within the grace's
  // reach are remembered for that long.
  void forget_old_closes(Clock::time_point now) {
    if (closed_for_room_.empty() || now - last_forgetting_ < std::chrono::milliseconds(100)) return;
    last_forgetting_ = now;
    std::erase_if(closed_for_room_, [now](const auto& entry) { return now - entry.second >= kRateWindow; });
  }

  void release(ConnectionSlot& slot) {
    slot.ended();
    slot.detach_socket();
    std::lock_guard lock(slots_mutex_);
    slots_.erase(&slot);
  }

  // Closes the slot's connection when `after` has passed, unless what the
  // client sent still waits for the server: then it looks again a moment
  // later. The timer holds the slot, not the connection's frame, as its
  // completion may already be queued when the timer is cancelled.
  static void close_unless_waiting(const std::shared_ptr<asio::steady_timer>& timer,
                                   const std::shared_ptr<ConnectionSlot>& slot, Clock::duration after) {
    timer->expires_after(after);
    timer->async_wait([timer, slot](boost::system::error_code ec) {
      if (ec) return;
      if (slot->first_request_waits_for_server()) {
        close_unless_waiting(timer, slot, kPostponed);
      } else {
        slot->close_on_strand();
      }
    });
  }

  // Reads the first bytes: the HTTP/2 client preface picks HTTP/2, anything
  // that departs from it picks HTTP/1.x.
  asio::awaitable<void> recognise(tcp::socket socket, std::shared_ptr<ConnectionSlot> slot) {
    struct Release {
      Server& server;
      ConnectionSlot& slot;
      ~Release() { server.release(slot); }
    } release_at_end{*this, *slot};
    // The closer is cleared (ended()) before this frame goes.
    slot->set_closer([&socket] { shut_down(socket); });
    slot->attach_socket(socket.native_handle());
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    std::string preread;
    auto deadline = std::make_shared<asio::steady_timer>(socket.get_executor());
    close_unless_waiting(deadline, slot,
                         std::min(shared_->options.first_request_timeout, shared_->options.idle_timeout));
    char buffer[64];
    while (preread.size() < kPreface.size() &&
           kPreface.substr(0, preread.size()) == preread) {
      slot->looked_at(static_cast<std::int64_t>(preread.size()));
      std::size_t n = co_await socket.async_read_some(asio::buffer(buffer),
                                                      asio::redirect_error(use_awaitable, ec));
      if (ec) {
        deadline->cancel();
        if (!slot->close_requested()) log::trace(kLogTarget, "connection closed before a request");
        co_return;
      }
      preread.append(buffer, n);
    }
    deadline->cancel();
    // Closed (by the cap or the timer) while the last bytes were arriving.
    if (slot->close_requested()) co_return;
    try {
      if (preread.compare(0, kPreface.size(), kPreface) == 0) {
        co_await serve_http2(std::move(socket), std::move(preread), shared_, *this, *slot);
      } else {
        co_await serve_http1(std::move(socket), std::move(preread), shared_, *this, *slot);
      }
    } catch (const std::exception& e) {
      log::trace(kLogTarget, "connection error", {log::str("err", e.what())});
    }
  }

  struct Entry {
    std::weak_ptr<Connection> connection;
    asio::any_io_executor strand;
  };
  tcp::acceptor& acceptor_;
  std::shared_ptr<ServerShared> shared_;
  std::mutex mutex_;
  std::map<const Connection*, Entry> connections_;
  // Counts the connections opened: an idle moment ends with the next one.
  std::uint64_t generation_ = 0;
  asio::steady_timer idle_timer_;
  std::atomic<bool> accepting_done_{false};
  std::size_t next_ = 0;
  std::mutex slots_mutex_;
  using Slots = std::map<const ConnectionSlot*, std::shared_ptr<ConnectionSlot>>;
  Slots slots_;
  // admit()'s working room, kept between calls (under the slot lock).
  std::map<std::string_view, std::size_t> held_;
  std::vector<Slots::iterator> candidates_;
  std::vector<SlotStanding> standings_;
  // Addresses whose connection was closed to make room, and when (bounded:
  // a flood from ever new addresses only shortens the memory).
  static constexpr std::size_t kClosesRemembered = 4096;
  // Connections that wait for room among their address's own (descriptors
  // held unread), in all, shared out by the addresses that wait (enough for
  // two dozen browsers of six connections each behind one address, beside
  // its share of the slots); how often each looks again.
  static constexpr std::size_t kWaitingInAll = 128;
  static constexpr auto kWaitingLook = std::chrono::milliseconds(50);
  WaitingPlaces waiting_{kWaitingInAll};
  // Addresses whose connections take turns (mark_turns).
  std::set<std::string, std::less<>> taking_turns_;
  std::map<std::string, Clock::time_point, std::less<>> closed_for_room_;
  Clock::time_point last_forgetting_{};
  // Both only touched by the accept loop.
  LogEvery accept_failures_{std::chrono::seconds(10)};
  LogEvery refusals_{std::chrono::seconds(10)};
  LogEvery reserve_notices_{std::chrono::seconds(10)};
};

}  // namespace
}  // namespace detail

struct ConnectionThreads::Impl {
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
};

ConnectionThreads::ConnectionThreads(unsigned count) : impl_(std::make_unique<Impl>()) {
  if (count == 0) count = dalk::usable_cpus();
  for (unsigned i = 0; i < count; ++i) {
    auto& context = *impl_->contexts.emplace_back(std::make_unique<boost::asio::io_context>(1));
    // A context makes its event descriptors (epoll, timer, wake-up) when a
    // socket or timer first uses it. Made now, while descriptors are
    // plentiful, not at an accept in a moment when they have run out.
    {
      detail::tcp::socket socket(context);
      boost::asio::steady_timer timer(context);
    }
    impl_->guards.push_back(boost::asio::make_work_guard(context));
    executors_.push_back(context.get_executor());
  }
  for (auto& context : impl_->contexts) {
    impl_->threads.emplace_back([&context = *context] {
      pthread_setname_np(pthread_self(), "dalk-web");
      context.run();
    });
  }
}

ConnectionThreads::~ConnectionThreads() {
  impl_->guards.clear();
  for (auto& context : impl_->contexts) context->stop();
  for (auto& thread : impl_->threads) thread.join();
}

boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor, Handler handler,
                                   ShutdownTrigger shutdown, ServerOptions options) {
  namespace asio = boost::asio;
  using namespace detail;
  auto shared = std::make_shared<ServerShared>();
  shared->handler = std::move(handler);
  shared->options = options;
  shared->streams = std::make_unique<StreamShares>(options.max_streams, options.max_streams_per_peer);
  auto acceptor_strand = asio::make_strand(acceptor.get_executor());
  auto server = std::make_shared<Server>(acceptor, shared, acceptor_strand);

  asio::co_spawn(acceptor_strand,
                 [server]() -> asio::awaitable<void> { co_await server->accept_loop(); },
                 asio::detached);

  co_await shutdown();
  log::trace(kLogTarget, "received graceful shutdown signal. Telling tasks to shutdown");

  co_await asio::dispatch(asio::bind_executor(acceptor_strand, asio::use_awaitable));
  shared->stopping = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  // The loop ends at its next step; it is not waited for beyond a second.
  for (auto until = Clock::now() + std::chrono::seconds(1); !server->accepting_done() && Clock::now() < until;) {
    co_await sleep_for(std::chrono::milliseconds(5));
  }

  server->for_each([](Connection& connection) { connection.stop_gracefully(); });

  const auto poll = std::chrono::milliseconds(20);
  auto deadline = Clock::now() + options.drain_timeout;
  while (server->open_connections() > 0 && Clock::now() < deadline) co_await sleep_for(poll);
  if (server->open_connections() > 0) {
    log::debug(kLogTarget, "closing connections that did not finish in time",
               {log::dbg("open", std::to_string(server->open_connections()))});
    server->for_each([](Connection& connection) { connection.force_close(); });
    // Closed sockets end their tasks promptly; a handler that ignores its
    // cancellation is not waited for beyond this.
    deadline = Clock::now() + std::chrono::seconds(1);
    while (server->open_connections() > 0 && Clock::now() < deadline) co_await sleep_for(poll);
  }
}

}  // namespace dalk::web
