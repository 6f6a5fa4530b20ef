#pragma once
// The file sender of the HTTP side: files below a base directory with their
// headers (etag, last-modified, content-type, content-disposition) and their
// length. Small regular files are kept in memory with those headers and
// their compressed forms, so a page's many small assets cost no system call
// while they are fresh.

#include "http_side.hpp"

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dalk::web::detail {

// A relative path that stays below its base: not absolute, no "..", no NUL.
bool stays_inside(std::string_view relative);

// What is known of one file at one moment: its identity and the headers
// made from it. Immutable once built; shared by the requests that use it.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanos = 0;
  // The change time: a rewrite in place that puts the modification time
  // back (cp -p, touch -r) still moves it, as no write can set it.
  std::int64_t ctime_seconds = 0;
  std::int64_t ctime_nanos = 0;
  std::string etag;           // empty when the metadata could not be read
  std::string last_modified;  // empty when the time has no calendar date
  std::string content_type;
  std::string disposition;    // empty when it would hold a control character

  bool same_file(const FileVersion& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtime_seconds == other.mtime_seconds && mtime_nanos == other.mtime_nanos &&
           ctime_seconds == other.ctime_seconds && ctime_nanos == other.ctime_nanos;
  }
};

// An open file, closed with the last owner.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }

 private:
  int fd_;
};

// Shared (make_shared): a look at the disk started in the background holds
// the cache until it is done.
class StaticFileCache : public std::enable_shared_from_this<StaticFileCache> {
 public:
  // A file kept in memory is used without a look at the disk for this long;
  // a file changed meanwhile is seen at most this late.
  static constexpr auto kFreshFor = std::chrono::milliseconds(1000);
  // A kept file still asked for when it is this old is looked at again in
  // the background while its kept copy goes on being served: a file in
  // steady use never makes a request wait for the disk (nor makes every
  // connection thread queue on the blocking pool at the same moment).
  static constexpr auto kRecheckAfter = std::chrono::milliseconds(500);
  // Larger files are streamed from the disk on every request.
  static constexpr std::uint64_t kLargestKept = 128 * 1024;
  // Bytes of all kept files and their compressed forms together.
  static constexpr std::size_t kBudget = 4 * 1024 * 1024;

  // Answers with the file `relative` below `base` (200, or the body in the
  // encoding when `encoding` is set and the type is worth it). Returns false,
  // having sent nothing, when the file is missing, unreadable, a directory or
  // outside the base.
  boost::asio::awaitable<bool> serve(const std::string& base, const std::string& relative,
                                     std::optional<Encoding> encoding, Response& response);
  // The answer of serve() when the file is kept and fresh, ready to be
  // awaited, with no frame or allocation of its own; none when the disk is
  // to be asked (then serve() answers).
  std::optional<boost::asio::awaitable<void>> send_fresh(std::string_view base, std::string_view relative,
                                                         std::optional<Encoding> encoding, Response& response);

 private:
  struct Entry {
    std::shared_ptr<const FileVersion> version;
    std::shared_ptr<const std::string> bytes;
    std::array<std::shared_ptr<const std::string>, 5> encoded;  // by Encoding
    std::chrono::steady_clock::time_point checked;
    std::chrono::steady_clock::time_point used;
    bool rechecking = false;  // a background look at the disk is on its way
  };
  struct Kept {
    std::shared_ptr<const FileVersion> version;
    std::shared_ptr<const std::string> bytes;
  };
  // What a look at the disk found: nothing to send, a small file (now
  // kept), a large regular file to stream by its path, or an open file that
  // is not a regular one to stream to its end.
  struct Opened {
    bool missing = false;
    std::optional<Kept> kept;
    std::shared_ptr<const FileVersion> version;
    bool large = false;
    std::shared_ptr<Descriptor> unsized;
  };

  // Opens, describes and (when small) reads the file: blocking work.
  Opened open_file(const std::string& path, const std::string& relative, std::chrono::steady_clock::time_point now);

  // The kept file when it was looked at within kFreshFor. When the
  // background look at the disk is due, `*recheck` is set for this request
  // to start it; a caller that cannot start one passes none and gets no file
  // then, so that it goes the way that can.
  std::optional<Kept> fresh(const std::string& path, std::chrono::steady_clock::time_point now,
                            bool* recheck);
  // Looks at the disk on the blocking pool without anyone waiting for it.
  static boost::asio::awaitable<void> recheck(std::shared_ptr<StaticFileCache> cache, std::string path,
                                              std::string relative);
  // The kept file when it is still `version` on the disk (fresh again from now).
  std::optional<Kept> revalidate(const std::string& path, const FileVersion& version,
                                 std::chrono::steady_clock::time_point now);
  // Sends a kept file, in the encoding when it is worth it.
  boost::asio::awaitable<void> send_kept(const std::string& path, const Kept& kept,
                                         std::optional<Encoding> encoding, Response& response);
  void keep(const std::string& path, const Kept& kept, std::chrono::steady_clock::time_point now);
  std::shared_ptr<const std::string> encoded(const std::string& path, const Kept& kept,
                                             Encoding encoding);
  void forget(const std::string& path);
  static std::size_t entry_bytes(const Entry& entry);
  void trim_locked();

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace dalk::web::detail
