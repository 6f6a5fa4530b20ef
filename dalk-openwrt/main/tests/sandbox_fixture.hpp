/*
 * Lets a test name a probe script by its bare file name; both helpers end in the base class's
 * run_probe, which returns the parsed report, or an empty object after recording a test failure.
 */
#pragma once
// The probe scripts beside this file, run in the device sandbox with the
// built daemon as their first argument.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace dalk::openwrt {

class SandboxFixture : public testing::SandboxTest {
 protected:
  // Hides the base method of the same name, which takes the options first and a full script path,
  // so the call below must be qualified.
  nlohmann::json run_probe(const std::string& script, std::vector<std::string> sandbox_options,
                           std::vector<std::string> script_args, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::vector<std::string> args{DALK_OPENWRT_BINARY};
    args.insert(args.end(), script_args.begin(), script_args.end());
    return testing::SandboxTest::run_probe(std::move(sandbox_options),
                                           dalk::testing::source_dir() + "/dalk-openwrt/main/tests/" + script, std::move(args),
                                           limit);
  }
  // Keeps the default limit of 120 seconds, which the base multiplies by the time scale; a longer
  // probe needs run_probe.
  nlohmann::json probe(const std::string& script, std::vector<std::string> sandbox_options,
                       std::vector<std::string> probe_options = {}) {
    return run_probe(script, std::move(sandbox_options), std::move(probe_options));
  }
};

using SandboxTest = SandboxFixture;

}  // namespace dalk::openwrt
