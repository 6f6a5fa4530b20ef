// Who keeps a connection slot of the daemon in the device sandbox when
// they run short, as real clients see it: downloads in their first seconds
// when crawlers arrive, browsers behind one address, and the owner's
// download beside clients fetching at full speed.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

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
