#pragma once
// Runs a python probe inside the device sandbox (own mount, PID and network
// namespaces) and returns the JSON report it prints as its last line.
#include "dalk/shared/process.hpp"
#include "dalk/shared/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace dalk::openwrt::testing {

// `out` receives the sandbox's files; `script` is a path under the source tree.
inline nlohmann::json run_sandbox_probe(const std::filesystem::path& out, std::vector<std::string> sandbox_options,
                                        const std::string& script, std::vector<std::string> probe_args,
                                        std::chrono::seconds limit = std::chrono::seconds(120)) {
  std::vector<std::string> argv{DALK_SOURCE_DIR "/sandbox/run-in-sandbox", "--net", "--out", out.string()};
  argv.insert(argv.end(), sandbox_options.begin(), sandbox_options.end());
  argv.insert(argv.end(), {"--", "/usr/bin/python3", std::string(DALK_SOURCE_DIR) + "/" + script});
  argv.insert(argv.end(), probe_args.begin(), probe_args.end());
  Runtime rt(1);
  process::Options opts;
  opts.timeout = limit;
  auto r = rt.block_on(process::run(argv, opts), limit + std::chrono::seconds(30));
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

}  // namespace dalk::openwrt::testing
