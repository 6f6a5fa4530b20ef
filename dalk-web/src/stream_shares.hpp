#pragma once
// Places shared out by client address: the HTTP/2 streams that run a
// handler, and the connections that wait for room among their address's
// own.
//
// The HTTP/2 streams that run a handler, shared out by client address. Each
// holds its request and its handler's state while it waits for its client,
// so what one address, and all of them together, may hold is bounded; and
// an address holding fewer than the largest holder always gets a place:
// at the total, the largest holder gives up the stream that gave its client
// least over the last seconds, as a connection gives up its slot (one that
// gave nothing first, one in its first seconds measured over its life so
// far), and never a stream of a login's connection for a client without one.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "slot_ranking.hpp"

namespace dalk::web::detail {

class StreamShares {
 public:
  using Clock = std::chrono::steady_clock;
  // `clock`: the time the rates are taken at (a test's own).
  StreamShares(std::size_t total, std::size_t per_peer, std::function<Clock::time_point()> clock = Clock::now);
  StreamShares(const StreamShares&) = delete;
  StreamShares& operator=(const StreamShares&) = delete;

 private:
  // What one stream gave its client so far, and its rate over the recent
  // window, moved on by each step (its own mutex: the stream's thread tells
  // its progress while another address's stream may be looking).
  struct Progress {
    explicit Progress(Clock::time_point opened);
    std::mutex mutex;
    std::int64_t total = 0;
    GivenRate rate;
    Clock::time_point opened;
  };

 public:
  // One stream's place, given back when it goes.
  class Place {
   public:
    Place() = default;
    ~Place() { release(); }
    Place(Place&& other) noexcept { *this = std::move(other); }
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // What the stream gave its client: answer bytes sent for an answer that
    // is not a refusal, request bytes its handler took (negative: taken back,
    // its answer turned out a refusal). Its own thread only.
    void gave(std::int64_t bytes) const;

   private:
    friend class StreamShares;
    void release();
    StreamShares* shares_ = nullptr;
    std::string peer_;
    std::uint64_t id_ = 0;
    std::shared_ptr<Progress> progress_;
  };

  // A place for a new stream of `peer`, or none (refused). `vouched`: set
  // while a recognised login vouches for the stream's connection (may be
  // null). `give_up` ends that stream when its place is taken back for
  // another address; it is called from any thread, with no lock held, and
  // must only post.
  std::optional<Place> take(const std::string& peer, std::shared_ptr<const std::atomic<bool>> vouched,
                            std::function<void()> give_up);

  std::size_t in_use() const;

 private:
  void release(const std::string& peer, std::uint64_t id);

  struct Entry {
    std::function<void()> give_up;
    std::shared_ptr<const std::atomic<bool>> vouched;
    std::shared_ptr<Progress> progress;
  };
  // An address's streams, by the order they came.
  using Held = std::map<std::uint64_t, Entry>;

  mutable std::mutex mutex_;
  const std::size_t total_;
  const std::size_t per_peer_;
  const std::function<Clock::time_point()> clock_;
  std::size_t used_ = 0;
  std::uint64_t next_id_ = 1;
  std::unordered_map<std::string, Held> by_peer_;
};

// The connections that wait, unread, for room among their address's own
// connections: each holds a descriptor, so what all of them together may
// make wait is bounded. The places are shared out by the addresses that
// wait, as the connection slots are: while few addresses wait, one may wait
// in many places (the browser profiles behind one address open more
// connections than it may hold, each with its request sent), and its share
// shrinks as more addresses wait; an address waiting in fewer places than
// the largest holder always gets one: at the total, the largest gives up
// its oldest waiter (the one nearest its end anyway), which then waits no
// more. Not locked: the server's slot lock guards it.
class WaitingPlaces {
 public:
  using Id = std::uint64_t;
  explicit WaitingPlaces(std::size_t total);

  // A place for one more waiter of `peer`, or none: its address is at its
  // share (the total over the addresses that wait), or every place is held
  // by addresses holding no more than one above it.
  std::optional<Id> take(std::string_view peer);
  // Whether the place is still held: false once given up for another address.
  bool holds(std::string_view peer, Id id) const;
  // The waiter goes; nothing when its place was given up already.
  void leave(std::string_view peer, Id id);
  // How many of `peer`'s connections wait, and how many of them came
  // before the one in place `id`.
  std::size_t waiting(std::string_view peer) const;
  std::size_t ahead(std::string_view peer, Id id) const;

  std::size_t in_use() const { return used_; }

 private:
  const std::size_t total_;
  std::size_t used_ = 0;
  Id next_id_ = 1;
  // An address's waiters, the oldest first.
  std::map<std::string, std::set<Id>, std::less<>> by_peer_;
};

}  // namespace dalk::web::detail
