// The built daemon in the device sandbox (own mount, PID and network
// namespaces): e2e_probe.py runs inside it, starts the daemon, talks to it
// with curl and a python gRPC client, stops it with SIGTERM and reports.
#include "sandbox_fixture.hpp"

#include <filesystem>
#include <fstream>

namespace dalk::openwrt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST_F(SandboxTest, FirstStartServesRendersAndStopsOnSigterm) {
  const json r = probe("e2e_probe.py", {});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;

  // The default configuration was written.
  ASSERT_TRUE(r.contains("config")) << r.value("config_error", "");
  EXPECT_EQ(r["config"]["scenes"].size(), 3u);
  EXPECT_NE(log.find("Failed to load config. Replacing with default config"), std::string::npos);
  EXPECT_NE(log.find("Night mode controller initialized enabled=false is_active=false"), std::string::npos) << log;

  for (const char* http : {"http1", "http2"}) {
    SCOPED_TRACE(http);
    const json& reply = r[http];
    EXPECT_EQ(reply["status"], 0) << reply["err"];
    EXPECT_NE(reply["out"].get<std::string>().find("<h1>Orvane Tavlo</h1>"), std::string::npos);
    const std::string version = std::string(http) == "http1" ? "200 1.1" : "200 2";
    EXPECT_TRUE(reply["out"].get<std::string>().ends_with(version)) << reply["out"];
  }

  // GetMetadata over native gRPC (HTTP/2) and gRPC-Web (HTTP/1.1): the
  // version of the sandbox's firmware files,
  // Metadata{version: "2025-01-15-0-1a2b3c4d-25.01"}.
  const std::string kMetadata = "0a1b323032352d30312d31352d302d31613262336334642d32352e3031";
  EXPECT_EQ(r["grpc"]["code"], "OK") << r["grpc"].dump();
  EXPECT_EQ(r["grpc"]["reply_hex"], kMetadata);
  EXPECT_EQ(r["grpc_web"]["out"], "200");
  EXPECT_TRUE(r["grpc_web"]["body_hex"].get<std::string>().starts_with("000000001d" + kMetadata))
      << r["grpc_web"].dump();

  // A session over native gRPC: logged in by itself while root has no
  // password; once it has one, only the right password logs in, the cookie
  // carries the session and logging out ends it.
  const json& s = r["session"];
  const std::string kTrue = "0801";  // BoolValue{true}; false is the empty message
  EXPECT_EQ(s["no_password"]["reply_hex"], kTrue) << s.dump();
  EXPECT_EQ(s["anonymous"]["reply_hex"], "");
  EXPECT_EQ(s["wrong_login"]["code"], "UNAUTHENTICATED");
  EXPECT_EQ(s["login"]["code"], "OK");
  ASSERT_EQ(s["login"]["set_cookie"].size(), 1u);
  EXPECT_TRUE(s["login"]["set_cookie"][0].get<std::string>().starts_with("session_id="));
  EXPECT_EQ(s["with_cookie"]["reply_hex"], kTrue);
  EXPECT_EQ(s["logout"]["code"], "OK");
  EXPECT_EQ(s["after_logout"]["reply_hex"], "");

  // The same over gRPC-Web: message frame, then the trailer frame.
  const json& w = r["web_session"];
  const std::string grpc_status_ok = "677270632d7374617475733a30";  // "grpc-status:0"
  EXPECT_TRUE(w["login"]["body_hex"].get<std::string>().starts_with("00000000250a20")) << w.dump();  // 32-char token
  EXPECT_NE(w["login"]["body_hex"].get<std::string>().find(grpc_status_ok), std::string::npos);
  EXPECT_TRUE(w["with_cookie"]["body_hex"].get<std::string>().starts_with("0000000002" + kTrue));
  EXPECT_TRUE(w["anonymous"]["body_hex"].get<std::string>().starts_with("0000000000"));

  // The backlight is on, at the default 60 % of the sandbox's 255.
  EXPECT_EQ(r["backlight"]["bl_power"], "0");
  EXPECT_EQ(r["backlight"]["brightness"], "153");

  EXPECT_TRUE(r.value("frame", false));
  EXPECT_TRUE(r.value("frame_is_png", false));
  EXPECT_TRUE(fs::exists(out / "display" / "frame.png"));

  // SIGTERM: 5 s more of serving, then the drain, bounded although a
  // request's body never arrives, then status 0 (the probe kills the daemon
  // after 30 s, which fails this).
  EXPECT_EQ(r["exit_status"], 0) << log;
  EXPECT_NE(log.find("signal received. Waiting for 5s, then shutting down"), std::string::npos) << log;
  EXPECT_NE(log.find("Timeout reached. Forcefully shutting down..."), std::string::npos);
}

TEST_F(SandboxTest, InvalidConfigurationIsKeptAsBadCopy) {
  const fs::path bad = out / "bad.json";
  {
    std::ofstream f(bad);
    f << "{\"scenes\": [ this is not JSON";
  }
  const json r = probe("e2e_probe.py", {"--config", bad.string()}, {"--quick"});
  ASSERT_TRUE(r.value("server_line", false)) << r.value("log", "");
  EXPECT_EQ(r.value("bad_copy", ""), "{\"scenes\": [ this is not JSON");
  ASSERT_TRUE(r.contains("config"));
  EXPECT_EQ(r["config"]["scenes"].size(), 3u);
  EXPECT_EQ(r["exit_status"], 0);
}

}  // namespace
}  // namespace dalk::openwrt
