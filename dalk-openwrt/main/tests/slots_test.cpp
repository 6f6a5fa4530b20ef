// Who keeps a connection slot of the daemon in the device sandbox when
// they run short, as real clients see it: downloads in their first seconds
// when crawlers arrive, browsers behind one address, the owner's download
// beside clients fetching at full speed, and the owner's downloads beside
// readers that stopped after a burst.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace dalk::openwrt {
namespace {

using nlohmann::json;

class SlotProbeTest : public testing::SandboxTest {
 protected:
  json probe(const std::string& scenario, std::chrono::seconds limit) {
    return run_scenario("slots_probe.py", scenario, limit);
  }
};

// The owner's two downloads at 20 kB/s, under way when 128 addresses arrive
// that each read the same file at 600 B/s and come back as they are closed:
// both downloads stay open while they take what 80 s at their pace bring,
// the crawlers making room among themselves.
TEST_F(SlotProbeTest, DownloadsInTheirFirstSecondsKeepTheirSlotsWhenCrawlersArrive) {
  const json r = probe("arrival", std::chrono::seconds(600));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  EXPECT_EQ(r["downloads_started"], true) << r.dump();
  EXPECT_EQ(r.value("held", 0), 128) << r.dump();
  EXPECT_EQ(r.value("owner_downloads", json::array()), json::array({"open", "open"})) << r.dump();
  EXPECT_GT(r.value("renewed", 0), 0) << "the slots ran short" << r.dump();
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Twelve browser profiles behind one address, each fetching 12 files of 0.1
// to 8 MB at once over HTTP/1.1, more than twice the connections one
// address may hold: the ones beyond wait for room (their requests sent),
// the connections closed to make room are ones the browser sends again on,
// and every fetch gets its whole file.
TEST_F(SlotProbeTest, BrowserProfilesBehindOneAddressLoseNoFetch) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no headless browser";
  const json r = probe("browsers", std::chrono::seconds(600));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["gate_opened"], true) << r.dump();
  EXPECT_EQ(r.value("fetched", ""), "144 of 144") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// More browser profiles than the slots and their waiting places of one
// address held before: 16 and 24 behind one address, 24 over two. A fetch
// past the slots waits for its turn and is served: every fetch gets its
// whole file.
TEST_F(SlotProbeTest, ManyBrowserProfilesBehindOneOrTwoAddressesGetEveryFetchWhole) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "no headless browser";
  for (const auto& [scenario, fetches] : {std::pair{"browsers16", 192}, {"browsers24", 288}, {"browsers24x2", 288}}) {
    const json r = probe(scenario, std::chrono::seconds(300));
    ASSERT_TRUE(r.value("server_line", false)) << r.dump();
    EXPECT_EQ(r["gate_opened"], true) << r.dump();
    EXPECT_EQ(r.value("fetched", ""), std::to_string(fetches) + " of " + std::to_string(fetches)) << r.dump();
    EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
    EXPECT_EQ(r["exit_status"], 0) << r.dump();
  }
}

// The daemon and its clients held to one processor while 4 addresses x 32
// threads open short "Connection: close" connections without a pause,
// filling every slot: the owner's calls from an address of its own, each on
// a new connection (the start page, a gRPC-Web call with its session, a
// Login on a new gRPC channel), are answered every one. Their address's
// newcomers keep their grace however fast the others' come.
TEST_F(SlotProbeTest, TheOwnersNewConnectionsAreAnsweredUnderAChurnOnOneProcessor) {
  const json r = probe("churn", std::chrono::seconds(300));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  const json all_answered = {{"page", "20 of 20"}, {"metadata", "20 of 20"}, {"login", "20 of 20"}};
  EXPECT_EQ(r["owner_before"], (json{{"page", "2 of 2"}, {"metadata", "2 of 2"}, {"login", "2 of 2"}})) << r.dump();
  EXPECT_EQ(r["slots_full"], true) << "the slots ran short" << r.dump();
  EXPECT_EQ(r["owner_during"], all_answered) << r.dump();
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The owner's download at 300 kB/s over HTTP/1.1 carrying the cookie of a
// session a call confirmed moments before, while 130 addresses without a
// session fetch at full speed and come back as they are closed: the
// request's session vouches for the download's connection, which is kept
// to its end while the fetchers make room among themselves.
TEST_F(SlotProbeTest, TheOwnersSlowDownloadWithItsSessionIsKeptBesideFullSpeedFetchers) {
  const json r = probe("session", std::chrono::seconds(600));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  EXPECT_EQ(r["download_started"], true) << r.dump();
  EXPECT_EQ(r["kept"], true) << r.dump();
  EXPECT_EQ(r.value("owner_closed_for_room", -1), 0) << r.dump();
  EXPECT_GT(r.value("flood_renewed", 0), 0) << "the slots ran short" << r.dump();
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// With the daemon and its clients held to one CPU, 126 addresses each read
// 1.25 MB of a large file at full speed and then stop reading, keeping their
// connections; the owner then reads the file twice at 300 kB/s, with its
// session cookie and without, while more such readers come, one every half
// second: the stalled connections give nothing now whatever they took, so
// they make room and both of the owner's downloads stay open.
TEST_F(SlotProbeTest, ReadersThatStoppedAfterABurstGiveTheirSlotsUpToTheOwnersDownloads) {
  const json r = probe("bursts", std::chrono::seconds(300));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["holders_stopped"], true) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  EXPECT_EQ(r.value("owner_downloads", json::array()), json::array({"open", "open"})) << r.dump();
  EXPECT_GT(r.value("holders_closed_for_room", 0), 0) << "the slots ran short" << r.dump();
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A client whose answer went out moments ago but is still unread in its
// socket (short of processor time) while every slot is taken and newcomers
// arrive: the client's connection counts as in use, not idle, and the
// client, reading at last, finds its whole answer with no goodbye in the
// same read (curl drops the trailers of an answer that comes with one).
TEST_F(SlotProbeTest, AnAnswerNotReadYetIsNotClosedInWithAGoodbye) {
  const json r = probe("unread", std::chrono::seconds(300));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r.value("others_answered", 0), 127) << r.dump();
  EXPECT_EQ(r["answer_waits"], true) << r.dump();
  EXPECT_EQ(r.value("others_again", 0), 127) << r.dump();
  EXPECT_EQ(r.value("newcomers_answered", 0), 8) << r.dump();
  EXPECT_GE(r.value("closed_for_room", 0), 8) << "the slots ran short" << r.dump();
  EXPECT_EQ(r["client_read"], (json{{"answer", true}, {"goodbye", false}})) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

}  // namespace
}  // namespace dalk::openwrt
