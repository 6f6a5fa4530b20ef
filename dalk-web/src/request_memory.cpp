#include "dalk/web/request_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <utility>

namespace dalk::web {

RequestMemory& RequestMemory::process() {
  // Never destroyed: holds may end while the process exits.
  static auto* memory = new RequestMemory(kProcessTotal, kProcessPerPeer);
  return *memory;
}

std::size_t RequestMemory::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t RequestMemory::in_use_by(const std::string& peer) const {
  std::lock_guard lock(mutex_);
  auto it = by_peer_.find(peer);
  return it == by_peer_.end() ? 0 : it->second;
}

namespace {
// Below this, what the heap keeps of request buffers is not worth a trim.
constexpr std::size_t kTrimAfter = 4 * 1024 * 1024;
}  // namespace

bool RequestMemory::change(const std::string& peer, std::size_t from, std::size_t to) {
  bool trim = false;
  {
    std::lock_guard lock(mutex_);
    if (!change_locked(peer, from, to)) return false;
    if (used_ == 0 && peak_ >= kTrimAfter) {
      peak_ = 0;
      trim = true;
    }
  }
  // Freed request buffers otherwise stay resident in the allocator's arenas.
  if (trim) malloc_trim(0);
  return true;
}

bool RequestMemory::change_locked(const std::string& peer, std::size_t from, std::size_t to) {
  if (to > from) {
    const std::size_t more = to - from;
    std::size_t& mine = by_peer_[peer];
    if (used_ + more > total_ || mine + more > per_peer_) {
      if (mine == 0) by_peer_.erase(peer);
      return false;
    }
    used_ += more;
    mine += more;
    peak_ = std::max(peak_, used_);
    return true;
  }
  const std::size_t less = from - to;
  used_ -= less;
  auto it = by_peer_.find(peer);
  if (it != by_peer_.end()) {
    it->second -= less;
    if (it->second == 0) by_peer_.erase(it);
  }
  return true;
}

RequestMemory::Hold::Hold(Hold&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)),
      peer_(std::move(other.peer_)),
      held_(std::exchange(other.held_, 0)) {}

RequestMemory::Hold& RequestMemory::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    resize(0);
    memory_ = std::exchange(other.memory_, nullptr);
    peer_ = std::move(other.peer_);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool RequestMemory::Hold::resize(std::size_t bytes) {
  if (bytes == held_) return true;
  if (memory_ != nullptr && !memory_->change(peer_, held_, bytes)) return false;
  held_ = bytes;
  return true;
}

}  // namespace dalk::web
