#pragma once
// The process's log in a file, so that tests can look for lines. The logger
// is installed once per test program, at the first use, with the filter of
// that first use; a test looks only at lines written after its own mark.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "dalk/shared/log_setup.hpp"

namespace dalk::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class LogCapture {
 public:
  // `filter` is a DALK_LOG directive ("debug", "dalk_scheduler=trace,warn").
  static LogCapture& instance(std::string_view filter = "debug") {
    static LogCapture capture{std::string(filter)};
    return capture;
  }

  // The lines written so far (the logger's buffer is flushed first).
  std::string text() const {
    log::flush();
    return read_text(file_);
  }
  std::size_t mark() const { return text().size(); }
  // Lines after `from` holding every fragment, in the order given.
  std::size_t count(std::size_t from, std::initializer_list<std::string_view> fragments) const {
    const std::string all = text();
    std::istringstream lines(all.substr(std::min(from, all.size())));
    std::size_t n = 0;
    for (std::string line; std::getline(lines, line);) {
      std::size_t at = 0;
      bool found = true;
      for (auto fragment : fragments) {
        at = line.find(fragment, at);
        if (at == std::string::npos) {
          found = false;
          break;
        }
        at += fragment.size();
      }
      if (found) ++n;
    }
    return n;
  }
  // How often `text` occurs in the whole log.
  std::size_t occurrences(std::string_view text) const {
    const std::string all = this->text();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // True when a line with this level ("DEBUG", " WARN", "ERROR"), target and
  // message (its beginning) was written.
  bool has(std::string_view level, std::string_view target, std::string_view message) const {
    const std::string needle = std::string(level) + " " + std::string(target) + ": " + std::string(message);
    return text().find(needle) != std::string::npos;
  }

 private:
  explicit LogCapture(const std::string& filter) {
    file_ = std::filesystem::temp_directory_path() / ("dalk-test-" + std::to_string(::getpid()) + ".log");
    ::setenv("DALK_TEST_LOG", filter.c_str(), 1);
    log::Options options;
    options.output = log::Options::Output::File;
    options.file = file_;
    options.filter_variable = "DALK_TEST_LOG";
    EXPECT_TRUE(log::init(options));
  }
  ~LogCapture() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  std::filesystem::path file_;
};

}  // namespace dalk::testing
