// The built daemon in the device sandbox (own mount, PID and network
// namespaces): e2e_probe.py runs inside it, starts the daemon, talks to it
// with curl and a python gRPC client, stops it with SIGTERM and reports.
#include "dalk/testing/paths.hpp"
#include "sandbox_probe.hpp"

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace dalk::openwrt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::field;

std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

class SandboxTest : public testing::SandboxTest {
 protected:
  json probe(std::vector<std::string> sandbox_options, std::vector<std::string> probe_options = {}) {
    std::vector<std::string> args{DALK_OPENWRT_BINARY};
    args.insert(args.end(), probe_options.begin(), probe_options.end());
    return run_probe(std::move(sandbox_options), dalk::testing::source_dir() + "/dalk-openwrt/main/tests/e2e_probe.py", args);
  }
};

TEST_F(SandboxTest, FirstStartServesRendersAndStopsOnSigterm) {
  const json r = probe({});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;

  // The default configuration was written.
  ASSERT_TRUE(r.contains("config")) << r.value("config_error", "");
  EXPECT_EQ(field(field(r, "config"), "scenes").size(), 3u);
  EXPECT_NE(log.find("Failed to load config. Replacing with default config"), std::string::npos);
  EXPECT_NE(log.find("Night mode controller initialized enabled=false is_active=false"), std::string::npos) << log;

  for (const char* http : {"http1", "http2"}) {
    SCOPED_TRACE(http);
    const json& reply = field(r, http);
    EXPECT_EQ(field(reply, "status"), 0) << field(reply, "err");
    EXPECT_NE(reply.value("out", "").find("<h1>Orvane Tavlo</h1>"), std::string::npos);
    const std::string version = std::string(http) == "http1" ? "200 1.1" : "200 2";
    EXPECT_TRUE(reply.value("out", "").ends_with(version)) << field(reply, "out");
  }

  // Page requests do not each ask the platform for the set-up stage: it is
  // read at most about once a second, whatever the number of requests.
  const json& burst = field(r, "static_burst");
  EXPECT_EQ(field(burst, "curl_status"), json::array({0, 0, 0, 0})) << burst.dump();
  std::size_t stage_reads = 0;
  for (const auto& call : field(burst, "platform_calls")) {
    if (call == "is_factory_default") ++stage_reads;
  }
  EXPECT_LE(stage_reads, 2 + static_cast<std::size_t>(burst.value("seconds", 0.0))) << burst.dump();
  // The page goes out with its length, compressed when the browser asks, and
  // the access line records that length.
  const auto page_size = fs::file_size(dalk::testing::source_dir() + "/sandbox/www/index.html");
  const std::string plain_head = field(r, "page_head").value("out", "");
  const std::string br_head = field(r, "page_head_br").value("out", "");
  EXPECT_NE(plain_head.find("content-length: " + std::to_string(page_size) + "\r\n"), std::string::npos)
      << plain_head;
  EXPECT_NE(br_head.find("content-encoding: br\r\n"), std::string::npos) << br_head;
  EXPECT_NE(br_head.find("content-length: "), std::string::npos) << br_head;
  EXPECT_NE(log.find("dalk::web::http_server: 127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find(" GET / HTTP/1.1 200 " + std::to_string(page_size) + " - "), std::string::npos) << log;

  // GetMetadata over native gRPC (HTTP/2) and gRPC-Web (HTTP/1.1): the
  // version of the sandbox's firmware files,
  // Metadata{version: "2026-01-15-1-9f3a07c2-26.01.1"} (29 bytes).
  const std::string kMetadata = "0a1d" + hex("2026-01-15-1-9f3a07c2-26.01.1");
  EXPECT_EQ(field(field(r, "grpc"), "code"), "OK") << field(r, "grpc").dump();
  EXPECT_EQ(field(field(r, "grpc"), "reply_hex"), kMetadata);
  EXPECT_EQ(field(field(r, "grpc_web"), "out"), "200");
  EXPECT_TRUE(field(r, "grpc_web").value("body_hex", "").starts_with("000000001f" + kMetadata))
      << field(r, "grpc_web").dump();

  // A session over native gRPC: logged in by itself while root has no
  // password; once it has one, only the right password logs in, the cookie
  // carries the session and logging out ends it.
  const json& s = field(r, "session");
  const std::string kTrue = "0801";  // BoolValue{true}; false is the empty message
  EXPECT_EQ(field(field(s, "no_password"), "reply_hex"), kTrue) << s.dump();
  EXPECT_EQ(field(field(s, "anonymous"), "reply_hex"), "");
  EXPECT_EQ(field(field(s, "wrong_login"), "code"), "UNAUTHENTICATED");
  EXPECT_EQ(field(field(s, "login"), "code"), "OK");
  ASSERT_EQ(field(field(s, "login"), "set_cookie").size(), 1u);
  EXPECT_TRUE(field(field(s, "login"), "set_cookie")[0].get<std::string>().starts_with("session_id="));
  EXPECT_EQ(field(field(s, "with_cookie"), "reply_hex"), kTrue);
  // The platform's share of a call: no login attempt without a cookie while
  // root has a password; with the cookie of a session the login confirmed
  // moments ago no query, or one session query once those moments are past.
  EXPECT_EQ(field(s, "anonymous_ubus"), json::array()) << s.dump();
  const json& with_cookie_ubus = field(s, "with_cookie_ubus");
  EXPECT_LE(with_cookie_ubus.size(), 1u) << s.dump();
  for (const json& call : with_cookie_ubus) EXPECT_EQ(call.at(3), "list") << s.dump();
  EXPECT_EQ(field(field(s, "logout"), "code"), "OK");
  EXPECT_EQ(field(field(s, "after_logout"), "reply_hex"), "");

  // The same over gRPC-Web: message frame, then the trailer frame.
  const json& w = field(r, "web_session");
  const std::string grpc_status_ok = "677270632d7374617475733a30";  // "grpc-status:0"
  EXPECT_TRUE(field(w, "login").value("body_hex", "").starts_with("00000000250a20")) << w.dump();  // 32-char token
  EXPECT_NE(field(w, "login").value("body_hex", "").find(grpc_status_ok), std::string::npos);
  EXPECT_TRUE(field(w, "with_cookie").value("body_hex", "").starts_with("0000000002" + kTrue));
  EXPECT_TRUE(field(w, "anonymous").value("body_hex", "").starts_with("0000000000"));

  // The backlight is on, at the default 60 % of the sandbox's 255.
  EXPECT_EQ(field(field(r, "backlight"), "bl_power"), "0");
  EXPECT_EQ(field(field(r, "backlight"), "brightness"), "153");

  EXPECT_TRUE(r.value("frame", false));
  EXPECT_TRUE(r.value("frame_is_png", false));
  EXPECT_TRUE(fs::exists(out / "display" / "frame.png"));

  // Every descriptor of the running daemon (the listener and a held client
  // connection among them) is closed when it starts a program.
  EXPECT_EQ(field(r, "fds_without_cloexec"), json::array()) << field(r, "fds_without_cloexec").dump();

  // SIGTERM: 5 s more of serving, then the drain, bounded although a
  // request's body never arrives, then status 0 (the probe kills the daemon
  // after 30 s, which fails this).
  EXPECT_EQ(field(r, "exit_status"), 0) << log;
  EXPECT_NE(log.find("signal received. Waiting for 5s, then shutting down"), std::string::npos) << log;
  EXPECT_NE(log.find("Timeout reached. Forcefully shutting down..."), std::string::npos);
}

// Port 80 taken: the error report comes after the log lines written before
// it, and every line but the report is a log line (Qt's own messages too).
TEST_F(SandboxTest, TakenPortEndsTheStartAfterEveryLogLine) {
  const json r = probe({}, {"--port-taken"});
  const std::string log = r.value("log", "");
  EXPECT_EQ(field(r, "exit_status"), 1) << log;
  const auto error = log.find("Error: Address already in use");
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_EQ(log.find('\n', error), log.size() - 1) << log;  // the last line
  EXPECT_NE(log.find("Using WiFi device path: "), std::string::npos) << log;
  const std::regex log_line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) .*)");
  std::istringstream lines(log.substr(0, error));
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, log_line)) << line;
}

TEST_F(SandboxTest, InvalidConfigurationIsKeptAsBadCopy) {
  const fs::path bad = out / "bad.json";
  {
    std::ofstream f(bad);
    f << "{\"scenes\": [ this is not JSON";
  }
  const json r = probe({"--config", bad.string()}, {"--quick"});
  ASSERT_TRUE(r.value("server_line", false)) << r.value("log", "");
  EXPECT_EQ(r.value("bad_copy", ""), "{\"scenes\": [ this is not JSON");
  ASSERT_TRUE(r.contains("config"));
  EXPECT_EQ(field(field(r, "config"), "scenes").size(), 3u);
  EXPECT_EQ(field(r, "exit_status"), 0);
}

TEST_F(SandboxTest, FullSizeBlockchainFaceIsDrawn) {
  const fs::path config = out / "blockchain.json";
  {
    std::ofstream f(config);
    f << R"({"scenes": [{"id": "s", "enabled": true, "kind": "fullscreen", "widgets": [
            {"id": "w", "row": 0, "col": 0, "size": "full", "kind": "blockchain_data"}]}],
          "accounts": []})";
  }
  // Without a WiFi interface the connection screen gives up after its
  // address retries (about 25 s) and the scenes show; the probe waits for them.
  const json r = probe({"--config", config.string()}, {"--scenes"});
  ASSERT_TRUE(r.value("frame", false)) << r.value("log", "");
  const QImage frame(QString::fromStdString((out / "display" / "frame.png").string()));
  ASSERT_EQ(frame.size(), QSize(1280, 480));
  // The four framed panels (#161616 inside a #262626 border) of the side
  // columns, black between the columns, and the grey metric labels of the
  // middle column (the status time and "OFFLINE" sit over the right corners).
  // The points avoid the charts: the sample services' series move with the
  // clock, so a line may cross any point of a chart's box.
  for (const QPoint at : {QPoint(24, 300), QPoint(30, 450), QPoint(1250, 62), QPoint(1250, 300)}) {
    EXPECT_EQ(frame.pixelColor(at), QColor("#161616")) << at.x() << "," << at.y();
  }
  EXPECT_EQ(frame.pixelColor(216, 16), QColor("#262626"));
  EXPECT_EQ(frame.pixelColor(428, 240), QColor("#000000"));
  int grey = 0;
  for (int y = 32; y < 448; ++y) {
    for (int x = 440; x < 600; ++x) grey += frame.pixelColor(x, y) == QColor("#a8a8a8") ? 1 : 0;
  }
  EXPECT_GT(grey, 200);
  EXPECT_EQ(field(r, "exit_status"), 0) << r.value("log", "");
}

}  // namespace
}  // namespace dalk::openwrt

namespace dalk::openwrt {
namespace {

// The test configuration with one full-screen scene of a full-size pool
// widget in `style`, written under `out`.
fs::path write_pool_config(const fs::path& out, const char* style) {
  std::ifstream in(dalk::testing::source_dir() + "/dalk-config/tests/fixtures/full.json");
  json config = json::parse(in);
  config["scenes"] = json::array({{{"id", "scene-pool"},
                                   {"enabled", true},
                                   {"kind", "fullscreen"},
                                   {"widgets", json::array({{{"id", "w-pool"},
                                                             {"row", 0},
                                                             {"col", 0},
                                                             {"size", "full"},
                                                             {"kind", "orvane_pool"},
                                                             {"params",
                                                              {{"pool_style", style},
                                                               {"chart_frame", "hours24"},
                                                               {"account_id", "acc-1"}}}}})}}});
  const fs::path path = out / "pool_config.json";
  std::ofstream(path) << config.dump();
  return path;
}

// A configured full-size pool widget in the overview style is built by the
// running daemon without a complaint from its views. (Without WiFi the
// sandbox shows the connection screen over the scene for its first seconds.)
TEST_F(SandboxTest, PoolWidgetSceneStartsWithoutViewErrors) {
  const json r = probe({"--config", write_pool_config(out, "overview").string()}, {"--frame", "3"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("frame", false)) << log;
  const json& scenes = field(field(r, "config"), "scenes");
  ASSERT_FALSE(scenes.empty()) << r.value("config_error", "");
  const json& widgets = field(scenes[0], "widgets");
  ASSERT_FALSE(widgets.empty()) << scenes.dump();
  EXPECT_EQ(field(widgets[0], "kind"), "orvane_pool") << "the configuration was kept";
  EXPECT_EQ(log.find("Failed to load config"), std::string::npos) << log;
  // Qt's warnings go to the daemon's standard error, which is the log here.
  EXPECT_EQ(log.find("qml/Pool"), std::string::npos) << log;
  const QImage frame(QString::fromStdString((out / "display" / "frame.png").string()));
  EXPECT_EQ(frame.size(), QSize(1280, 480));
}

// In the big-chart style the widget shows its stats line (header, "5m HR
// ():", "Active Workers:") over a black chart area, and no cards, once the
// start-up connection screen has gone (without the sample services, so no
// data arrives).
TEST_F(SandboxTest, PoolWidgetShowsTheBigChartOnTheDisplay) {
  const json r =
      probe({"--no-sample-services", "--config", write_pool_config(out, "big_chart").string()}, {"--scenes"});
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("frame", false)) << log;
  EXPECT_EQ(log.find("qml/Pool"), std::string::npos) << log;
  const QImage frame(QString::fromStdString((out / "display" / "frame.png").string()));
  ASSERT_EQ(frame.size(), QSize(1280, 480));
  auto light_pixels = [&](QRect area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) count += qGray(frame.pixel(x, y)) > 120 ? 1 : 0;
    return count;
  };
  EXPECT_GT(light_pixels(QRect(48, 12, 150, 36)), 100) << "the header's title";
  EXPECT_GT(light_pixels(QRect(220, 12, 500, 36)), 200) << "the stats line";
  // (The scales may show the placeholders the pool task posts after a failed fetch.)
  EXPECT_EQ(light_pixels(QRect(130, 80, 1000, 300)), 0) << "chart area before any data";
  EXPECT_EQ(frame.pixelColor(190, 150), QColor(0, 0, 0)) << "no overview card";
}

}  // namespace
}  // namespace dalk::openwrt
