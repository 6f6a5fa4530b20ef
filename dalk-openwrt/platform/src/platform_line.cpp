#include <dalk/openwrt/command.hpp>
#include <dalk/openwrt/platform_line.hpp>

namespace dalk::openwrt {

PlatformLine& PlatformLine::process() {
  static auto* line = new PlatformLine(Limits{kPlatformChildLimit, kPlatformWaitLimit, kPlatformWaitShare,
                                              kPlatformOwnWorkPlaces});  // never destroyed: used by detached tasks at exit
  return *line;
}

boost::asio::awaitable<std::optional<PlatformTurn>> PlatformLine::turn(std::string client) {
  if (std::optional<PlatformTurn> now = running_.try_acquire()) co_return std::move(*now);
  if (!join(client)) co_return std::nullopt;
  struct Leave {
    PlatformLine& line;
    const std::string& client;
    ~Leave() { line.leave(client); }
  } leave{*this, client};
  PlatformTurn granted = co_await running_.acquire();
  co_return std::move(granted);
}

bool PlatformLine::join(const std::string& client) {
  std::lock_guard lock(mutex_);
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
  if (client.empty()) return;
  --waiting_for_clients_;
  auto it = by_client_.find(client);
  if (--it->second == 0) by_client_.erase(it);
}

std::size_t PlatformLine::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t PlatformLine::waiting_for(const std::string& client) const {
  std::lock_guard lock(mutex_);
  if (client.empty()) return waiting_ - waiting_for_clients_;
  auto it = by_client_.find(client);
  return it == by_client_.end() ? 0 : it->second;
}

}  // namespace dalk::openwrt
