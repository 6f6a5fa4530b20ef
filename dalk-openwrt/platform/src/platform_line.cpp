#include <dalk/openwrt/command.hpp>
#include <dalk/openwrt/platform_line.hpp>

namespace dalk::openwrt {

PlatformTurn& PlatformTurn::operator=(PlatformTurn&& other) noexcept {
  if (this != &other) {
    end();
    line_ = std::exchange(other.line_, nullptr);
  }
  return *this;
}

void PlatformTurn::end() {
  if (line_ != nullptr) std::exchange(line_, nullptr)->hand_on();
}

PlatformLine& PlatformLine::process() {
  static auto* line = new PlatformLine(Limits{kPlatformChildLimit, kPlatformWaitLimit, kPlatformWaitShare,
                                              kPlatformOwnWorkPlaces});  // never destroyed: used by detached tasks at exit
  return *line;
}

boost::asio::awaitable<std::optional<PlatformTurn>> PlatformLine::turn(std::string client) {
  auto [waiter, granted] = oneshot::channel<PlatformTurn>();
  {
    std::lock_guard lock(mutex_);
    if (free_ > 0 && rotation_.empty()) {
      --free_;
      co_return PlatformTurn(this);
    }
    if (!join_locked(client)) co_return std::nullopt;
    auto& queue = queues_[client];
    if (queue.empty()) rotation_.push_back(client);
    queue.push_back(std::move(waiter));
  }
  // Leaves the line however the wait ends; a turn handed to a caller that
  // has gone ends with the channel and goes on to the next.
  struct Leave {
    PlatformLine& line;
    const std::string& client;
    ~Leave() { line.leave(client); }
  } leave{*this, client};
  // Gone before the line is left, so that leaving drops a cancelled call's
  // place from its queue at once: calls cancelled by the thousand while
  // every tool runs long must not pile up there.
  oneshot::Receiver<PlatformTurn> receiver = std::move(granted);
  co_return co_await receiver.recv();
}

bool PlatformLine::join_locked(const std::string& client) {
  if (waiting_ >= limits_.waiting) return false;
  if (!client.empty()) {
    if (waiting_for_clients_ + limits_.own_work >= limits_.waiting) return false;
    std::size_t& mine = by_client_[client];
    if (mine >= limits_.per_client) {
      if (mine == 0) by_client_.erase(client);
      return false;
    }
    ++mine;
    ++waiting_for_clients_;
  }
  ++waiting_;
  return true;
}

void PlatformLine::leave(const std::string& client) {
  std::lock_guard lock(mutex_);
  --waiting_;
  drop_closed_locked(client);
  if (client.empty()) return;
  --waiting_for_clients_;
  auto it = by_client_.find(client);
  if (--it->second == 0) by_client_.erase(it);
}

void PlatformLine::drop_closed_locked(const std::string& client) {
  auto queue = queues_.find(client);
  if (queue == queues_.end()) return;
  std::erase_if(queue->second, [](const Waiter& waiter) { return waiter.is_closed(); });
  if (!queue->second.empty()) return;
  queues_.erase(queue);
  std::erase(rotation_, client);
}

std::optional<PlatformLine::Waiter> PlatformLine::next_waiter_locked() {
  while (!rotation_.empty()) {
    const std::string client = std::move(rotation_.front());
    rotation_.pop_front();
    auto queue = queues_.find(client);
    std::optional<Waiter> next;
    while (!queue->second.empty() && !next) {
      if (!queue->second.front().is_closed()) next.emplace(std::move(queue->second.front()));
      queue->second.pop_front();
    }
    if (queue->second.empty()) {
      queues_.erase(queue);
    } else {
      rotation_.push_back(client);
    }
    if (next) return next;
  }
  return std::nullopt;
}

void PlatformLine::hand_on() {
  std::optional<Waiter> next;
  {
    std::lock_guard lock(mutex_);
    next = next_waiter_locked();
    if (!next) {
      ++free_;
      return;
    }
  }
  // Sent outside the lock: a waiter gone meanwhile drops the turn, whose
  // end hands it on again.
  next->send(PlatformTurn(this));
}

std::size_t PlatformLine::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t PlatformLine::queued() const {
  std::lock_guard lock(mutex_);
  std::size_t held = 0;
  for (const auto& [client, queue] : queues_) held += queue.size();
  return held;
}

std::size_t PlatformLine::waiting_for(const std::string& client) const {
  std::lock_guard lock(mutex_);
  if (client.empty()) return waiting_ - waiting_for_clients_;
  auto it = by_client_.find(client);
  return it == by_client_.end() ? 0 : it->second;
}

}  // namespace dalk::openwrt
