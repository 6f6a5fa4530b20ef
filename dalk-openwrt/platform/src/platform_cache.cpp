#include "platform_cache.hpp"

#include "file_watch.hpp"

#include <dalk/shared/log.hpp>
#include <dalk/shared/runtime.hpp>
#include <dalk/shared/sync.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <variant>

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

constexpr int kNothingKept = -1;
constexpr const char* kStageTarget = "dalk_openwrt::manager";
// With every directory watched, the files are still looked at this often:
// a lost event (a full inotify queue) costs at most this much delay.
constexpr std::chrono::milliseconds kWatchedRecheck{60'000};

}  // namespace

struct SetupStageCache::Shared {
  std::vector<std::filesystem::path> flag_files;
  Query query;
  std::chrono::milliseconds poll_interval;
  // The kept stage as an int: a request reads it without a lock.
  std::atomic<int> kept{kNothingKept};
  std::mutex mutex;
  std::uint64_t generation = 0;      // bumped by drop(): a read begun before is not kept
  std::vector<FileStamp> read_with;  // the flags' stamps when the kept stage was read
  Mutex<std::monostate> reading;     // one read at a time
  Notify wake;                       // drop(): the watcher reads again at once
  std::atomic<bool> watching{false};
  std::mutex watcher_mutex;
  std::optional<JoinHandle<void>> watcher;  // set once, by the caller that starts it
};

namespace {

using SharedStage = std::shared_ptr<SetupStageCache::Shared>;

std::optional<device::DeviceState> kept_stage(const SetupStageCache::Shared& s) {
  const int kept = s.kept.load(std::memory_order_acquire);
  if (kept == kNothingKept) return std::nullopt;
  return static_cast<device::DeviceState>(kept);
}

// Reads the stage (one read at a time) and keeps it unless a drop came
// meanwhile. With `only_if_missing`, a stage kept by the time the turn comes
// is taken instead.
boost::asio::awaitable<device::DeviceState> read_stage(SharedStage s, bool only_if_missing) {
  auto turn = co_await s->reading.lock();
  if (only_if_missing) {
    if (auto known = kept_stage(*s)) co_return *known;
  }
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(s->mutex);
    generation = s->generation;
  }
  // Stamps before the read: a change during it is seen as a change later.
  std::vector<FileStamp> flags = stamps_of(s->flag_files);
  const device::DeviceState state = co_await s->query();
  std::lock_guard lock(s->mutex);
  if (generation == s->generation) {
    s->read_with = std::move(flags);
    s->kept.store(static_cast<int>(state), std::memory_order_release);
  }
  co_return state;
}

bool flags_changed(SetupStageCache::Shared& s) {
  std::vector<FileStamp> now = stamps_of(s.flag_files);
  std::lock_guard lock(s.mutex);
  return now != s.read_with;
}

// Runs for the cache's life: reads the stage again whenever the flag files
// differ from what the kept stage was read with, or after a drop.
boost::asio::awaitable<void> watch_flags(SharedStage s) {
  const auto executor = co_await boost::asio::this_coro::executor;
  FileWatch watch(executor, s->flag_files);
  for (;;) {
    using namespace boost::asio::experimental::awaitable_operators;
    co_await (watch.changed(s->poll_interval, kWatchedRecheck) || s->wake.notified());
    const bool dropped = !kept_stage(*s).has_value();
    if (!dropped && !flags_changed(*s)) continue;
    try {
      co_await read_stage(s, dropped);
    } catch (const boost::system::system_error& e) {
      if (e.code() == boost::asio::error::operation_aborted) throw;
      // The kept stage stays; the next change (or poll) tries again.
      log::warn(kStageTarget, "Failed to read the set-up stage", {log::str("err", e.what())});
    } catch (const std::exception& e) {
      log::warn(kStageTarget, "Failed to read the set-up stage", {log::str("err", e.what())});
    }
  }
}

}  // namespace

SetupStageCache::SetupStageCache(std::vector<std::filesystem::path> flag_files, Query query,
                                 Clock::duration poll_interval)
    : shared_(std::make_shared<Shared>()) {
  shared_->flag_files = std::move(flag_files);
  shared_->query = std::move(query);
  shared_->poll_interval = std::chrono::duration_cast<std::chrono::milliseconds>(poll_interval);
}

SetupStageCache::~SetupStageCache() {
  std::lock_guard lock(shared_->watcher_mutex);
  if (shared_->watcher) shared_->watcher->abort();
}

boost::asio::awaitable<device::DeviceState> SetupStageCache::get() {
  if (auto known = kept_stage(*shared_)) co_return *known;
  // The watch starts before the first read, so a change during that read
  // is not missed.
  if (!shared_->watching.exchange(true)) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto handle = spawn(executor, "set-up stage watch", watch_flags(shared_));
    std::lock_guard lock(shared_->watcher_mutex);
    shared_->watcher.emplace(std::move(handle));
  }
  co_return co_await read_stage(shared_, true);
}

std::optional<device::DeviceState> SetupStageCache::kept() const { return kept_stage(*shared_); }

void SetupStageCache::drop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->kept.store(kNothingKept, std::memory_order_release);
    ++shared_->generation;
  }
  shared_->wake.notify_one();
}

std::optional<bool> PasswordPresenceCache::lookup(const std::filesystem::path& shadow, FileStamp& stamp) {
  {
    std::lock_guard lock(mutex_);
    if (known_ && Clock::now() < next_look_) return known_->second;
  }
  stamp = stamp_of(shadow);
  std::lock_guard lock(mutex_);
  if (!known_ || known_->first != stamp) return std::nullopt;
  next_look_ = Clock::now() + recheck_;
  return known_->second;
}

void PasswordPresenceCache::store(const FileStamp& shadow, bool no_password) {
  std::lock_guard lock(mutex_);
  known_.emplace(shadow, no_password);
  next_look_ = Clock::now() + recheck_;
}

void PasswordPresenceCache::drop() {
  std::lock_guard lock(mutex_);
  known_.reset();
}

}  // namespace dalk::openwrt
