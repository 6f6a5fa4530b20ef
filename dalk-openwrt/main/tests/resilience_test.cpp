// The daemon in the device sandbox under floods from loopback and under
// SIGKILL at random moments while a client edits its configuration.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <cstdio>
#include <cstdlib>

namespace dalk::openwrt {
namespace {

using nlohmann::json;

class ResilienceTest : public testing::SandboxTest {};

// Idle connections by the thousand, clients that trickle their head or body,
// and a stream of anonymous calls: the logged-in user keeps being answered,
// and the refusals are not logged one by one.
TEST_F(ResilienceTest, LoggedInUserIsServedThroughAFlood) {
  const json r = run_probe({}, dalk::testing::source_dir() + "/dalk-openwrt/main/tests/flood_probe.py", {DALK_OPENWRT_BINARY},
                           std::chrono::seconds(240));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_GT(r.value("user_ok", 0), 0) << r.dump();
  EXPECT_TRUE(r["user_failed"].empty()) << r.dump();
  EXPECT_EQ(r["after_flood"], true) << r.dump();
  EXPECT_LE(r.value("accept_failed_lines", 0) + r.value("refused_lines", 0), 10) << r.dump();
  EXPECT_EQ(r.value("error_lines", -1), 0) << r.dump();
  EXPECT_EQ(r["exit"], 0) << r.dump();
  // For the record (memory is checked by eye against the idle figure).
  std::printf("flood report: %s\n", r.dump().c_str());
}

// SIGKILL while a client streams edits: the document is always whole and
// holds the last acknowledged edit (or the one in flight); nothing is left
// behind. DALK_KILL_ROUNDS sets the number of kills (200 by default).
TEST_F(ResilienceTest, KillsNeverLoseOrCorruptTheConfiguration) {
  const char* rounds = std::getenv("DALK_KILL_ROUNDS");
  const std::string kills = rounds != nullptr ? rounds : "200";
  const json r = run_probe({}, dalk::testing::source_dir() + "/dalk-openwrt/main/tests/kill_probe.py", {DALK_OPENWRT_BINARY, kills, "7"},
                           std::chrono::seconds(1700));
  EXPECT_EQ(r.value("failure_count", -1), 0) << r.dump();
  EXPECT_TRUE(r.value("final_start", false)) << r.dump();
  EXPECT_TRUE(r["leftovers"].empty()) << r.dump();
  EXPECT_GT(r.value("edits", 0), 0) << r.dump();
  std::printf("kill report: %s\n", r.dump().c_str());
}

}  // namespace
}  // namespace dalk::openwrt
