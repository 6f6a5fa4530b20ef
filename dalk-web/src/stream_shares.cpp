#include "stream_shares.hpp"

#include "slot_ranking.hpp"

#include <tuple>
#include <utility>
#include <vector>

namespace dalk::web::detail {

StreamShares::StreamShares(std::size_t total, std::size_t per_peer, std::function<Clock::time_point()> clock)
    : total_(total), per_peer_(per_peer), clock_(std::move(clock)) {}

StreamShares::Progress::Progress(Clock::time_point opened_at)
    : rate(opened_at, kRateWindow, kRateFloor), opened(opened_at) {}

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
      // The largest holder with a stream that may go for this one: only for
      // an address left with fewer than it after the exchange (two equal
      // holders do not take places from each other).
      std::size_t largest = 0;
      for (const auto& [address, streams] : by_peer_) {
        if (streams.size() <= largest || streams.size() < held + 2) continue;
        for (const auto& [id, entry] : streams) {
          if (may_go(entry)) {
            largest = streams.size();
            break;
          }
        }
      }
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

}  // namespace dalk::web::detail
