#pragma once
// Which open connection gives up its slot when a new one needs it. Every slot
// is worth keeping unless a newcomer needs it; then the one closed is the one
// that gave its client least over the last seconds, whatever its handler is
// doing: the bytes of its answers as the client took them, and the request
// bytes its handlers took, where an answer that only tells the client to come
// back later (the server is busy) gives nothing, nor does the request it
// refused, and a client that has stopped reading gives nothing now, whatever
// it took before. So a client that holds many calls the server keeps refusing,
// crawls however many addresses it uses, or takes a burst and stops, never
// holds out a real one, and a healthy transfer is never closed while one that
// gives less exists. No fixed rate decides: only how the connections compare.
// Before any of them goes an idle one (no request in progress, no answer bytes
// on their way, and no answer in the last seconds, which its client may still
// be taking in: its client sends again what it may have sent on it); a
// connection is condemned for giving little only after its grace, had it or
// not, while what it gave before counts for it; a connection a login vouched
// for is never closed.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dalk/shared/recent_rate.hpp"

namespace dalk::web::detail {

// A newly accepted connection is not judged within this long after the
// server read its first request (before that, from its accept while its
// client has sent nothing): it has had no chance to be given anything yet.
// If its address lost a connection in use to make room moments ago, the
// grace lasts only until its first request: a client that reconnects as
// soon as it is closed would otherwise turn the grace into a slot of its
// own, while a browser that reopens its connection asks at once and is
// judged by what it is given. And at most half the slots have it, shared
// out by address as the slots are: first those that gave nothing yet (one
// already giving is judged without it by what it gave for its age), then
// each address's newest newcomers (newest by their first request, before it
// by their accept), every address's newest before any address's second.
// Clients that renew their connections all the time can never leave only
// healthy transfers to judge, and an address that opens connections fast
// uses up only its own newcomers' grace: a newcomer from an address with
// fewer newcomers than its share keeps its grace for its whole time, however
// fast others come.
inline constexpr std::chrono::seconds kNewcomerGrace{2};
// What a connection gave is taken over the last one to two windows, not over
// its life: an early burst does not cover a crawl that followed it.
inline constexpr std::chrono::seconds kRateWindow{5};
// Unless more was given over the last one to two of these: a client's own
// buffers take seconds of a transfer at once and give the server nothing
// to send while the client reads them (a reader of 300 kB/s whose kernel
// took megabytes at once acknowledges a lump every few seconds), so a
// transfer that gives is never counted as giving nothing; a burst covers a
// crawl that followed it only for so long.
inline constexpr std::chrono::seconds kLastingWindow{30};
// Rates are taken over at least this long, so that a connection judged
// soon after its accept is not taken for a fast one by its first bytes.
inline constexpr std::chrono::seconds kRateFloor{1};
// A client that has acknowledged none of the bytes waiting for it for this
// long has stopped reading, as far as the server can tell: it gives nothing
// now, whatever it took before, and what it took counts no more once it reads
// again. Unless it has shown that it reads again after standing still: a
// client reading from its own buffers acknowledges a lump each time it has
// read a part of them (every few seconds at 300 kB/s; curl's rate limit, every
// 20-30 s), so one that has stood still and read again may stand twice its
// longest stand seen, up to the lasting window. Shorter than the newcomers'
// grace: a reader that stood still before a newcomer came is known to have
// stopped before that newcomer is judged beside it, however large its burst
// (a client that reads steadily acknowledges many times a second; one that
// reads in lumps has its stands allowed once it has shown them). A slot held
// by a burst and then silence is given up at once.
inline constexpr std::chrono::seconds kStoppedReading{1};
static_assert(kStoppedReading < kNewcomerGrace);

// What the socket tells of the client's reading: all it has acknowledged,
// and whether bytes wait for it (sent and not acknowledged, or queued).
struct ClientReading {
  std::int64_t acked = 0;
  bool waiting = false;
};

// A running total of what a connection or a stream gave its client, turned
// into bytes a second over the recent window, or the lasting one when that
// gave more; from a client that has stopped reading (`reading`, when the
// socket tells), nothing. Not thread-safe: its owner serialises the calls
// (the server's slot lock, a stream's progress lock).
class GivenRate {
 public:
  explicit GivenRate(std::chrono::steady_clock::time_point start)
      : recent_(start, kRateWindow, kRateFloor), lasting_(start, kLastingWindow, kRateFloor) {}
  double at(std::chrono::steady_clock::time_point now, std::int64_t total,
            std::optional<ClientReading> reading = std::nullopt);

 private:
  RecentRate recent_;
  RecentRate lasting_;
  // The client's acknowledgements as last seen; since when they stand still
  // with bytes waiting (or when none waited last), and when they were last
  // seen standing still; its longest stand seen before it read again.
  std::int64_t acked_ = -1;
  std::chrono::steady_clock::time_point reading_since_{};
  std::chrono::steady_clock::time_point still_seen_at_{};
  std::chrono::steady_clock::duration longest_stand_{};
  bool stopped_ = false;
};

// What a connection has given so far: the answer bytes handed to the socket
// for answers that are not refusals, as far as the client has taken (acked)
// bytes, when the socket tells (`acked`); and the request bytes its handlers
// took for requests not refused.
std::int64_t given_total(std::int64_t answer_bytes, std::int64_t request_bytes,
                         std::optional<std::int64_t> acked);

// One open connection as the slot policy sees it.
struct SlotStanding {
  // A recognised login vouched for it: never closed for another.
  bool vouched = false;
  // Its address holds less than its share while the newcomer's holds its
  // share or more: not the newcomer's to take.
  bool spared = false;
  // A request is in progress (an HTTP/2 connection: a stream is open; a
  // first request that waits for the server), or answer bytes are still on
  // their way to the client.
  bool busy = false;
  // A request ever came.
  bool served = false;
  // Its address lost a connection to make room moments before this one came:
  // no grace once it has asked.
  bool reconnected = false;
  std::chrono::steady_clock::duration age{};       // since the accept
  // Since its first request was read; before it, since the accept while the
  // server has looked at all the client sent, else zero (what the client
  // sent waits for the server).
  std::chrono::steady_clock::duration judged_for{};
  std::chrono::steady_clock::duration idle_for{};  // since its last request ended
  // Its client's address (any text naming it; the same for each of its
  // connections), and the connections that address holds.
  std::string_view address;
  std::size_t held = 1;
  // Bytes a second it gave its client over the recent window.
  double given = 0;
};

// Whether closing it costs its client nothing: it is idle and its client
// sends again what it may be sending on it (used before, or never used past
// its grace, as a browser's spare connection); not a transfer, nor one whose
// first request is likely on its way.
bool closes_at_no_loss(const SlotStanding& slot);

// The connection to close among `slots`, or none when each one is vouched
// for. First an idle one (one never used past its grace, then one used
// before: the address holding the most, then the longest idle; last one
// never used within its grace, whose first request may be on its way);
// then, among those in use, one that gave nothing (the longest there first,
// one judged before one not judged yet), then the one that gave least, what
// it gave counted down by how far its address holds more than `fair_share`
// connections (near equals: the larger holder goes). One not judged yet is
// measured by what it gave over its life so far, so a transfer in its first
// seconds is never closed before a crawl that gives less. Last a newcomer
// within its grace, the oldest first (not judged yet, it has had no chance
// to give). A newcomer that has not asked yet and found no place in the
// grace counts as one in use that gave nothing, not judged yet. Which newcomers have their grace: kNewcomerGrace. Without
// `protect_newcomers` (an address making room among its own connections) a
// newcomer has no grace.
std::optional<std::size_t> choose_victim(std::span<const SlotStanding> slots, std::size_t fair_share,
                                         bool protect_newcomers = true);

}  // namespace dalk::web::detail
