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

namespace {

enum class Tier { Newcomer = 0, InUse = 1, Idle = 2 };

// How new a connection is, for the newest newcomers' share of the grace:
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

Tier tier_of(const SlotStanding& slot, bool graced) {
  if (!slot.busy) return slot.served || !graced ? Tier::Idle : Tier::Newcomer;
  return graced ? Tier::Newcomer : Tier::InUse;
}

// Greater: closed first.
auto rank_of(const SlotStanding& slot, std::size_t fair_share, bool graced) {
  const Tier tier = tier_of(slot, graced);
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

}  // namespace

bool closes_at_no_loss(const SlotStanding& slot) { return !slot.busy && (slot.served || had_grace(slot)); }

std::optional<std::size_t> choose_victim(std::span<const SlotStanding> slots, std::size_t fair_share,
                                         bool protect_newcomers) {
  fair_share = std::max<std::size_t>(fair_share, 1);
  // The newest newcomers keep their grace, up to half the slots: clients
  // that end and renew their connections all the time, from however many
  // addresses, cannot make every slot but the healthy transfers a newcomer.
  std::optional<std::chrono::steady_clock::duration> arrived_below;
  if (protect_newcomers) {
    std::vector<std::chrono::steady_clock::duration> arrivals;
    for (const auto& slot : slots) {
      if (may_have_grace(slot)) arrivals.push_back(arrival(slot));
    }
    const std::size_t graced = std::max<std::size_t>(slots.size() / 2, 1);
    if (arrivals.size() > graced) {
      std::nth_element(arrivals.begin(), arrivals.begin() + static_cast<std::ptrdiff_t>(graced), arrivals.end());
      arrived_below = arrivals[graced];
    }
  }
  auto graced = [&](const SlotStanding& slot) {
    return protect_newcomers && may_have_grace(slot) && (!arrived_below || arrival(slot) < *arrived_below);
  };
  std::optional<std::size_t> victim;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].vouched) continue;
    if (!victim || rank_of(slots[i], fair_share, graced(slots[i])) >
                       rank_of(slots[*victim], fair_share, graced(slots[*victim]))) {
      victim = i;
    }
  }
  return victim;
}

}  // namespace dalk::web::detail
