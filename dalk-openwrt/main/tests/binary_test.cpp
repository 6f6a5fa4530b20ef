// The real daemon binary, run as a child process.
#include "dalk/shared/process.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/testing/time_scale.hpp"

#include <gtest/gtest.h>

namespace dalk::openwrt {
namespace {

struct Run {
  int status;
  std::string out;
  std::string err;
};

Run run_daemon(std::vector<std::string> argv) {
  argv.insert(argv.begin(), DALK_OPENWRT_BINARY);
  Runtime rt(1);
  process::Options opts;
  const auto limit = std::chrono::seconds(20) * dalk::testing::time_scale();
  opts.timeout = limit;
  auto r = rt.block_on(process::run(argv, opts), limit + std::chrono::seconds(10));
  if (!r) return {-1, "", r.error().chain()};
  return {r->exit_code.value_or(-1), r->stdout_text, r->stderr_text};
}

TEST(DaemonBinaryTest, HelpAndUnknownArgument) {
  auto help = run_daemon({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--log-to-file"), std::string::npos);

  auto bogus = run_daemon({"--bogus"});
  EXPECT_EQ(bogus.status, 2);
  EXPECT_NE(bogus.err.find("unexpected argument '--bogus'"), std::string::npos);
  EXPECT_NE(bogus.err.find("Usage: dalk-openwrt"), std::string::npos);
}

TEST(DaemonBinaryTest, LogToFileEnvironmentAndAPlainStart) {
  Runtime rt(1);
  const auto limit = std::chrono::seconds(30) * dalk::testing::time_scale();
  const std::vector<std::string> argv{"env", "LOG_TO_FILE=yes", DALK_OPENWRT_BINARY};
  auto r = rt.block_on(process::run(argv), limit);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 2);
  EXPECT_NE(r->stderr_text.find("invalid value 'yes'"), std::string::npos);

  // Outside the device (no backlight under /sys) the start ends at the
  // backlight with the error report and status 1.
  const std::vector<std::string> start{"env", "NO_COLOR=1", "LOG_TO_FILE=false", DALK_OPENWRT_BINARY};
  auto started = rt.block_on(process::run(start), limit);
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(started->exit_code, 1);
  EXPECT_TRUE(started->stderr_text.starts_with("Error: No such file or directory (os error 2)"))
      << started->stderr_text;
}

}  // namespace
}  // namespace dalk::openwrt
