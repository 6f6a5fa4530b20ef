#include "platform_cache.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace dalk::openwrt {

FileStamp stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return FileStamp{};
  return FileStamp{
      .exists = true,
      .device = static_cast<std::uint64_t>(info.st_dev),
      .inode = static_cast<std::uint64_t>(info.st_ino),
      .size = static_cast<std::int64_t>(info.st_size),
      .mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
  };
}

std::vector<FileStamp> stamps_of(const std::vector<std::filesystem::path>& paths) {
  std::vector<FileStamp> stamps;
  stamps.reserve(paths.size());
  for (const auto& path : paths) stamps.push_back(stamp_of(path));
  return stamps;
}

namespace {

std::uint64_t ticks_of(SetupStageCache::Clock::time_point when) {
  const auto ticks = when.time_since_epoch().count();
  return ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0;
}

}  // namespace

std::optional<device::DeviceState> SetupStageCache::trusted(Clock::time_point now) const {
  const std::uint64_t word = trusted_.load(std::memory_order_acquire);
  if (word == 0 || ticks_of(now) >= (word >> 2)) return std::nullopt;
  return static_cast<device::DeviceState>(word & 3);
}

void SetupStageCache::trust_locked(Clock::time_point now) {
  const auto until = std::min(now + check_interval_, entry_->read_at + max_age_);
  trusted_.store((ticks_of(until) << 2) | static_cast<std::uint64_t>(entry_->state),
                 std::memory_order_release);
}

std::optional<device::DeviceState> SetupStageCache::fresh(const std::vector<FileStamp>& flags) {
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (!entry_ || now - entry_->read_at >= max_age_ || entry_->flags != flags) return std::nullopt;
  trust_locked(now);
  return entry_->state;
}

boost::asio::awaitable<device::DeviceState> SetupStageCache::get(const Query& query) {
  if (auto known = trusted(Clock::now())) co_return *known;
  std::vector<FileStamp> flags = stamps_of(flag_files_);
  if (auto known = fresh(flags)) co_return *known;
  auto turn = co_await reading_.lock();
  // Whoever held the turn may just have read it.
  flags = stamps_of(flag_files_);
  if (auto known = fresh(flags)) co_return *known;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  const auto started = Clock::now();
  const device::DeviceState state = co_await query();
  std::lock_guard lock(mutex_);
  if (generation == generation_) {
    entry_ = Entry{state, started, std::move(flags)};
    trust_locked(Clock::now());
  }
  co_return state;
}

void SetupStageCache::drop() {
  std::lock_guard lock(mutex_);
  trusted_.store(0, std::memory_order_release);
  entry_.reset();
  ++generation_;
}

std::optional<bool> PasswordPresenceCache::lookup(const FileStamp& shadow) {
  std::lock_guard lock(mutex_);
  if (!known_ || known_->first != shadow) return std::nullopt;
  return known_->second;
}

void PasswordPresenceCache::store(const FileStamp& shadow, bool no_password) {
  std::lock_guard lock(mutex_);
  known_.emplace(shadow, no_password);
}

void PasswordPresenceCache::drop() {
  std::lock_guard lock(mutex_);
  known_.reset();
}

}  // namespace dalk::openwrt
