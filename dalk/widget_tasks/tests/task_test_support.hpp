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
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/test_support/log_capture.hpp"
#include "dalk/test_support/recorder.hpp"

namespace dalk::testing {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// The process's log in a file, at debug.
inline LogCapture& task_log() { return LogCapture::instance("debug"); }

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

}  // namespace dalk::testing
