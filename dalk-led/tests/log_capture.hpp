#pragma once
// The process's log lines in a file, for tests that check a log text. The
// logger is installed once per process (each test runs in its own).

#include "dalk/shared/log_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace dalk::testing {

// Removes the file when the process ends.
struct LogFile {
  std::filesystem::path path;
  ~LogFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

inline const std::filesystem::path& log_file() {
  static const LogFile file{[] {
    auto path = std::filesystem::temp_directory_path() / ("dalk-periph-log-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(path);
    log::Options options;
    options.output = log::Options::Output::File;
    options.file = path;
    EXPECT_TRUE(log::init(options));
    return path;
  }()};
  return file.path;
}

// Starts capturing (call before the code under test runs).
inline void capture_log() { (void)log_file(); }

inline std::string captured_log() {
  std::ifstream in(log_file());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// How often `text` occurs in the captured lines.
inline std::size_t log_count(const std::string& text) {
  const std::string log = captured_log();
  std::size_t n = 0;
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

}  // namespace dalk::testing
