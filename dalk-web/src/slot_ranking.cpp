#include "slot_ranking.hpp"

#include <algorithm>
#include <tuple>
#include <vector>

namespace dalk::web::detail {

std::int64_t given_total(std::int64_t answer_bytes, std::int64_t request_bytes,
                         std::optional<std::int64_t> acked) {
  const std::int64_t answered = acked ? std::min(answer_bytes, *acked) : answer_bytes;
  return std::max<std::int64_t>(answered, 0) + std::max<std::int64_t>(request_bytes, 0);
}

double GivenRate::at(std::chrono::steady_clock::time_point now, std::int64_t total,
                    std::optional<ClientReading> reading) {
  if (reading) {
    if (reading->acked != acked_ || !reading->waiting) {
      // A stand counts for what was seen of it: the looks may be far apart.
      if (acked_ >= 0 && reading->acked != acked_) {
        longest_stand_ = std::max(longest_stand_, still_seen_at_ - reading_since_);
      }
      acked_ = reading->acked;
      reading_since_ = still_seen_at_ = now;
      stopped_ = false;
    } else {
      still_seen_at_ = now;
      const auto allowed = std::clamp<std::chrono::steady_clock::duration>(2 * longest_stand_, kStoppedReading,
                                                                           kLastingWindow);
      if (!stopped_ && now - reading_since_ >= allowed) {
        // Counted from its last acknowledgement on: nothing given since, and
        // once it reads again, what it reads over the time it stood still.
        stopped_ = true;
        recent_.restart(reading_since_, total);
        lasting_.restart(reading_since_, total);
      }
    }
  }
  const double recent = recent_.at(now, total);
  return std::max(recent, lasting_.at(now, total));
}

namespace {

enum class Tier { Newcomer = 0, InUse = 1, Idle = 2 };

// How new a connection is, for its turn at the newcomers' grace:
// since its first request, or before it since its accept (a request that
// waits for the server keeps the grace, but is no newer for it).
std::chrono::steady_clock::duration arrival(const SlotStanding& slot) {
  return slot.served ? slot.judged_for : slot.age;
}

// Judged by what it gave only from then on, with its grace or without.
bool had_grace(const SlotStanding& slot) { return slot.judged_for >= kNewcomerGrace; }

bool may_have_grace(const SlotStanding& slot) {
  return !slot.vouched && !(slot.reconnected && slot.served) && !had_grace(slot);
}

// `graced`: it keeps a newcomer's grace. `handed_out`: the grace is handed
// out among the newcomers (not when an address makes room among its own). A
// newcomer that may have the grace but found no place, and has not asked
// yet, is taken as in use and giving nothing, not judged yet: its first
// request may be on its way, so it goes after the connections judged to give
// nothing, however many newcomers of other addresses came with it, and
// before any that gives.
Tier tier_of(const SlotStanding& slot, bool graced, bool handed_out) {
  if (graced) return slot.busy || !slot.served ? Tier::Newcomer : Tier::Idle;
  if (!slot.busy && !slot.served && handed_out && may_have_grace(slot)) return Tier::InUse;
  return slot.busy ? Tier::InUse : Tier::Idle;
}

// Greater: closed first.
auto rank_of(const SlotStanding& slot, std::size_t fair_share, bool graced, bool handed_out) {
  const Tier tier = tier_of(slot, graced, handed_out);
  // Idle: one never used whose grace has passed first (a client that
  // connected and asked nothing), then one never used within its grace,
  // last one used before. A connection that never asks looks, in its first
  // seconds, like one whose first request is on its way: were used ones to
  // go first, connections that never ask would make a client that keeps
  // its connection lose it at every accept. Closing a never-used one within
  // its grace is no loss only for a newcomer that cannot wait: one that can
  // waits instead (closes_at_no_loss).
  int idle_order = 0;
  bool gave_nothing = false;
  double meagreness = 0;
  bool judged = false;
  std::size_t held = slot.held;
  std::chrono::steady_clock::duration since{};
  switch (tier) {
    case Tier::Idle:
      idle_order = slot.served ? 0 : had_grace(slot) ? 2 : 1;
      since = slot.served ? slot.idle_for : slot.age;
      break;
    case Tier::InUse:
      judged = had_grace(slot);
      gave_nothing = slot.given <= 0;
      if (gave_nothing) {
        // Those that gave nothing for longer go first: one judged before one
        // not judged yet, whatever its address holds.
        if (!judged) held = 0;
        since = judged ? slot.age : slot.judged_for;
      } else {
        // What it gave: over the recent window once judged, before that over
        // its life so far (the rate's floor keeps first bytes from passing
        // for a fast transfer). An address over its share: each of its
        // connections counts as giving that much less, so it loses first
        // among near equals, while a transfer many times faster than a
        // crawl keeps its slot.
        const double share = static_cast<double>(fair_share) / static_cast<double>(std::max(slot.held, fair_share));
        meagreness = -slot.given * share;
        since = slot.age;
      }
      break;
    case Tier::Newcomer:
      since = slot.age;
      break;
  }
  return std::make_tuple(tier, idle_order, gave_nothing, meagreness, judged, held, since);
}

// Which of `slots` keep their newcomer's grace: those that may, up to half
// the slots, those that gave nothing yet first, taken in turns by address
// (each address's newest, then each one's second newest, ...; within a turn
// the newest first). Clients that
// end and renew their connections all the time, from however many
// addresses, cannot make every slot but the healthy transfers a newcomer;
// and however fast one address renews its own, it takes no other address's
// turn.
std::vector<bool> graced_newcomers(std::span<const SlotStanding> slots) {
  std::vector<bool> graced(slots.size(), false);
  std::vector<std::size_t> newcomers;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (may_have_grace(slots[i])) newcomers.push_back(i);
  }
  const std::size_t places = std::max<std::size_t>(slots.size() / 2, 1);
  if (newcomers.size() > places) {
    std::sort(newcomers.begin(), newcomers.end(), [&](std::size_t a, std::size_t b) {
      return std::make_tuple(slots[a].address, arrival(slots[a]), a) <
             std::make_tuple(slots[b].address, arrival(slots[b]), b);
    });
    // Those that have given nothing yet need it most: one already giving is
    // judged without it by what it gave for its age, never as one that gave
    // nothing, while one without it whose request is on its way would be
    // the first closed.
    struct Turn {
      bool giving;
      std::size_t turn;
      std::chrono::steady_clock::duration arrival;
      std::size_t slot;
    };
    std::vector<Turn> turns;
    turns.reserve(newcomers.size());
    for (std::size_t k = 0; k < newcomers.size(); ++k) {
      const SlotStanding& slot = slots[newcomers[k]];
      const bool same_address = k > 0 && slots[newcomers[k - 1]].address == slot.address;
      turns.push_back({slot.given > 0, same_address ? turns.back().turn + 1 : 0, arrival(slot), newcomers[k]});
    }
    const auto sooner = [](const Turn& a, const Turn& b) {
      return std::tie(a.giving, a.turn, a.arrival, a.slot) < std::tie(b.giving, b.turn, b.arrival, b.slot);
    };
    std::nth_element(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(places), turns.end(), sooner);
    newcomers.clear();
    for (std::size_t k = 0; k < places; ++k) newcomers.push_back(turns[k].slot);
  }
  for (const std::size_t i : newcomers) graced[i] = true;
  return graced;
}

}  // namespace

bool closes_at_no_loss(const SlotStanding& slot) { return !slot.busy && (slot.served || had_grace(slot)); }

std::optional<std::size_t> choose_victim(std::span<const SlotStanding> slots, std::size_t fair_share,
                                         bool protect_newcomers) {
  fair_share = std::max<std::size_t>(fair_share, 1);
  std::vector<bool> graced(slots.size(), false);
  if (protect_newcomers) graced = graced_newcomers(slots);
  std::optional<std::size_t> victim;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].vouched || slots[i].spared) continue;
    if (!victim || rank_of(slots[i], fair_share, graced[i], protect_newcomers) >
                       rank_of(slots[*victim], fair_share, graced[*victim], protect_newcomers)) {
      victim = i;
    }
  }
  return victim;
}

}  // namespace dalk::web::detail
