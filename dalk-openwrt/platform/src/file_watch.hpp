#pragma once
// Waiting for a change to a few files: their directories are watched with
// inotify, and where that is impossible (a directory missing, no inotify)
// the wait ends after a poll interval instead, so the caller looks itself.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace dalk::openwrt {

class FileWatch {
 public:
  FileWatch(const boost::asio::any_io_executor& executor, const std::vector<std::filesystem::path>& files);
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Returns when something in the files' directories may have changed, or
  // after `poll` while a directory is not watched (a directory that appears
  // later is watched from then on), or after `idle` at the latest.
  boost::asio::awaitable<void> changed(std::chrono::milliseconds poll, std::chrono::milliseconds idle);

 private:
  bool watching_all() const { return watched_.size() == directories_.size(); }
  // True when a directory is watched from now on that was not before.
  bool add_missing_watches();
  // Reads every queued event; forgets directories that went away.
  void drain();

  std::vector<std::string> directories_;
  std::map<int, std::string> watched_;  // by watch descriptor
  boost::asio::posix::stream_descriptor inotify_;
};

}  // namespace dalk::openwrt
