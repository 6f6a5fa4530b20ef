#pragma once
// What the task tests share: a real runtime, the process log in a file,
// bounded polling, and a configuration in memory.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dalk/config/config_file.hpp"
#include "dalk/shared/log_setup.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"

namespace dalk::testing {

using namespace std::chrono_literals;
using boost::asio::awaitable;

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The process's log in a file; a test counts lines after its own mark.
class TaskLog {
 public:
  static TaskLog& instance() {
    static TaskLog log;
    return log;
  }
  std::size_t mark() const { return read_text(file_).size(); }
  // Lines after `from` holding every fragment, in the order given.
  std::size_t count(std::size_t from, std::initializer_list<std::string_view> fragments) const {
    const std::string text = read_text(file_);
    std::istringstream lines(text.substr(std::min(from, text.size())));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
      std::size_t at = 0;
      bool all = true;
      for (auto fragment : fragments) {
        at = line.find(fragment, at);
        if (at == std::string::npos) {
          all = false;
          break;
        }
        at += fragment.size();
      }
      n += all ? 1 : 0;
    }
    return n;
  }

 private:
  TaskLog() {
    file_ = std::filesystem::temp_directory_path() / ("dalk-tasks-test-" + std::to_string(::getpid()) + ".log");
    ::setenv("DALK_TASKS_TEST_LOG", "debug", 1);
    log::Options options;
    options.output = log::Options::Output::File;
    options.file = file_;
    options.filter_variable = "DALK_TASKS_TEST_LOG";
    EXPECT_TRUE(log::init(options));
  }
  ~TaskLog() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  std::filesystem::path file_;
};

// Polls `done` (on a test thread) for up to `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

inline std::shared_ptr<RwLock<config::ConfigFile>> memory_config(config::Config config = {}) {
  return std::make_shared<RwLock<config::ConfigFile>>(
      config::ConfigFile{std::move(config), std::filesystem::path("/nonexistent/dalk_config.json"), {}});
}

// A list of texts that several threads append to.
class Recorder {
 public:
  void add(std::string entry) const {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }
  std::size_t size() const { return entries().size(); }
  void clear() const {
    std::lock_guard lock(mu_);
    entries_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> entries_;
};

}  // namespace dalk::testing
