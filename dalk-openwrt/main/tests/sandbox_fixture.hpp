#pragma once
// Runs a probe script inside the device sandbox (own mount, PID and network
// namespaces) and hands back the JSON report it prints as its last line.
#include "dalk/shared/process.hpp"
#include "dalk/shared/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace dalk::openwrt {

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox needs root";
    out = std::filesystem::temp_directory_path() /
          ("e2e-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
  }
  void TearDown() override { std::filesystem::remove_all(out); }

  // `script` is a probe under this folder; it gets the daemon's path first.
  nlohmann::json probe(const std::string& script, std::vector<std::string> sandbox_options,
                       std::vector<std::string> probe_options = {}) {
    std::vector<std::string> argv{DALK_SOURCE_DIR "/sandbox/run-in-sandbox", "--net", "--out", out.string()};
    argv.insert(argv.end(), sandbox_options.begin(), sandbox_options.end());
    argv.insert(argv.end(), {"--", "/usr/bin/python3", DALK_SOURCE_DIR "/dalk-openwrt/main/tests/" + script,
                             DALK_OPENWRT_BINARY});
    argv.insert(argv.end(), probe_options.begin(), probe_options.end());
    Runtime rt(1);
    process::Options opts;
    opts.timeout = std::chrono::seconds(120);
    auto r = rt.block_on(process::run(argv, opts), std::chrono::seconds(150));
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

  std::filesystem::path out;
};

}  // namespace dalk::openwrt
