#pragma once
// Answers of the platform that every web request would otherwise ask for
// with a child process or a file read: the set-up stage and whether root
// has a password. Each is kept while the files behind it are unchanged.

#include <dalk/device/device_state.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <memory>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dalk::openwrt {

// What stat() says of a path; equal stamps: most likely the same content.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const std::filesystem::path& path);
std::vector<FileStamp> stamps_of(const std::vector<std::filesystem::path>& paths);

// The set-up stage as last read from the platform. A request takes the
// kept stage without a system call, let alone a child process: the stage is
// read again only in the background, when one of the flag files changes
// (the directories holding them are watched) or at once after drop() (the
// daemon changed the flags itself). Only a caller that finds nothing kept,
// at start or just after a drop, waits for the read; callers that miss
// together share it.
class SetupStageCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Query = std::function<boost::asio::awaitable<device::DeviceState>()>;

  // `poll_interval`: how often flag files whose directory cannot be watched
  // (missing, or no inotify) are looked at instead.
  SetupStageCache(std::vector<std::filesystem::path> flag_files, Query query,
                  Clock::duration poll_interval = std::chrono::seconds(1));
  ~SetupStageCache();
  SetupStageCache(const SetupStageCache&) = delete;
  SetupStageCache& operator=(const SetupStageCache&) = delete;

  boost::asio::awaitable<device::DeviceState> get();
  // What get() would answer without waiting: the kept stage, or none.
  std::optional<device::DeviceState> kept() const;
  void drop();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Whether root has no password, as last read from the shadow file; kept
// while the file's stamp is unchanged, forgotten by drop(). The login layers
// ask on every anonymous call: the file is looked at (a stat, a path walk
// through the overlay) at most once per `recheck`, so another program's
// change is seen that much later. Either way a stale answer is harmless:
// the platform still checks every login.
class PasswordPresenceCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PasswordPresenceCache(Clock::duration recheck = std::chrono::seconds(1)) : recheck_(recheck) {}

  // The kept answer, or none; then `stamp` holds the file's stamp for
  // store() after the file has been read.
  std::optional<bool> lookup(const std::filesystem::path& shadow, FileStamp& stamp);
  void store(const FileStamp& shadow, bool no_password);
  void drop();

 private:
  const Clock::duration recheck_;
  std::mutex mutex_;
  std::optional<std::pair<FileStamp, bool>> known_;
  Clock::time_point next_look_{};  // until then the kept answer holds without a look
};

}  // namespace dalk::openwrt
