#pragma once
// Runs a probe script in the device sandbox (own mount, PID and network
// namespaces) and reads the one JSON report it prints as its last line.

#include "dalk/testing/paths.hpp"
#include "dalk/testing/time_scale.hpp"
#include "dalk/test_support/log_capture.hpp"
#include "dalk/shared/process.hpp"
#include "dalk/shared/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace dalk::openwrt::testing {

namespace fs = std::filesystem;

// The member `key` of `value`, or an empty object when `value` is no object
// or lacks it: a part of a report the probe did not write fails the check
// that reads it, where indexing a const document would be undefined.
inline const nlohmann::json& field(const nlohmann::json& value, const std::string& key) {
  static const nlohmann::json none = nlohmann::json::object();
  if (!value.is_object()) return none;
  const auto it = value.find(key);
  return it == value.end() ? none : *it;
}

// Whether `wanted` occur in `seen` in this order (others may lie between):
// the screens a probe watched (ScreenWatcher) against the ones a person
// must have seen.
inline bool seen_in_order(const nlohmann::json& seen, const std::vector<std::string>& wanted) {
  auto next = wanted.begin();
  if (seen.is_array()) {
    for (const auto& screen : seen) {
      if (next != wanted.end() && screen.is_string() && screen.get<std::string>() == *next) ++next;
    }
  }
  return next == wanted.end();
}

// A fresh output directory of the sandbox per test; skips without root.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
    out = fs::temp_directory_path() / ("e2e-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(out);
    fs::create_directories(out);
  }
  void TearDown() override { fs::remove_all(out); }

  // `script` runs with python3 inside the sandbox; its arguments follow.
  nlohmann::json run_probe(std::vector<std::string> sandbox_options, const std::string& script,
                           std::vector<std::string> script_args,
                           std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::vector<std::string> argv{dalk::testing::source_dir() + "/sandbox/run-in-sandbox", "--net", "--out", out.string()};
    argv.insert(argv.end(), sandbox_options.begin(), sandbox_options.end());
    argv.insert(argv.end(), {"--", "/usr/bin/python3", script});
    argv.insert(argv.end(), script_args.begin(), script_args.end());
    limit *= dalk::testing::time_scale();
    Runtime rt(1);
    process::Options opts;
    opts.timeout = limit;
    auto r = rt.block_on(process::run(argv, opts), limit + std::chrono::seconds(30));
    report_sanitizer_findings();
    if (!r) {
      ADD_FAILURE() << r.error().chain();
      return nlohmann::json::object();
    }
    const std::string& text = r->stdout_text;
    auto last_line = text.substr(text.find_last_of('\n', text.size() >= 2 ? text.size() - 2 : 0) + 1);
    auto report = nlohmann::json::parse(last_line, nullptr, false);
    if (!report.is_object()) {
      ADD_FAILURE() << "no report; stdout:\n" << text << "\nstderr:\n" << r->stderr_text;
      return nlohmann::json::object();
    }
    return report;
  }

  // Runs `scenario` of the probe script `script` (a file beside these
  // tests) against this build's daemon, printing its report for the log.
  nlohmann::json run_scenario(const std::string& script, const std::string& scenario, std::chrono::seconds limit) {
    nlohmann::json r = run_probe({}, dalk::testing::source_dir() + "/dalk-openwrt/main/tests/" + script,
                                 {DALK_OPENWRT_BINARY, scenario}, limit);
    std::printf("%s report: %s\n", scenario.c_str(), r.dump().c_str());
    return r;
  }

  fs::path out;

 private:
  // A daemon built with sanitizers writes its reports to log/sanitizer.PID
  // (the probes set log_path): each one fails the test, whatever the probe
  // saw of the daemon.
  void report_sanitizer_findings() {
    std::error_code ec;
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(out / "log", ec))
      if (entry.path().filename().string().starts_with("sanitizer.")) reports.push_back(entry.path());
    for (const auto& report : reports) {
      ADD_FAILURE() << "sanitizer report of the daemon (" << report.filename().string() << "):\n"
                    << dalk::testing::read_text(report);
      fs::remove(report, ec);
    }
  }
};

}  // namespace dalk::openwrt::testing
