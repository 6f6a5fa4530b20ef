#pragma once
// Which open connection gives up its slot when a new one needs it. Every
// slot is worth keeping unless a newcomer needs it; then the one closed is
// the one that moves least, so that a client who crawls however many
// addresses it uses never holds out a real one, and a healthy transfer is
// never the price of a slower one.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace dalk::web::detail {

// A connection that has not sent a request within this long after its
// accept is idle like any other. Before that it is a newcomer, closed only
// when no client holds a request up: clients that reconnect as soon as they
// are closed, each taking a slot, would otherwise close every newcomer
// before its first request arrives.
inline constexpr std::chrono::seconds kFirstRequestGrace{2};
// A client's rate is the bytes it moved its connection on over the last
// one to two windows, not over the connection's life: an early burst does
// not cover a crawl that followed it.
inline constexpr std::chrono::seconds kRateWindow{5};
// Rates are taken over at least this much waiting on the client, so that a
// request that has just begun to wait is not taken for a fast one.
inline constexpr std::chrono::seconds kRateFloor{1};

// A connection waits on its client once it has waited on it this long over
// the recent window: an answer the client takes at once, or a request that
// has just come in, is no wait of the client's.
inline constexpr std::chrono::milliseconds kNoticeableWait{100};

// One open connection as the slot policy sees it.
struct SlotStanding {
  // A recognised login vouched for it: never closed for another.
  bool vouched = false;
  // A request is in progress (an HTTP/2 connection: a stream is open).
  bool busy = false;
  // A request ever came.
  bool served = false;
  // Only its client can move it on now: request bytes it owes, or room for
  // the answer. A request its handler is working on is not the client's
  // doing.
  bool waiting = false;
  std::chrono::steady_clock::duration age{};       // since the accept
  std::chrono::steady_clock::duration idle_for{};  // since its last request ended
  // Connections its client address holds.
  std::size_t held = 1;
  // Bytes a second its client moved it on over the recent window.
  double rate = 0;
};

// The connection to close among `slots`, or none when each one is vouched
// for. First an idle one (never used before used, then the address holding
// the most, then the longest idle); then one waiting on its client, the
// slowest first, its rate counted down by how far its address holds more
// than `fair_share` connections; then a newcomer, the oldest first; last
// one whose handler is working. Without `protect_newcomers` (an address
// making room among its own connections) a newcomer counts as idle and
// never used: an address that floods itself closes its own new attempts
// before a connection it has used.
std::optional<std::size_t> choose_victim(std::span<const SlotStanding> slots, std::size_t fair_share,
                                         bool protect_newcomers = true);

}  // namespace dalk::web::detail
