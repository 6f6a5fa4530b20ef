/*
 * Lets a coroutine sleep until something may have changed in the directories of given files, using
 * inotify with a timeout as fallback. The constructor collects the directories and sets the first
 * watches; each changed() retries the missing ones, waits, then drains the events. No file is
 * named in the result, so the caller looks at its files after every return.
 */
#include "file_watch.hpp"

#include <dalk/shared/runtime.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <cerrno>

namespace dalk::openwrt {

namespace {

// Any change of an entry's presence, name, content or metadata.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                       IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

FileWatch::FileWatch(const boost::asio::any_io_executor& executor, const std::vector<std::filesystem::path>& files)
    : inotify_(executor) {
  // Directories are watched rather than files, so a file that is created later or replaced by a
  // rename is noticed. Each directory is listed once: /etc/config/a and /etc/config/b give one
  // entry.
  for (const auto& file : files) {
    std::string directory = file.parent_path().string();
    if (directory.empty()) directory = ".";
    if (std::find(directories_.begin(), directories_.end(), directory) == directories_.end()) {
      directories_.push_back(std::move(directory));
    }
  }
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // If inotify cannot be had the descriptor stays closed, and changed() merely sleeps.
  if (fd >= 0) inotify_.assign(fd);
  add_missing_watches();
}

bool FileWatch::add_missing_watches() {
  if (!inotify_.is_open()) return false;
  bool added = false;
  for (const auto& directory : directories_) {
    const bool known = std::any_of(watched_.begin(), watched_.end(),
                                   [&](const auto& entry) { return entry.second == directory; });
    if (known) continue;
    // Fails for a directory that does not exist yet; it stays out of watched_ and is tried again
    // at the next call.
    const int wd = ::inotify_add_watch(inotify_.native_handle(), directory.c_str(), kEntryEvents);
    if (wd >= 0) {
      watched_[wd] = directory;
      added = true;
    }
  }
  return added;
}

// Reads until the non-blocking descriptor is empty, since events left behind would end the next
// wait at once.
void FileWatch::drain() {
  alignas(inotify_event) std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(inotify_.native_handle(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      // The directory was removed or moved: the watch is gone with it.
      if ((event->mask & IN_IGNORED) != 0) watched_.erase(event->wd);
      // Records vary in length: the header is followed by len bytes of padded name, so 16 + 16
      // moves on by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

boost::asio::awaitable<void> FileWatch::changed(std::chrono::milliseconds poll, std::chrono::milliseconds idle) {
  using namespace boost::asio::experimental::awaitable_operators;
  // A directory that has just appeared may already hold a file written
  // before its watch began, which the watch never reports: the caller looks
  // at once.
  if (add_missing_watches()) co_return;
  // With a watch missing, the shorter time applies: poll 2 s and idle 60 s give 2 s.
  const auto limit = watching_all() ? idle : std::min(poll, idle);
  if (!inotify_.is_open()) {
    co_await sleep_for(limit);
    co_return;
  }
  boost::system::error_code ec;
  auto readable = inotify_.async_wait(boost::asio::posix::descriptor_base::wait_read,
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  // Whichever finishes first cancels the other; redirect_error keeps a cancelled wait from
  // throwing.
  co_await (std::move(readable) || sleep_for(limit));
  drain();
}

}  // namespace dalk::openwrt
