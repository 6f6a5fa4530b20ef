#include "stream_shares.hpp"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>
#include <vector>

namespace dalk::web::detail {

StreamShares::StreamShares(std::size_t total, std::size_t per_peer, std::function<Clock::time_point()> clock)
    : total_(total), per_peer_(per_peer), clock_(std::move(clock)) {}

StreamShares::Progress::Progress(Clock::time_point opened_at)
    : rate(opened_at), opened(opened_at) {}

StreamShares::Place& StreamShares::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    shares_ = std::exchange(other.shares_, nullptr);
    peer_ = std::move(other.peer_);
    id_ = other.id_;
    progress_ = std::move(other.progress_);
  }
  return *this;
}

void StreamShares::Place::gave(std::int64_t bytes) const {
  if (shares_ == nullptr || !progress_) return;
  const auto now = shares_->clock_();
  std::lock_guard lock(progress_->mutex);
  progress_->total += bytes;
  progress_->rate.at(now, progress_->total);
}

void StreamShares::Place::release() {
  if (shares_ != nullptr) std::exchange(shares_, nullptr)->release(peer_, id_);
  progress_.reset();
}

namespace {

// Greater: given up first. One that gave nothing before one that gave (the
// longest there first, one past its first seconds before one within them);
// then the one that gave least, over the recent window, or over its life
// so far while in its first seconds (the rate's floor keeps its first bytes
// from passing for a fast transfer).
auto give_up_rank(double given, Clock::duration age) {
  const bool gave_nothing = given <= 0;
  const bool judged = age >= kNewcomerGrace;
  return std::make_tuple(gave_nothing, gave_nothing && judged, -given, age);
}

// How many places the largest holder holds among those that may give one up
// for an address holding `held` (0: none may): only one left holding more
// than it after the exchange, so two near equals take nothing from each
// other; `may_go`: one of a holder's places that may be given up.
template <class ByPeer, class MayGo>
std::size_t largest_holder_for(const ByPeer& by_peer, std::size_t held, MayGo may_go) {
  std::size_t largest = 0;
  for (const auto& [address, places] : by_peer) {
    if (places.size() <= largest || places.size() < held + 2) continue;
    for (const auto& place : places) {
      if (may_go(place)) {
        largest = places.size();
        break;
      }
    }
  }
  return largest;
}

}  // namespace

std::optional<StreamShares::Place> StreamShares::take(const std::string& peer,
                                                      std::shared_ptr<const std::atomic<bool>> vouched,
                                                      std::function<void()> give_up) {
  const auto now = clock_();
  std::function<void()> taken_back;
  Place place;
  {
    std::lock_guard lock(mutex_);
    auto mine = by_peer_.find(peer);
    const std::size_t held = mine == by_peer_.end() ? 0 : mine->second.size();
    if (held >= per_peer_) return std::nullopt;
    if (used_ >= total_) {
      const bool taker_vouched = vouched && vouched->load(std::memory_order_relaxed);
      auto may_go = [taker_vouched](const Entry& entry) {
        return taker_vouched || !entry.vouched || !entry.vouched->load(std::memory_order_relaxed);
      };
      const std::size_t largest =
          largest_holder_for(by_peer_, held, [&may_go](const auto& stream) { return may_go(stream.second); });
      if (largest == 0) return std::nullopt;
      // Among the streams of the largest holders, the one that gave least.
      Held* from = nullptr;
      Held::iterator victim;
      std::tuple<bool, bool, double, Clock::duration> worst{};
      for (auto& [address, streams] : by_peer_) {
        if (streams.size() != largest) continue;
        for (auto it = streams.begin(); it != streams.end(); ++it) {
          if (!may_go(it->second)) continue;
          double given = 0;
          Clock::duration age{};
          {
            std::lock_guard progress_lock(it->second.progress->mutex);
            given = it->second.progress->rate.at(now, it->second.progress->total);
            age = now - it->second.progress->opened;
          }
          const auto rank = give_up_rank(given, age);
          if (from == nullptr || rank > worst) {
            from = &streams;
            victim = it;
            worst = rank;
          }
        }
      }
      taken_back = std::move(victim->second.give_up);
      from->erase(victim);
      --used_;
    }
    const std::uint64_t id = next_id_++;
    auto progress = std::make_shared<Progress>(now);
    by_peer_[peer].emplace(id, Entry{std::move(give_up), std::move(vouched), progress});
    ++used_;
    place.shares_ = this;
    place.peer_ = peer;
    place.id_ = id;
    place.progress_ = std::move(progress);
  }
  if (taken_back) taken_back();
  return place;
}

std::size_t StreamShares::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void StreamShares::release(const std::string& peer, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto mine = by_peer_.find(peer);
  if (mine == by_peer_.end()) return;
  // A place taken back for another address is no longer counted.
  if (mine->second.erase(id) > 0) --used_;
  if (mine->second.empty()) by_peer_.erase(mine);
}

WaitingPlaces::WaitingPlaces(std::size_t total) : total_(total) {}

std::optional<WaitingPlaces::Id> WaitingPlaces::take(std::string_view peer) {
  auto mine = by_peer_.find(peer);
  const std::size_t held = mine == by_peer_.end() ? 0 : mine->second.size();
  // The share per address shrinks as more addresses wait.
  const std::size_t addresses = by_peer_.size() + (held == 0 ? 1 : 0);
  if (held >= std::max<std::size_t>(total_ / addresses, 1)) return std::nullopt;
  if (used_ >= total_) {
    const std::size_t largest = largest_holder_for(by_peer_, held, [](Id) { return true; });
    if (largest == 0) return std::nullopt;
    // Among the largest holders, the oldest waiter.
    auto from = by_peer_.end();
    for (auto it = by_peer_.begin(); it != by_peer_.end(); ++it) {
      if (it->second.size() == largest && (from == by_peer_.end() || *it->second.begin() < *from->second.begin())) {
        from = it;
      }
    }
    from->second.erase(from->second.begin());
    --used_;
    // Still holds `largest - 1` > `held` places: never the taker's own.
  }
  const Id id = next_id_++;
  if (mine == by_peer_.end()) mine = by_peer_.emplace(std::string(peer), std::set<Id>{}).first;
  mine->second.insert(id);
  ++used_;
  return id;
}

bool WaitingPlaces::holds(std::string_view peer, Id id) const {
  auto mine = by_peer_.find(peer);
  return mine != by_peer_.end() && mine->second.contains(id);
}

void WaitingPlaces::leave(std::string_view peer, Id id) {
  auto mine = by_peer_.find(peer);
  if (mine == by_peer_.end()) return;
  if (mine->second.erase(id) > 0) --used_;
  if (mine->second.empty()) by_peer_.erase(mine);
}

std::size_t WaitingPlaces::waiting(std::string_view peer) const {
  auto mine = by_peer_.find(peer);
  return mine == by_peer_.end() ? 0 : mine->second.size();
}

std::size_t WaitingPlaces::ahead(std::string_view peer, Id id) const {
  auto mine = by_peer_.find(peer);
  if (mine == by_peer_.end()) return 0;
  return static_cast<std::size_t>(std::distance(mine->second.begin(), mine->second.lower_bound(id)));
}

}  // namespace dalk::web::detail
