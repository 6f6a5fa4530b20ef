// The daemon's long-running tasks end to end in the device sandbox:
// tasks_probe.py seeds the configuration, plays the outside services, reads
// what the LED strip's device is sent and reports.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <map>
#include <string>
#include <vector>

namespace dalk::openwrt {
namespace {

using nlohmann::json;


// LED i of a frame as its four bytes (0xE0 | brightness, blue, green, red).
struct Led {
  int brightness, r, g, b;
};
Led led_of(const std::string& frame_hex, int i) {
  auto byte = [&](int k) { return std::stoi(frame_hex.substr(static_cast<std::size_t>((i * 4 + k) * 2), 2), nullptr, 16); };
  return Led{byte(0) & 0x1F, byte(3), byte(2), byte(1)};
}
bool dark(const std::string& frame_hex) {
  for (int i = 0; i < 10; ++i) {
    const Led l = led_of(frame_hex, i);
    if (l.brightness != 0 || l.r != 0 || l.g != 0 || l.b != 0) return false;
  }
  return true;
}

class TasksSandboxTest : public testing::SandboxTest {
 protected:
  json probe(const std::string& mode) {
    return run_probe({}, dalk::testing::source_dir() + "/dalk-openwrt/main/tests/tasks_probe.py", {DALK_OPENWRT_BINARY, mode},
                     std::chrono::seconds(240));
  }
};

TEST_F(TasksSandboxTest, StripShowsDeviceReadyStillThenTheRingingAlarm) {
  const json r = probe("leds");
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  EXPECT_TRUE(r.value("device_ready", false)) << log;
  // DeviceReady reached the engine, which sent the off command on.
  EXPECT_NE(log.find("Set effect to None with Persistent persistence for 0ns"), std::string::npos) << log;

  // Idle: a still, dark strip, written once per command, not per tick.
  const int idle_frames = r.value("idle_frames", -1);
  EXPECT_GT(idle_frames, 0);
  EXPECT_LT(idle_frames, 20) << r["idle_runs"].dump();
  for (const auto& run : r["idle_runs"]) EXPECT_TRUE(dark(run[0].get<std::string>())) << run.dump();

  // Ringing: the alarm's orange breathing, every LED alike and animated.
  ASSERT_TRUE(r.value("rang", false)) << log;
  EXPECT_NE(log.find("Set effect to Breathe(Rgb { r: 255, g: 122, b: 13 }) with Persistent persistence for 4s"),
            std::string::npos);
  EXPECT_GT(r.value("ring_distinct", 0), 10);
  ASSERT_FALSE(r["ring_samples"].empty());
  const std::string brightest = r["ring_samples"][0];
  const Led first = led_of(brightest, 0);
  EXPECT_EQ(first.brightness, 31);
  EXPECT_GT(first.r, 100);
  EXPECT_GT(first.r, first.g);
  EXPECT_GT(first.g, first.b);
  for (int i = 1; i < 10; ++i) EXPECT_EQ(led_of(brightest, i).r, first.r) << i;

  // The display: the scenes (none configured), then the alarm's screen with
  // its name over them, still up while it rings.
  const json& screens = testing::field(r, "screens");
  EXPECT_TRUE(testing::seen_in_order(screens, {"scenes", "alarm LED"})) << screens.dump();
  EXPECT_TRUE(screens.is_array() && !screens.empty() && screens.back() == "alarm LED") << screens.dump();
  EXPECT_EQ(r["exit_status"], 0) << log;
}

TEST_F(TasksSandboxTest, RemoteAndPoolWidgetsFetchFromTheirServices) {
  const json r = probe("widgets");
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;

  // Remote widget: the invoke POST with the widget's size and parameters,
  // called again after next_trigger_secs, and the picture it names. (The
  // sandbox has no WiFi, so the connection screen covers the scenes.)
  EXPECT_TRUE(r.value("invoked_twice", false)) << r["requests"].dump();
  std::vector<json> invokes, pictures;
  std::map<std::string, int> pool_paths;
  for (const auto& q : r["requests"]) {
    if (q["server"] == "remote" && q["path"] == "/w/invoke") invokes.push_back(q);
    if (q["server"] == "remote" && q["path"] == "/picture.png") pictures.push_back(q);
    if (q["server"] == "pool") {
      EXPECT_EQ(q["api_key"], "pool-key-123") << q.dump();
      EXPECT_EQ(q["path"].get<std::string>().find("??"), std::string::npos) << q.dump();
      pool_paths[q["path"].get<std::string>().substr(0, q["path"].get<std::string>().find('?'))]++;
    }
  }
  ASSERT_FALSE(invokes.empty());
  EXPECT_EQ(invokes[0]["method"], "POST");
  EXPECT_EQ(invokes[0]["content_type"], "application/json");
  EXPECT_EQ(invokes[0]["body"], R"({"size":"full","widget_version":"","params":{"a":"x","b":1}})");
  EXPECT_GE(pictures.size(), 2u);

  // Pool widget (overview, full size): every statistic it shows, with the
  // account's key; the replies decode (no parse or fetch failure).
  for (const char* path : {"/pool/v2/user/hashrate/current", "/pool/v2/user/rewards/latest",
                           "/pool/v2/user/hashrate/history", "/pool/v2/user/workers/current",
                           "/pool/v2/user/workers/history", "/pool/v2/user/financials",
                           "/pool/v2/user/payouts/recent"}) {
    EXPECT_GE(pool_paths[path], 1) << path;
  }
  EXPECT_NE(log.find("Fetching user current hashrate data"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to parse user"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to fetch user"), std::string::npos) << log;
  EXPECT_EQ(r["exit_status"], 0) << log;
}

}  // namespace
}  // namespace dalk::openwrt
