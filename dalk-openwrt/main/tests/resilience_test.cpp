// The daemon in the device sandbox under floods and a hostile client from
// loopback, and under SIGKILL at random moments while a client edits its
// configuration.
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

// A burst of clients on loopback (static files over both protocols, unary
// gRPC, 4 MiB messages), every answer counted: once they are gone, the
// daemon's resident and anonymous memory come back near their figures
// before the burst, however much the burst took.
TEST_F(ResilienceTest, MemoryABurstTookIsGivenBackOnceItEnds) {
  const json r = run_probe({}, dalk::testing::source_dir() + "/dalk-openwrt/main/tests/burst_probe.py",
                           {DALK_OPENWRT_BINARY}, std::chrono::seconds(600));
  std::printf("burst report: %s\n", r.dump().c_str());
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const auto& [name, answered] : testing::field(r, "answered").items()) {
    const std::string text = answered.get<std::string>();
    EXPECT_EQ(text.substr(0, text.find('/')), text.substr(text.find('/') + 1)) << name << " " << r.dump();
  }
  const json& before = testing::field(r, "before");
  const json& after = testing::field(r, "after");
  constexpr int kBackWithinKib = 16 * 1024;
  // The burst took memory worth giving back.
  EXPECT_GT(testing::field(r, "right_after").value("peak_rss", 0) - before.value("rss", 0), kBackWithinKib)
      << r.dump();
  EXPECT_LE(after.value("anonymous", 1 << 30) - before.value("anonymous", 0), kBackWithinKib) << r.dump();
  EXPECT_LE(after.value("rss", 1 << 30) - before.value("rss", 0), kBackWithinKib) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// One hostile client on the local network, one test per way it tried to take
// the front down; each probe reports what others saw meanwhile.
class HostileClientTest : public testing::SandboxTest {
 protected:
  // A hang guard: the scenarios time what others saw, and a loaded two-core
  // machine takes several times what an idle one does.
  json probe(const std::string& scenario, std::chrono::seconds limit = std::chrono::seconds(300)) {
    return run_scenario("hostile_probe.py", scenario, limit);
  }
};

// Descriptors run out while clients connect: the listener lives on, a fresh
// client is served once they are back, and SIGTERM ends the daemon within
// the grace period and the bounded drain.
TEST_F(HostileClientTest, ListenerOutlivesADescriptorShortage) {
  const json r = probe("descriptors");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r.value("fresh_status", ""), "200") << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
  EXPECT_LT(r.value("stop_seconds", 999.0), 15.0 * dalk::testing::time_scale()) << r.dump();
}

// 128 connections holding streams the client never moves on, and HTTP/1.1
// bodies that never come: fresh clients from other addresses and the
// logged-in user's connection are served all along.
TEST_F(HostileClientTest, StalledConnectionsLockNobodyOut) {
  const json r = probe("stalled");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["user_before"], true) << r.dump();
  EXPECT_EQ(r.value("fresh_http1", ""), "200") << r.dump();
  EXPECT_EQ(r.value("fresh_http2", ""), "200") << r.dump();
  EXPECT_EQ(r["user_during"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Without a root password every client holds a session of the automatic
// login: 4 addresses x 32 connections showing theirs now and then do not keep
// fresh clients from other addresses out, as that session vouches for nobody.
TEST_F(HostileClientTest, AutomaticLoginSessionsHoldNoSlots) {
  const json r = probe("autologin");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r.value("held_sessions", 0), 128) << r.dump();
  EXPECT_EQ(r.value("fresh_served", ""), "10 of 10") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// 127 addresses each holding a request that trickles a byte now and then
// (HTTP/2 streams and HTTP/1.1 bodies), renewed as they are closed, beside
// the owner's own connection: fresh clients and the owner's new connections
// are served all along.
TEST_F(HostileClientTest, TrickledRequestsMakeRoomForRealOnes) {
  const json r = probe("trickle");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  EXPECT_EQ(r.value("held_requests", 0), 127) << r.dump();
  EXPECT_EQ(r["first_served"], true) << r.dump();
  EXPECT_EQ(r.value("fresh_served", ""), "10 of 10") << r.dump();
  EXPECT_EQ(r.value("owner_served", ""), "10 of 10") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// 128 addresses each holding a connection whose client moves it on at
// 600 B/s or 2 kB/s (a large file read over HTTP/2; over HTTP/1.1 a file
// read or a Login body sent; both protocols mixed), renewed as they are
// closed, while the owner downloads at 20 kB/s on two connections: fresh
// clients and the owner's new connections are served each time, and the
// owner's downloads complete.
TEST_F(HostileClientTest, CrawlingClientsMakeRoomForRealOnes) {
  const json r = probe("crawl", std::chrono::seconds(480));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  for (const char* phase : {"http2", "http1", "mixed"}) {
    const json& p = testing::field(r, phase);
    EXPECT_EQ(p.value("held", 0), 128) << phase << " " << r.dump();
    EXPECT_EQ(p.value("fresh_served", ""), "10 of 10") << phase << " " << r.dump();
    EXPECT_EQ(p.value("owner_served", ""), "10 of 10") << phase << " " << r.dump();
    EXPECT_EQ(p.value("owner_downloads", json::array()), json::array({"200 204800", "200 204800"}))
        << phase << " " << r.dump();
  }
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// 127 addresses each holding one HTTP/2 connection that keeps 64 session
// lookups with made-up ids in flight, so that its handler is always at work
// while most of its calls are told the device is busy, renewed as they are
// closed; the owner downloads a file at 20 kB/s on two HTTP/2 connections
// and a fresh client comes every 2 s: both downloads complete and every
// fresh client is served.
TEST_F(HostileClientTest, BusyCallsMakeRoomForRealOnes) {
  const json r = probe("busy", std::chrono::seconds(540));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  EXPECT_EQ(r["line_filled"], true) << r.dump();
  EXPECT_EQ(r.value("owner_downloads", json::array()), json::array({"200 1048576", "200 1048576"})) << r.dump();
  EXPECT_GE(r.value("fresh_total", 0), 10) << r.dump();
  EXPECT_EQ(r.value("fresh_ok", -1), r.value("fresh_total", 0)) << r.dump();
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// One address opens 20 HTTP/2 connections, each with 64 streams of a
// script bundle too large to keep in memory, and never takes a byte of the
// answers: beyond its share of streams the address is refused, the streams
// it holds keep no descriptor and little memory while they wait, and the
// owner's page, bundle, gRPC-Web call and Login from other addresses are
// served all along.
TEST_F(HostileClientTest, StreamsThatNeverReadHoldNoDescriptors) {
  const json r = probe("streams");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  EXPECT_EQ(r["streams_taken"], true) << r.dump();
  EXPECT_LE(r.value("streams_answered", 1 << 20), 256) << "one address's share" << r.dump();
  EXPECT_GT(r.value("streams_refused", 0), 0) << r.dump();
  EXPECT_EQ(r.value("held_connections", 0), 20) << r.dump();
  // The attacker's sockets and the owner's, far from the device's limit.
  EXPECT_LT(r.value("fds_peak", 1 << 20) - r.value("fds_before", 0), 64) << r.dump();
  EXPECT_LT(r.value("rss_held_kib", 1 << 30) - r.value("rss_before_kib", 0), 48 * 1024) << r.dump();
  for (const char* kind : {"page", "bundle_h2", "grpc_web", "login"}) {
    EXPECT_EQ(testing::field(r, "owner").value(kind, ""), "5 of 5") << kind << " " << r.dump();
  }
  EXPECT_EQ(r["owner_during"], true) << r.dump();
  EXPECT_EQ(r.value("accept_failed_lines", -1), 0) << r.dump();
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Anonymous uploads just under the message limit on 128 streams, never
// finished: the daemon's memory grows by the bound on waiting request bytes
// at most, and goes back when the client leaves.
TEST_F(HostileClientTest, UnfinishedUploadsStayWithinTheMemoryBound) {
  const json r = probe("uploads");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r["uploads_gone"], true) << r.dump();
  const int before = r.value("rss_before_kib", 0);
  EXPECT_LT(r.value("rss_peak_kib", 0) - before, 64 * 1024) << r.dump();
  EXPECT_LT(r.value("rss_after_kib", 0) - before, 24 * 1024) << r.dump();
  EXPECT_EQ(r.value("fresh_status", ""), "200") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// HTTP/1.1 requests whose body the daemon cannot follow to its end, each
// with a request pipelined behind: refused at once (501 for a coding it
// does not implement, 400 for the rest) with the connection, so that what
// follows is never served; chunked to the letter, both are answered.
TEST_F(HostileClientTest, BodiesWhoseEndIsUnknownAreNeverReadAsRequests) {
  const json r = probe("smuggling");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  const json& answers = testing::field(r, "answers");
  const std::vector<std::pair<std::string, json>> expected = {
      {"xchunked", json::array({"501"})},
      {"chunked_then_identity", json::array({"400"})},
      {"coding_beside_length", json::array({"400"})},
      {"bare_lf_chunk_lines", json::array({"400"})},
      {"chunked", json::array({"200", "200"})}};
  for (const auto& [name, statuses] : expected) {
    EXPECT_EQ(testing::field(answers, name).value("statuses", json::array()), statuses) << name << " " << r.dump();
    EXPECT_EQ(testing::field(answers, name).value("closed", false), true) << name << " " << r.dump();
  }
  EXPECT_EQ(r.value("fresh_status", ""), "200") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A body over the size limit is answered RESOURCE_EXHAUSTED however it is
// framed (a length or chunked over HTTP/1.1, with or without a length over
// HTTP/2; gRPC-Web binary and text, native gRPC), and over HTTP/1.1 the
// connection ends with the answer rather than reading what it will drop;
// a message over its own limit in a body that fits is OUT_OF_RANGE in
// every framing. Native gRPC over HTTP/1.1 is refused as such.
TEST_F(HostileClientTest, BodiesOverTheLimitGetOneAnswerWhateverTheirFraming) {
  const json r = probe("oversize");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  const json& calls = testing::field(r, "calls");
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"over_body_limit", "8"}, {"text_over_body_limit", "8"}, {"over_message_limit", "11"}, {"native", "8"}};
  for (const auto& [body, status] : bodies) {
    for (const std::string framing : {"length", "chunked", "h2 length", "h2 open"}) {
      const std::string name = body + (body == "native" ? " " : ", ") + framing;
      const json& call = testing::field(calls, name);
      const bool http1 = framing == "length" || framing == "chunked";
      EXPECT_EQ(call.value("status", ""), body == "native" && http1 ? "400" : status) << name << " " << r.dump();
      EXPECT_EQ(call.value("client_exit", -1), 0) << name << " " << r.dump();
      if (http1 && status == "8" && body != "native") {
        EXPECT_EQ(call.value("closed", false), true) << name << " " << r.dump();
      }
    }
  }
  EXPECT_EQ(testing::field(calls, "native over_body_limit, grpcio").value("status", ""), "8") << r.dump();
  EXPECT_EQ(testing::field(calls, "native over_message_limit, grpcio").value("status", ""), "11") << r.dump();
  // A client that goes on sending a 32 MiB body after its answer: the
  // daemon takes what its sockets and the close's short linger hold, not
  // the 8 MiB of the limit.
  for (const std::string framing : {"length", "chunked"}) {
    const json& upload = testing::field(testing::field(r, "uploads"), framing);
    EXPECT_EQ(upload.value("status", ""), "8") << framing << " " << r.dump();
    EXPECT_EQ(upload.value("closed", false), true) << framing << " " << r.dump();
    EXPECT_LT(upload.value("taken_mib", 99.0), 4.0) << framing << " " << r.dump();
  }
  EXPECT_EQ(r.value("fresh_status", ""), "200") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Calls reset while they wait on the platform, and a burst of streams opened
// and reset at once: a normal end each time, neither an error nor a
// finished call in the log (but for a call answered before its reset came).
TEST_F(HostileClientTest, AbandonedCallsLogNoErrors) {
  const json r = probe("abandoned");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r["calls_ended"], true) << r.dump();
  EXPECT_EQ(r.value("error_count", -1), 0) << r.dump();
  EXPECT_EQ(r.value("logged_calls", -1), r.value("answered_before_reset", 0)) << r.dump();
  EXPECT_EQ(r.value("fresh_status", ""), "200") << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Six HTTP/2 connections from one address keep 64 session lookups in
// flight each, with made-up ids, never reset: they fill that address's
// share of the platform line and are told the device is busy, while the
// logged-in owner elsewhere is answered rightly every time: protected
// calls, IsAuthenticated, Login with the right password, ChangePassword.
// Then the same flood from 8 addresses x 2 connections and from 64
// addresses x 1, which together fill every place anonymous lookups may
// take: the owner's Login and protected calls (on a session confirmed
// earlier, asked about again) are still answered every time.
TEST_F(HostileClientTest, NoNumberOfAddressesLocksTheOwnerOut) {
  const json r = probe("lookups", std::chrono::seconds(1200));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["line_filled"], true) << r.dump();
  EXPECT_GT(r.value("attacker_refused_busy", 0), 0) << r.dump();
  for (const char* kind : {"protected", "is_authenticated", "login", "change_password"}) {
    EXPECT_EQ(testing::field(r, "owner").value(kind, ""), "11/11") << kind << " " << r.dump();
  }
  EXPECT_TRUE(r["owner_failures"].empty()) << r.dump();
  for (const char* flood : {"8x2", "64x1"}) {
    const json& phase = testing::field(testing::field(r, "spread"), flood);
    EXPECT_EQ(phase.value("line_filled", false), true) << flood << " " << r.dump();
    EXPECT_GT(phase.value("attacker_refused_busy", 0), 0) << flood << " " << r.dump();
    EXPECT_EQ(phase.value("login", ""), "8/8") << flood << " " << r.dump();
    EXPECT_EQ(phase.value("protected", ""), "8/8") << flood << " " << r.dump();
  }
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The same floods made of Login calls with wrong passwords, kept in flight,
// then reset right after sending, from addresses that never showed a live
// session: the owner (an address of its own, once logged in) is answered
// every time, its Login with the right password and its protected calls on
// an older session. The floods kept in flight are refused (the platform
// busy, or their addresses' penalties for wrong passwords).
TEST_F(HostileClientTest, WrongPasswordFloodsLockNobodyOut) {
  const json r = probe("logins", std::chrono::seconds(1200));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r["owner_before"], true) << r.dump();
  for (const char* flood : {"8x2", "64x1", "8x2 reset", "64x1 reset"}) {
    const json& phase = testing::field(testing::field(r, "spread"), flood);
    EXPECT_EQ(phase.value("login", ""), "8/8") << flood << " " << r.dump();
    EXPECT_EQ(phase.value("protected", ""), "8/8") << flood << " " << r.dump();
  }
  for (const char* flood : {"8x2", "64x1"}) {
    const json& phase = testing::field(testing::field(r, "spread"), flood);
    EXPECT_EQ(phase.value("line_filled", false), true) << flood << " " << r.dump();
  }
  EXPECT_EQ(r["owner_after"], true) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Addresses that send wrong passwords pay for them, not the others: a user
// who mistyped once is told so and logs in when retyping at once or a few
// seconds later; through
// floods of wrong passwords from 64 addresses x 2 connections and 128 x 1,
// the owner logs in every time from an address the daemon has never seen,
// the flood's further logins are refused before the platform (a few runs
// per flooding address, where each of its logins cost one before), and
// none of it is told its password is wrong when it was never checked.
TEST_F(HostileClientTest, WrongPasswordsCostTheirSourceNotANewcomer) {
  const json r = probe("strangers", std::chrono::seconds(1200));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(r.value("mistyped", ""), "grpc-status 16: Incorrect username or password") << r.dump();
  EXPECT_EQ(r["retyped_at_once"], true) << r.dump();
  EXPECT_EQ(r["retyped"], true) << r.dump();
  for (const auto& [flood, addresses] : {std::pair{"64x2", 64}, std::pair{"128x1", 128}}) {
    const json& phase = testing::field(testing::field(r, "floods"), flood);
    EXPECT_EQ(phase["flood_answered"], true) << flood << " " << r.dump();
    EXPECT_EQ(phase.value("login", ""), "20/20") << flood << " " << r.dump();
    const json& status = testing::field(phase, "attacker_status");
    EXPECT_GT(status.value("RESOURCE_EXHAUSTED", 0), 0) << flood << " " << r.dump();
    // The penalty doubles with each failure: a flooding address reaches
    // the platform a handful of times however long the phase lasts.
    EXPECT_LE(phase.value("platform_logins", 1 << 30), addresses * 16) << flood << " " << r.dump();
    EXPECT_TRUE(phase["error_lines"].empty()) << flood << " " << r.dump();
  }
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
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

// Changes whose caller gives up midway (stream reset, closed connection,
// deadline): each runs to its end, and the device holds the whole change.
// The probes' limit is a hang guard only: the password rounds alone make
// some 160 sessions through the platform's tools, about a minute on an idle
// machine and several times that on one the whole suite loads.
class DepartingCallerTest : public testing::SandboxTest {
 protected:
  json probe(const std::string& scenario) {
    return run_scenario("changes_probe.py", scenario, std::chrono::seconds(900));
  }
};

// The password set or changed, every other session of the user ends, also
// those the automatic login handed out while there was no password.
TEST_F(DepartingCallerTest, PasswordChangeEndsEveryOtherSession) {
  const json r = probe("passwords");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r["rounds"].size(), 3u) << r.dump();
  for (const json& round : r["rounds"]) {
    // A deadline may come before the change begins: then nothing changes.
    if (round.value("how", "").starts_with("deadline") && !round.value("password_changed", true)) {
      EXPECT_EQ(round.value("others_accepted", -1), round.value("others", 0)) << round.dump();
      continue;
    }
    EXPECT_TRUE(round.value("password_changed", false)) << round.dump();
    EXPECT_EQ(round.value("others_accepted", -1), 0) << round.dump();
  }
  EXPECT_EQ(r.value("error_lines", -1), 0) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The caller's address stays vouched for after it changed the password:
// its next login (without a cookie) waits with the owner's calls, while
// one from an address the device never saw waits apart.
TEST_F(DepartingCallerTest, APasswordChangeKeepsTheCallersAddressVouched) {
  const json r = probe("vouched");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_TRUE(r.value("checked", false)) << r.dump();
  ASSERT_EQ(r.value("changed", ""), "OK") << r.dump();
  EXPECT_EQ(r.value("caller_lane", ""), "vouched") << r.dump();
  EXPECT_EQ(r.value("stranger_lane", ""), "login") << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Two time-zone changes at once run one after the other: the committed
// zone name and rule and GetTimezone name one zone. A first choice given
// up and a second awaited: the device ends on the second.
TEST_F(DepartingCallerTest, ChangesOfTheTimeZoneRunOneAtATime) {
  const json r = probe("zones");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(testing::field(r, "together").size(), 12u) << r.dump();
  for (const json& round : r["together"]) {
    EXPECT_TRUE(round.value("one_zone", false)) << round.dump();
    for (const json& answer : round["answers"]) EXPECT_TRUE(answer == "OK" || answer == "ABORTED") << round.dump();
  }
  ASSERT_EQ(testing::field(r, "second_wins").size(), 16u) << r.dump();
  for (const json& round : r["second_wins"]) {
    EXPECT_EQ(round.value("answer", ""), "OK") << round.dump();
    EXPECT_TRUE(round.value("on_second", false)) << round.dump();
  }
  EXPECT_EQ(r.value("error_lines", -1), 0) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A session holder that leaves every time-zone change it asks for running
// holds one change at a time: none fails half way, and the owner's own
// changes, from another address, all go through and are what the device
// holds.
TEST_F(DepartingCallerTest, AbandonedChangesNeitherFailHalfWayNorHoldTheOwner) {
  const json r = probe("abandoned");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_GT(testing::field(r, "holder").value("calls", 0), 0) << r.dump();
  EXPECT_EQ(r.value("busy_lines", -1), 0) << r.dump();
  EXPECT_EQ(r.value("failed_changes", -1), 0) << r.dump();
  ASSERT_FALSE(testing::field(r, "owner").empty()) << r.dump();
  for (const json& call : r["owner"]) EXPECT_EQ(call.value("answer", ""), "OK") << r.dump();
  EXPECT_EQ(r.value("last", ""), "OK") << r.dump();
  EXPECT_TRUE(testing::field(r, "final").value("one_zone", false)) << r.dump();
  EXPECT_EQ(testing::field(r, "final").value("zonename", ""), testing::field(r, "final").value("asked", "?")) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// 100 WiFi changes given up one after another collapse: the owner's own
// change after them goes through and the device is on its network.
TEST_F(DepartingCallerTest, AbandonedWifiChangesCollapse) {
  const json r = probe("wififlood");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r.value("joined", ""), "OK") << r.dump();
  EXPECT_EQ(r.value("admitted", -1), 100) << r.dump();
  EXPECT_EQ(r.value("owner", ""), "OK") << r.dump();
  EXPECT_EQ(testing::field(r, "after").value("enabled_stations", -1), 1) << r.dump();
  EXPECT_TRUE(testing::field(r, "after").value("enabled_key_right", false)) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The stop (SIGTERM) begins no change and lets a running one finish
// within its grace; one still running at its end is cut and named in the
// log, and the daemon still exits.
TEST_F(DepartingCallerTest, TheStopWaitsForARunningChangeWithinItsGrace) {
  const json r = probe("stop");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(testing::field(r, "rounds").size(), 2u) << r.dump();
  const json& finished = r["rounds"][0];
  EXPECT_TRUE(finished.value("held", false)) << finished.dump();
  EXPECT_EQ(finished.value("answer", ""), "OK") << finished.dump();
  EXPECT_EQ(finished.value("during_stop", ""), "UNAVAILABLE") << finished.dump();
  EXPECT_TRUE(finished.value("updated", false)) << finished.dump();
  EXPECT_EQ(finished.value("zonename", ""), "Asia/Tokyo") << finished.dump();
  EXPECT_TRUE(testing::field(finished, "cut").empty()) << finished.dump();
  EXPECT_EQ(finished["exit_status"], 0) << finished.dump();
  const json& cut = r["rounds"][1];
  EXPECT_TRUE(cut.value("held", false)) << cut.dump();
  EXPECT_EQ(cut.value("during_stop", ""), "UNAVAILABLE") << cut.dump();
  EXPECT_EQ(cut["cut"], json::array({"set timezone"})) << cut.dump();
  EXPECT_EQ(cut["exit_status"], 0) << cut.dump();
}

// A mistyped key for the network in use, given up while staged and once
// committed: the previous settings are committed, loaded and alone enabled.
TEST_F(DepartingCallerTest, MistypedWifiKeyIsPutBack) {
  const json r = probe("wifi");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r["joined"], "OK") << r.dump();
  ASSERT_EQ(r["rounds"].size(), 2u) << r.dump();
  for (const json& round : r["rounds"]) {
    EXPECT_EQ(round.value("enabled_stations", -1), 1) << round.dump();
    EXPECT_TRUE(round.value("enabled_key_right", false)) << round.dump();
    EXPECT_TRUE(round.value("loaded_after_commit", false)) << round.dump();
    EXPECT_FALSE(round.value("uncommitted", true)) << round.dump();
  }
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The rounds of a stop during a WiFi change: a mistyped key, stopped by
// SIGTERM and by SIGKILL, is put back; a right key cut by SIGKILL, whose
// link comes while the daemon is down, is kept. Either way its settings
// are committed, loaded and alone enabled, nothing is staged and the
// put-back record is gone once the next start's WiFi work has ended.
void expect_stop_rounds(const json& r) {
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r["joined"], "OK") << r.dump();
  ASSERT_EQ(r["rounds"].size(), 3u) << r.dump();
  for (const json& round : r["rounds"]) {
    const bool right = round.value("how", "").ends_with(":right");
    ASSERT_TRUE(round.value("right_before", false)) << round.dump();
    ASSERT_TRUE(round.value("key_committed", false)) << round.dump();
    ASSERT_TRUE(round.value("next_start_server", false)) << round.dump();
    if (right) ASSERT_TRUE(testing::field(round, "at_stop").value("link_while_down", false)) << round.dump();
    EXPECT_EQ(round.value("enabled_stations", -1), 1) << round.dump();
    // The key asked for stays when it is right, the one before comes back when not.
    EXPECT_EQ(round.value("kept", !right), right) << round.dump();
    EXPECT_EQ(round.value("enabled_key_right", right), !right) << round.dump();
    EXPECT_EQ(round["wlan0"], json::array({"192.168.8.20/24"})) << round.dump();
    EXPECT_TRUE(round.value("loaded_after_commit", false)) << round.dump();
    EXPECT_FALSE(round.value("uncommitted", true)) << round.dump();
    EXPECT_FALSE(round.value("record_left", true)) << round.dump();
    EXPECT_FALSE(round.value("record_set_aside", true)) << round.dump();
  }
}

TEST_F(DepartingCallerTest, AStopDuringAMistypedWifiChangeIsPutBackAtTheNextStart) {
  const json r = probe("wifi-stops");
  expect_stop_rounds(r);
  EXPECT_EQ(r.value("error_lines", -1), 0) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The fakes' radio follows each commit and reload 3 s after it answers, and
// the home network's address stays until then, as on the device: a mistyped
// key in use is answered INTERNAL and the previous settings are put back,
// loaded and given their address again; the right key is answered OK, the
// first time and again.
TEST_F(DepartingCallerTest, AMistypedWifiKeyIsPutBackWhileTheOldLinkStaysAWhile) {
  const json r = probe("wifi-late");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(testing::field(r, "join").value("code", ""), "OK") << r.dump();
  const json& typo = testing::field(r, "typo");
  EXPECT_EQ(typo.value("code", ""), "INTERNAL") << r.dump();
  EXPECT_NE(typo.value("details", "").find("IP cannot be assigned"), std::string::npos) << r.dump();
  EXPECT_TRUE(r.value("back_in_use", false)) << r.dump();
  const json& after = testing::field(r, "after_typo");
  EXPECT_EQ(after.value("enabled_stations", -1), 1) << r.dump();
  EXPECT_TRUE(after.value("enabled_key_right", false)) << r.dump();
  EXPECT_TRUE(after.value("loaded_after_commit", false)) << r.dump();
  EXPECT_FALSE(after.value("uncommitted", true)) << r.dump();
  EXPECT_EQ(after["wlan0"], json::array({"192.168.8.20/24"})) << r.dump();
  EXPECT_EQ(testing::field(r, "again").value("code", ""), "OK") << r.dump();
  // A right key at every pace of the platform: its lease at once, 150 ms
  // or 400 ms after the radio is up (status answers of 800 ms), the radio
  // following the first commit before the reload.
  ASSERT_EQ(testing::field(r, "right_keys").size(), 4u) << r.dump();
  for (const json& round : r["right_keys"]) {
    EXPECT_EQ(round.value("code", ""), "OK") << round.dump();
    EXPECT_TRUE(round.value("kept", false)) << round.dump();
    EXPECT_EQ(round["wlan0"], json::array({"192.168.8.20/24"})) << round.dump();
  }
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The fakes' radio follows each commit and reload 5 s after it answers, and
// the station's link drops and comes back on the settings from before 1.5 s
// after the request, before the radio follows: that link is not the new
// settings' one. The right key is answered OK (its status calls answering
// slowly); a mistyped key, with the link dropped at the request or already
// before it, is answered INTERNAL and the previous settings are put back
// and given their address again.
TEST_F(DepartingCallerTest, AJoinCountsOnlyALinkThatCameUpAfterTheRadioRanItsSettings) {
  const json r = probe("wifi-blips");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  EXPECT_EQ(testing::field(r, "right").value("code", ""), "OK") << r.dump();
  for (const char* round : {"typo_gone_at_request", "typo_down_before"}) {
    const json& typo = testing::field(r, round);
    EXPECT_EQ(typo.value("code", ""), "INTERNAL") << round << " " << r.dump();
    EXPECT_NE(typo.value("details", "").find("IP cannot be assigned"), std::string::npos) << round << " " << r.dump();
    EXPECT_TRUE(typo.value("back_in_use", false)) << round << " " << r.dump();
    const json& after = testing::field(typo, "after");
    EXPECT_EQ(after.value("enabled_stations", -1), 1) << round << " " << r.dump();
    EXPECT_TRUE(after.value("enabled_key_right", false)) << round << " " << r.dump();
    EXPECT_FALSE(after.value("uncommitted", true)) << round << " " << r.dump();
    EXPECT_EQ(after["wlan0"], json::array({"192.168.8.20/24"})) << round << " " << r.dump();
  }
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The same radio in the set-up stage, with an address the home network
// once gave left on wlan0: the set-up's join with a mistyped key fails and
// the set-up goes on; with the right key it succeeds at its first try, with
// a 100 ms lease and with the radio following the first commit before the
// reload.
TEST_F(DepartingCallerTest, TheSetUpsJoinCountsOnlyTheLinkItsSettingsBroughtUp) {
  const json r = probe("setup-late");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_TRUE(r.value("setup_ap", false)) << r.dump();
  EXPECT_EQ(testing::field(r, "mistyped").value("ended", ""), "Failed to connect to WiFi") << r.dump();
  ASSERT_EQ(testing::field(r, "right").size(), 2u) << r.dump();
  for (const json& round : r["right"])
    EXPECT_EQ(round.value("ended", ""), "WiFi initial setup completed successfully") << round.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The same while the radio follows each commit 3 s late: a stop 2 s after
// a mistyped key is committed comes while the link from before still holds
// its address, which the next start does not take for the typo's; the right
// key's link comes after the stop.
TEST_F(DepartingCallerTest, AStopBeforeTheRadioFollowsAMistypedWifiChangeIsPutBackAtTheNextStart) {
  const json r = probe("wifi-stops-late");
  expect_stop_rounds(r);
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A setting's change given up before it is sent, once saved, by a deadline:
// the saved file, the API's getter and the running device agree afterwards,
// and a change the file holds is held by all of them.
TEST_F(DepartingCallerTest, SettingsAgreeEverywhere) {
  const json r = probe("settings");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r["rounds"].size(), 16u) << r.dump();
  for (const json& round : r["rounds"]) {
    EXPECT_TRUE(round.value("agree", false)) << round.dump();
    if (round.value("moment", json()) == "saved") EXPECT_EQ(round["file"], round["asked"]) << round.dump();
  }
  EXPECT_EQ(r.value("error_lines", -1), 0) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A preview given up at any moment (before its stream exists or while it
// streams) ends: the next preview of the scene is accepted, and once that
// one has ended none of the scene's tasks runs.
TEST_F(DepartingCallerTest, AGivenUpPreviewEnds) {
  const json r = probe("preview");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r.value("disabled", ""), "OK") << r.dump();
  ASSERT_EQ(r["rounds"].size(), 6u) << r.dump();
  for (const json& round : r["rounds"]) {
    EXPECT_EQ(round.value("next_preview", ""), "OK") << round.dump();
    EXPECT_EQ(round.value("tasks_left", -1), 0) << round.dump();
  }
  EXPECT_EQ(r.value("error_lines", -1), 0) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// The password checks and the sessions a password change ends, as a
// holder of a session and a LAN full of clients see them.
class PasswordProbeTest : public testing::SandboxTest {
 protected:
  json probe(const std::string& scenario, std::chrono::seconds limit) {
    return run_scenario("passwords_probe.py", scenario, limit);
  }
};

// Wrong current passwords of ChangePassword and RemovePassword, sent from
// one session by four callers at full speed, are checked a handful of
// times, as wrong logins are (the penalty doubles with each failure), the
// rest refused before they are looked at; the address's next login is
// refused for them, and an address that failed nothing logs in.
TEST_F(PasswordProbeTest, EveryPasswordCheckIsPaidFor) {
  const json r = probe("checks", std::chrono::seconds(240));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const auto& [phase, wrong] : {std::pair{"change_password", "INVALID_ARGUMENT"},
                                     std::pair{"remove_password", "INVALID_ARGUMENT"},
                                     std::pair{"login", "UNAUTHENTICATED"}}) {
    const json& p = testing::field(testing::field(r, "phases"), phase);
    ASSERT_TRUE(p.value("logged_in", false)) << phase << " " << r.dump();
    const json& statuses = testing::field(p, "statuses");
    EXPECT_GT(statuses.value(wrong, 0), 0) << phase << " " << r.dump();
    EXPECT_LE(statuses.value(wrong, 1 << 30), 8) << phase << " " << r.dump();
    EXPECT_GT(statuses.value("RESOURCE_EXHAUSTED", 0), 0) << phase << " " << r.dump();
    EXPECT_EQ(p.value("next_login", ""), "RESOURCE_EXHAUSTED") << phase << " " << r.dump();
  }
  EXPECT_EQ(r.value("clean_login", ""), "OK") << r.dump();
  EXPECT_TRUE(r.value("password_kept", false)) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// CreatePassword after 400 automatic sessions and ChangePassword with 150:
// each answered (the time is in the report), none of the other sessions
// accepted right after the answer, the caller's own still is, and the
// session service ends the others afterwards.
TEST_F(PasswordProbeTest, APasswordSetAmongManySessionsEndsThemAll) {
  const json r = probe("sessions", std::chrono::seconds(1200));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const char* round : {"create", "change"}) {
    const json& c = testing::field(r, round);
    EXPECT_EQ(c.value("status", ""), "OK") << round << " " << r.dump();
    EXPECT_GT(c.value("sessions", 0), 100) << round << " " << r.dump();
    EXPECT_EQ(c.value("others_accepted", -1), 0) << round << " " << r.dump();
    EXPECT_TRUE(c.value("caller_accepted", false)) << round << " " << r.dump();
    EXPECT_TRUE(c.value("platform_ended_others", false)) << round << " " << r.dump();
  }
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A power loss while the session service still holds the sessions a
// CreatePassword ended (it could end none of them): the next start accepts
// none of them but the caller's, and ends them at the service.
TEST_F(PasswordProbeTest, SessionsAPasswordEndedStayEndedAfterAPowerLoss) {
  const json r = probe("restart", std::chrono::seconds(600));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_EQ(r.value("status", ""), "OK") << r.dump();
  EXPECT_EQ(r.value("others_accepted_before_kill", -1), 0) << r.dump();
  EXPECT_GT(r.value("platform_held_at_kill", 0), 0) << r.dump();
  ASSERT_TRUE(r.value("next_start_server", false)) << r.dump();
  EXPECT_EQ(r.value("others_accepted_after_start", -1), 0) << r.dump();
  EXPECT_TRUE(r.value("caller_accepted_after_start", false)) << r.dump();
  EXPECT_TRUE(r.value("platform_ended_others", false)) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// HTTP/2 clients that take their answers slowly or not at all: one rule
// admits every answer's bytes (within its stream's window and the
// connection's bound, kept bytes never copied per stream), a file is read
// only for useful room, and a complete answer ends the upload behind it.
class Http2AnswersTest : public testing::SandboxTest {
 protected:
  json probe(const std::string& scenario, std::chrono::seconds limit = std::chrono::seconds(300)) {
    json r = run_scenario("h2_answers_probe.py", scenario, limit);
    EXPECT_TRUE(testing::field(r, "error_lines").empty()) << r.dump();
    EXPECT_EQ(r["exit_status"], 0) << r.dump();
    return r;
  }
};

// 256 window-0 streams of a kept file from one address, then 1024 from
// four: they hold references to the one kept copy, not copies of their own
// (a copy each was 32 and 130 MiB).
TEST_F(Http2AnswersTest, WindowZeroStreamsOfAKeptFileHoldNoCopies) {
  const json r = probe("kept");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  const int before = r.value("rss_before_kib", 0);
  for (const auto& [label, bound_kib] : {std::pair{"one", 12 * 1024}, std::pair{"four", 40 * 1024}}) {
    const json& round = testing::field(r, label);
    EXPECT_EQ(round["taken"], true) << label << " " << r.dump();
    EXPECT_EQ(round.value("bytes_sent", -1), 0) << label << " " << r.dump();
    EXPECT_LT(round.value("rss_kib", 1 << 30) - before, bound_kib) << label << " " << r.dump();
    EXPECT_EQ(round.value("owner", ""), "200") << label << " " << r.dump();
  }
}

// Windows opened a byte at a time on 256 streams of a large file: the
// daemon reads its disk for useful room only, far from a CPU of its own
// (1.6 CPUs when it read per byte), and a full-speed download and a Login
// beside them are served.
TEST_F(Http2AnswersTest, WindowsOpenedAByteAtATimeCostNoReadPerByte) {
  const json r = probe("trickle");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  const json& attack = testing::field(r, "attack");
  EXPECT_LT(attack.value("cpu", 100.0), 0.8) << r.dump();
  // Read calls per byte the attacker took: bounded by one file read per KiB
  // plus the socket reads its window updates take.
  EXPECT_LT(attack.value("read_calls", 1 << 30), 200000) << r.dump();
  const json& download = testing::field(r, "download_during");
  ASSERT_TRUE(download.is_array() && download.size() == 3) << r.dump();
  EXPECT_EQ(download[0], "200") << r.dump();
  EXPECT_EQ(download[1], 2000000) << r.dump();
  EXPECT_TRUE(r["login_during_s"].is_number()) << r.dump();
}

// A 200 KB file on a connection whose two earlier answers wait on their
// shut windows arrives whole: with a 15 MB connection window, and with
// 64 KiB that the client gives back as it reads.
TEST_F(Http2AnswersTest, AnswersWaitingOnTheirWindowTakeNoOtherStreamsRoom) {
  const json r = probe("unread");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const char* label : {"15MB", "64KiB"}) {
    const json& round = testing::field(r, label);
    EXPECT_EQ(round.value("large_bytes", 0), 200000) << label << " " << r.dump();
    EXPECT_EQ(round.value("ended", ""), "answered") << label << " " << r.dump();
  }
}

// curl sending a call body from a pipe over h2c, answered early while the
// body still comes: over the size limit (9 MiB, RESOURCE_EXHAUSTED), over
// Login's own message limit (7 MiB, OUT_OF_RANGE), and far past what the
// daemon takes behind an answer (40 MiB). Each answer ends its upload,
// whatever its status, so curl finishes well before the daemon's 60 s idle
// close would end it: within its own bound (exit 28 past it).
TEST_F(Http2AnswersTest, AnEarlyAnswerEndsTheUploadFromAPipe) {
  const json r = probe("pipe");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const auto& [label, status] :
       {std::pair{"body", "8"}, std::pair{"message", "11"}, std::pair{"beyond", "8"}}) {
    const json& runs = testing::field(r, label);
    ASSERT_TRUE(runs.is_array() && !runs.empty()) << label << " " << r.dump();
    for (const auto& run : runs) {
      EXPECT_NE(run.value("exit", 28), 28) << label << " " << r.dump();
      EXPECT_EQ(run.value("grpc_status", ""), status) << label << " " << r.dump();
    }
  }
}

// Node's own http2 client hands each call's body over whole and counts what
// it has not sent of a stream ended under it against its session's memory
// for good. On one session, two calls answered early (over the size limit,
// over Login's message limit; gRPC and gRPC-Web): each is answered, and the
// small call after them too (it was refused by Node, ENHANCE_YOUR_CALM).
TEST_F(Http2AnswersTest, NodeSessionsAnswerTheCallAfterTwoEarlyAnswers) {
  const json r = probe("node");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const auto& [label, status] : {std::pair{"body", "8"}, std::pair{"body_web", "8"},
                                      std::pair{"message", "11"}, std::pair{"message_web", "11"}}) {
    const json& calls = testing::field(r, label);
    ASSERT_TRUE(calls.is_array() && calls.size() == 3) << label << " " << r.dump();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(calls[i].value("ended", ""), "closed") << label << " " << i << " " << r.dump();
      EXPECT_FALSE(calls[i].contains("error")) << label << " " << i << " " << r.dump();
      EXPECT_EQ(calls[i].value("grpc_status", ""), i < 2 ? status : "0") << label << " " << i << " " << r.dump();
    }
  }
}

// A file rewritten in place at the same size with its modification time
// put back while it downloads: the download ends short, over both
// protocols, as it does when the file is replaced.
TEST_F(Http2AnswersTest, ARewriteWithItsTimePutBackEndsTheDownload) {
  const json r = probe("rewrite");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const char* label : {"h2", "http1"}) {
    const json& round = testing::field(r, label);
    EXPECT_EQ(round["same_size_and_mtime"], true) << label << " " << r.dump();
    EXPECT_EQ(round.value("status", ""), "200") << label << " " << r.dump();
    EXPECT_LT(round.value("bytes", 1 << 30), round.value("size", 0)) << label << " " << r.dump();
    EXPECT_NE(round.value("exit", 0), 0) << label << " " << r.dump();
  }
}

// Web-root files read from disk, asked for by clients whose windows are
// smaller than a useful read or given back only once used up (windows of
// 16 KiB, 65,535 bytes and 1 MiB; a 2^31-1 window lowered to 4,095 and
// 16,383 bytes once the answers began; nghttp and h2load with 1,023-byte
// windows): each arrives whole within the probe's bound, where they
// stopped at the first window the daemon did not fill.
TEST_F(Http2AnswersTest, EveryWindowTheClientOffersIsFilled) {
  const json r = probe("windows");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  const json& sizes = testing::field(r, "sizes");
  for (const char* label : {"used_up_16KiB", "used_up_65535", "used_up_1MiB", "lowered_4095", "lowered_16383"}) {
    const json& round = testing::field(r, label);
    ASSERT_TRUE(round["names"].is_array() && round["bytes"].is_array()) << label << " " << r.dump();
    ASSERT_EQ(round["names"].size(), round["bytes"].size()) << label << " " << r.dump();
    for (std::size_t i = 0; i < round["names"].size(); ++i) {
      EXPECT_EQ(round["bytes"][i], sizes[round["names"][i].get<std::string>()]) << label << " " << r.dump();
    }
  }
  const json& nghttp = testing::field(r, "nghttp_1023");
  for (const auto& [name, size] : sizes.items()) EXPECT_EQ(nghttp[name], size) << name << " " << r.dump();
  const json& h2load = testing::field(r, "h2load_1023");
  EXPECT_EQ(h2load["succeeded"], h2load["requests"]) << r.dump();
  // 256 streams each given one byte of window and no more: each got it,
  // and they hold no descriptor and at most the one useful piece read for
  // them (16 KiB each).
  const json& one_byte = testing::field(r, "one_byte_each");
  EXPECT_EQ(one_byte["all_got_a_byte"], true) << r.dump();
  EXPECT_EQ(one_byte.value("bytes_sent", 0) + one_byte.value("refused", 0), one_byte.value("streams", -1))
      << r.dump();
  EXPECT_LT(one_byte.value("refused", 1 << 20), one_byte.value("streams", 0)) << r.dump();
  EXPECT_LT(one_byte.value("descriptors", 1 << 20), 16) << r.dump();
  EXPECT_LT(one_byte.value("rss_kib", 1 << 30), 12 * 1024) << r.dump();
}

// For the record: the speed of a 4 MB file over HTTP/2 (h2load, 4
// connections x 16 streams); every request answered.
TEST_F(Http2AnswersTest, LargeFilesOverHttp2AtSpeed) {
  const json r = probe("speed");
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  for (const auto& run : testing::field(r, "runs")) EXPECT_EQ(run.value("succeeded", 0), 512) << r.dump();
}

}  // namespace
}  // namespace dalk::openwrt
