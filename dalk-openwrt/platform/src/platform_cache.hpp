#pragma once
// Answers of the platform that every web request would otherwise ask for
// with a child process or a file read: the set-up stage and whether root
// has a password. Each is kept while the files behind it are unchanged.

#include <dalk/device/device_state.hpp>
#include <dalk/shared/sync.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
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

// The set-up stage, read at most once per `max_age`, again when one of the
// flag files changes (looked at no more often than `check_interval`) or at
// once after drop() (the daemon changed the flags); callers that miss
// together share one read. Between looks at the flag files a caller takes
// the stage without a lock or a system call.
class SetupStageCache {
 public:
  using Clock = std::chrono::steady_clock;
  using Query = std::function<boost::asio::awaitable<device::DeviceState>()>;

  SetupStageCache(std::vector<std::filesystem::path> flag_files, Clock::duration max_age,
                  Clock::duration check_interval = Clock::duration::zero())
      : flag_files_(std::move(flag_files)), max_age_(max_age), check_interval_(check_interval) {}

  boost::asio::awaitable<device::DeviceState> get(const Query& query);
  void drop();

 private:
  struct Entry {
    device::DeviceState state;
    Clock::time_point read_at;
    std::vector<FileStamp> flags;
  };
  std::optional<device::DeviceState> fresh(const std::vector<FileStamp>& flags);
  // The stage while the last look at the flags is recent enough.
  std::optional<device::DeviceState> trusted(Clock::time_point now) const;
  // Under mutex_: lets trusted() answer with the entry until the next look.
  void trust_locked(Clock::time_point now);

  std::vector<std::filesystem::path> flag_files_;
  Clock::duration max_age_;
  Clock::duration check_interval_;
  // The stage and the end of its trust in one word, so a reader never pairs
  // one entry's stage with another's time: (until << 2) | stage; 0: none.
  std::atomic<std::uint64_t> trusted_{0};
  std::mutex mutex_;
  std::optional<Entry> entry_;
  std::uint64_t generation_ = 0;  // bumped by drop(): a read begun before is not kept
  Mutex<std::monostate> reading_;  // one read at a time
};

// Whether root has no password, as last read from the shadow file; kept
// while the file's stamp is unchanged, forgotten by drop().
class PasswordPresenceCache {
 public:
  std::optional<bool> lookup(const FileStamp& shadow);
  void store(const FileStamp& shadow, bool no_password);
  void drop();

 private:
  std::mutex mutex_;
  std::optional<std::pair<FileStamp, bool>> known_;
};

}  // namespace dalk::openwrt
