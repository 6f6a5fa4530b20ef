// How the daemon in the device sandbox ends connections whose client may
// still be sending, as real clients see it: connections closed to make
// room whatever their client sends after the close, and early answers to
// clients that send their whole body before they read.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace dalk::openwrt {
namespace {

using nlohmann::json;

class LingerProbeTest : public testing::SandboxTest {
 protected:
  json probe(const std::string& scenario, std::chrono::seconds limit) {
    return run_scenario("linger_probe.py", scenario, limit);
  }
};

// Rounds of 32 never-served connections from one address closed to make
// room, HTTP/1.1 then HTTP/2, whose clients send a byte after the close and
// fall silent, or keep sending: each round, the daemon's side of every one of them is closed
// within the probe's bound, so nothing they do holds a descriptor or a
// lingering place for long.
TEST_F(LingerProbeTest, ConnectionsClosedToMakeRoomEndWhateverTheirClientSends) {
  const json r = probe("room", std::chrono::seconds(600));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  const json& rounds = testing::field(r, "rounds");
  ASSERT_TRUE(rounds.is_array() && rounds.size() == 6) << r.dump();
  for (const auto& round : rounds) {
    EXPECT_EQ(round.value("closed_for_room", 0), 32) << r.dump();
    EXPECT_EQ(round.value("settled", false), true) << r.dump();
    EXPECT_EQ(round.value("held_for_victims", -1), 0) << r.dump();
    if (round.value("kind", "") == "sending") EXPECT_EQ(round.value("senders_ended", 0), 32) << r.dump();
  }
  EXPECT_EQ(r.value("fresh_status", ""), "200") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A gRPC-Web body over the limit, over HTTP/1.1, from clients that send
// the whole body before they read the answer: with its length (headless
// Chromium, Python's http.client), and chunked (http.client, three times):
// each reads the refusal, and the next call is served.
TEST_F(LingerProbeTest, ClientsThatSendTheirWholeBodyFirstReadTheRefusal) {
  const json r = probe("early", std::chrono::seconds(600));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  if (std::filesystem::exists("/usr/bin/chromium")) {
    EXPECT_EQ(testing::field(r, "chromium").value("answer", ""), "status 200 grpc-status 8") << r.dump();
    EXPECT_EQ(testing::field(r, "chromium").value("next", ""), "status 200") << r.dump();
  }
  EXPECT_EQ(testing::field(r, "http_client").value("answer", ""), "status 200 grpc-status 8") << r.dump();
  const json& chunked = testing::field(r, "http_client_chunked");
  ASSERT_TRUE(chunked.is_array() && chunked.size() == 3) << r.dump();
  for (const auto& upload : chunked) EXPECT_EQ(upload.value("answer", ""), "status 200 grpc-status 8") << r.dump();
  EXPECT_EQ(r.value("next_call", ""), "status 200 grpc-status 0") << r.dump();
  EXPECT_EQ(r.value("next_status", ""), "200") << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

}  // namespace
}  // namespace dalk::openwrt
