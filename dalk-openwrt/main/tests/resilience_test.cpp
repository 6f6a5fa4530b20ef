// The daemon in the device sandbox under floods from loopback and under
// SIGKILL at random moments while a client edits its configuration.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace dalk::openwrt {
namespace {

using nlohmann::json;

class ResilienceTest : public testing::SandboxTest {};

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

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

// API calls with made-up session cookies, each reset right after its head:
// the platform children they cause stay within the limit on platform tools
// (8), the descriptors far from the 1024 of the device, a repeated made-up
// id is asked about only until the service has said it does not know it,
// and the logged-in user's session is recognised throughout.
TEST_F(ResilienceTest, ResetCallsWithMadeUpSessionsStayBounded) {
  const json r = run_probe({}, dalk::testing::source_dir() + "/dalk-openwrt/main/tests/reset_probe.py",
                           {DALK_OPENWRT_BINARY}, std::chrono::seconds(180));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_LE(r.value("children_peak", 1000), 10) << r.dump();
  EXPECT_LE(r.value("descriptors_peak", 1000), r.value("descriptors_before", 0) + 100) << r.dump();
  EXPECT_LE(r.value("same_id_session_queries", 1000), 8) << r.dump();
  EXPECT_GT(r.value("user_ok", 0), 0) << r.dump();
  EXPECT_TRUE(r["user_failed"].empty()) << r.dump();
  EXPECT_EQ(r["after_bursts"], true) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
  std::printf("reset report: %s\n", r.dump().c_str());
}

// SIGKILL while a client streams edits: the document is always whole and
// holds the last acknowledged edit (or the one in flight); nothing is left
// behind. DALK_KILL_ROUNDS sets the number of kills (200 by default),
// DALK_KILL_SEED the random moments (so that runs side by side differ) and
// DALK_KILL_SECONDS a time after which no further round starts.
TEST_F(ResilienceTest, KillsNeverLoseOrCorruptTheConfiguration) {
  const std::string kills = env_or("DALK_KILL_ROUNDS", "200");
  const std::string seed = env_or("DALK_KILL_SEED", "7");
  const std::string seconds = env_or("DALK_KILL_SECONDS", "0");
  // A round takes 5 to 20 s (the platform's fake tools are Python
  // programs); the limit only catches a hang.
  const auto limit = std::max(std::chrono::seconds(1700), std::chrono::seconds(std::stol(kills) * 20));
  const json r = run_probe({}, dalk::testing::source_dir() + "/dalk-openwrt/main/tests/kill_probe.py", {DALK_OPENWRT_BINARY, kills, seed, seconds},
                           limit);
  EXPECT_EQ(r.value("failure_count", -1), 0) << r.dump();
  EXPECT_TRUE(r.value("final_start", false)) << r.dump();
  EXPECT_TRUE(r["leftovers"].empty()) << r.dump();
  EXPECT_GT(r.value("edits", 0), 0) << r.dump();
  EXPECT_GT(r.value("kills", 0), 0) << r.dump();
  std::printf("kill report: %s\n", r.dump().c_str());
}

}  // namespace
}  // namespace dalk::openwrt
