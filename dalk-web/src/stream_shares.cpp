#include "stream_shares.hpp"

#include <utility>
#include <vector>

namespace dalk::web::detail {

StreamShares::Place& StreamShares::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    release();
    shares_ = std::exchange(other.shares_, nullptr);
    peer_ = std::move(other.peer_);
    id_ = other.id_;
  }
  return *this;
}

void StreamShares::Place::release() {
  if (shares_ != nullptr) std::exchange(shares_, nullptr)->release(peer_, id_);
}

std::optional<StreamShares::Place> StreamShares::take(const std::string& peer, std::function<void()> give_up) {
  std::function<void()> taken_back;
  Place place;
  {
    std::lock_guard lock(mutex_);
    auto mine = by_peer_.find(peer);
    const std::size_t held = mine == by_peer_.end() ? 0 : mine->second.size();
    if (held >= per_peer_) return std::nullopt;
    if (used_ >= total_) {
      auto largest = by_peer_.end();
      for (auto it = by_peer_.begin(); it != by_peer_.end(); ++it) {
        if (largest == by_peer_.end() || it->second.size() > largest->second.size()) largest = it;
      }
      // Only for an address left with fewer than the largest holder after
      // the exchange: two equal holders do not take places from each other.
      if (largest == by_peer_.end() || largest->second.size() < held + 2) return std::nullopt;
      auto oldest = largest->second.begin();
      taken_back = std::move(oldest->second);
      largest->second.erase(oldest);
      --used_;
    }
    const std::uint64_t id = next_id_++;
    by_peer_[peer].emplace(id, std::move(give_up));
    ++used_;
    place.shares_ = this;
    place.peer_ = peer;
    place.id_ = id;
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

}  // namespace dalk::web::detail
