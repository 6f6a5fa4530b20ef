#include <dalk/openwrt/ubus_session_store.hpp>

#include <algorithm>

namespace dalk::openwrt {
namespace {

// Room for one more id in a map of ids kept until a time point (`until_of`
// reads it from an entry): the expired ones go; a map still full of fresh
// ones (a flood) starts afresh rather than grow.
template <typename Map, typename UntilOf>
void make_room(Map& map, std::size_t max_kept, std::chrono::steady_clock::time_point now, UntilOf until_of) {
  if (map.size() < max_kept) return;
  std::erase_if(map, [&](const auto& entry) { return until_of(entry.second) <= now; });
  if (map.size() >= max_kept) map.clear();
}

}  // namespace

bool ExpiringKeys::contains(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = until_.find(key);
  if (it == until_.end()) return false;
  if (Clock::now() < it->second) return true;
  until_.erase(it);
  return false;
}

void ExpiringKeys::add(const std::string& key) {
  if (key.empty()) return;
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  // Kept again, a key takes no room; a flood of new ones starts the map
  // afresh, and the platform line still bounds the queries they cost.
  if (!until_.contains(key)) make_room(until_, max_kept_, now, [](Clock::time_point until) { return until; });
  until_[key] = now + kept_for_;
}

void ExpiringKeys::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  until_.erase(key);
}

void ExpiringKeys::keep_only(const std::string& key) {
  std::lock_guard lock(mutex_);
  std::erase_if(until_, [&](const auto& entry) { return entry.first != key; });
}

std::uint64_t ConfirmedSessions::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

ConfirmedSessions::Confirmation* ConfirmedSessions::find_locked(const std::string& id, Clock::time_point now) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return nullptr;
  if (now < it->second.alive_until) return &it->second;
  sessions_.erase(it);
  return nullptr;
}

std::optional<std::int64_t> ConfirmedSessions::timeout_of(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const Confirmation* found = find_locked(id, now);
  if (found == nullptr || now >= found->until) return std::nullopt;
  return found->timeout;
}

bool ConfirmedSessions::vouched(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  return find_locked(id, now) != nullptr;
}

void ConfirmedSessions::confirm(const std::string& id, std::int64_t timeout, std::int64_t expires,
                                std::uint64_t since, Clock::time_point now) {
  if (expires <= 0) return;
  const auto alive_until = now + std::chrono::seconds(expires);
  const auto until = std::min(now + kKeptFor, alive_until);
  std::lock_guard lock(mutex_);
  if (since != generation_) return;
  // Many clients logged in at once (every client is, while root has no
  // password): forgetting them costs a query each, never a wrong answer.
  if (!sessions_.contains(id) && sessions_.size() >= kMaxKept) {
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.alive_until <= now; });
    // Still full: the answers of moments ago are kept before the marks of
    // sessions confirmed longer ago.
    make_room(sessions_, kMaxKept, now, [](const Confirmation& c) { return c.until; });
  }
  sessions_[id] = Confirmation{timeout, until, alive_until};
}

void ConfirmedSessions::drop(const std::string& id) {
  std::lock_guard lock(mutex_);
  ++generation_;
  sessions_.erase(id);
}

void ConfirmedSessions::drop_all() {
  std::lock_guard lock(mutex_);
  ++generation_;
  // The sessions kept for the queue they wait in: the ended ones are
  // answered "not found" by the service at their next lookup.
  for (auto& [id, confirmation] : sessions_) confirmation.until = Clock::time_point::min();
}

}  // namespace dalk::openwrt
