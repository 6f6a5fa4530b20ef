#include "slot_ranking.hpp"

#include <algorithm>
#include <tuple>

namespace dalk::web::detail {
namespace {

enum class Tier { HandlerWorking = 0, Newcomer = 1, WaitingOnClient = 2, Idle = 3 };

Tier tier_of(const SlotStanding& slot, bool protect_newcomers) {
  if (!slot.busy) {
    if (slot.served || slot.age >= kFirstRequestGrace || !protect_newcomers) return Tier::Idle;
    return Tier::Newcomer;
  }
  return slot.waiting ? Tier::WaitingOnClient : Tier::HandlerWorking;
}

// Greater: closed first.
auto rank_of(const SlotStanding& slot, std::size_t fair_share, bool protect_newcomers) {
  const Tier tier = tier_of(slot, protect_newcomers);
  bool unused = false;
  double slowness = 0;
  std::chrono::steady_clock::duration since{};
  if (tier == Tier::Idle) {
    unused = !slot.served;
    since = slot.idle_for;
  } else {
    // An address over its share: each of its connections counts as moving
    // that much less, so it loses first among near equals, while a transfer
    // many times faster than a crawl keeps its slot.
    const double share = static_cast<double>(fair_share) / static_cast<double>(std::max(slot.held, fair_share));
    slowness = tier == Tier::WaitingOnClient ? -slot.rate * share : 0;
    since = slot.age;
  }
  return std::make_tuple(tier, unused, slowness, slot.held, since);
}

}  // namespace

std::optional<std::size_t> choose_victim(std::span<const SlotStanding> slots, std::size_t fair_share,
                                         bool protect_newcomers) {
  fair_share = std::max<std::size_t>(fair_share, 1);
  std::optional<std::size_t> victim;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].vouched) continue;
    if (!victim || rank_of(slots[i], fair_share, protect_newcomers) >
                       rank_of(slots[*victim], fair_share, protect_newcomers)) {
      victim = i;
    }
  }
  return victim;
}

}  // namespace dalk::web::detail
