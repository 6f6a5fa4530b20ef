// The daemon as `scripts/run` runs it: under the sandbox's boot loop
// (sandbox/boot), where a reboot, a factory reset or a firmware
// installation through the fake platform tools starts the device again.
// boot_probe.py drives it over the API and reports what a client and the
// screen saw.
#include "sandbox_fixture.hpp"

#include <string>

namespace dalk::openwrt {
namespace {

using nlohmann::json;
using testing::field;

// The zone id of a GetTimezone answer ["OK", {"timezone": {"id": ...}}].
std::string zone_of(const json& answer) {
  if (!answer.is_array() || answer.size() != 2 || answer[0] != "OK") return answer.dump();
  return field(field(answer[1], "timezone"), "id").is_string() ? answer[1]["timezone"]["id"].get<std::string>() : "";
}

TEST_F(SandboxTest, TheZoneSetThroughTheApiSurvivesARebootOfTheDevice) {
  const json r = run_probe("boot_probe.py", {"--no-sample-services"}, {"zone"}, std::chrono::seconds(300));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  ASSERT_EQ(field(r, "set"), json::array({"OK", json::object()})) << r.dump();
  EXPECT_EQ(zone_of(field(r, "before_reboot")), "America/New_York");
  EXPECT_EQ(field(r, "files_before_reboot"),
            json({{"localtime", "/usr/share/zoneinfo/America/New_York"}, {"timezone", "America/New_York"}}));

  // The device went down and came back, and reads the zone it was given.
  ASSERT_EQ(field(r, "reboot")[0], "OK") << r.dump();
  ASSERT_TRUE(r.value("back", false)) << log;
  EXPECT_EQ(zone_of(field(r, "after_reboot")), "America/New_York") << log;
  EXPECT_EQ(field(r, "files_after_reboot"), field(r, "files_before_reboot"));

  // SIGTERM (as Ctrl-C) ends the loop and the daemon with it.
  EXPECT_EQ(r.value("starts", 0), 2);
  EXPECT_EQ(field(r, "daemon_left"), json::array());
}

TEST_F(SandboxTest, AnInstalledReleaseBootsAndTheScreenLeavesUpdating) {
  const json r = run_probe("boot_probe.py", {}, {"upgrade"}, std::chrono::seconds(400));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  const json& u = field(r, "upgrade");
  ASSERT_EQ(field(u, "upgrade").value("code", ""), "OK") << u.dump() << "\n" << log;
  const std::string installed = field(u, "check").value("version", "");
  ASSERT_FALSE(installed.empty()) << u.dump();

  // Back with the new release: the marker's screen once, then the scenes;
  // the update index offers nothing newer, so nothing installs again.
  ASSERT_TRUE(r.value("back", false)) << log;
  EXPECT_EQ(r.value("version_after", ""), installed);
  EXPECT_NE(r.value("version_before", ""), installed);
  EXPECT_TRUE(testing::seen_in_order(field(r, "screens"), {"scenes", "upgrade 2", "upgrade 3", "scenes"}))
      << field(r, "screens").dump();
  EXPECT_FALSE(r.value("marker_left", true));
  EXPECT_EQ(field(r, "check_after"), json::array({"OK", json::object()})) << field(r, "check_after").dump();
  EXPECT_EQ(r.value("starts", 0), 2);
  EXPECT_EQ(field(r, "daemon_left"), json::array());
}

TEST_F(SandboxTest, AFactoryResetBringsTheDeviceBackInItsFirstSetUpStepWithoutTheOldPassword) {
  const json r = run_probe("boot_probe.py", {"--no-sample-services"}, {"reset"}, std::chrono::seconds(300));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  ASSERT_EQ(field(r, "reset"), json::array({"OK", json::object()})) << r.dump();

  // The reset tool took the device down; it came back as from the factory.
  ASSERT_TRUE(r.value("back", false)) << log;
  EXPECT_TRUE(testing::seen_in_order(field(r, "screens"), {"scenes", "setup 1"})) << field(r, "screens").dump();
  EXPECT_EQ(field(r, "flags"), json::array({"captive_portal", "factory_default", "setup_pending"}));
  EXPECT_NE(field(r, "portal").value("out", "").find("/init_connect"), std::string::npos) << field(r, "portal").dump();
  const std::string page = field(r, "connect_page").value("out", "");
  EXPECT_TRUE(page.ends_with("\n200 1.1")) << page;
  EXPECT_NE(page.find("<h1>Orvane Tavlo set-up</h1>"), std::string::npos) << page;

  // The first owner's password went with the reset: a new owner who leaves
  // it empty in the set-up is let in without one.
  EXPECT_EQ(field(r, "password"), json::array({"OK", json::object()})) << r.dump();
  EXPECT_EQ(field(r, "shadow_after_reset"), json::array({""}));
  EXPECT_EQ(field(r, "set_wifi")[0], "OK") << field(r, "set_wifi").dump();
  EXPECT_TRUE(r.value("joined", false)) << log;
  EXPECT_EQ(field(r, "setup_device")[0], "OK") << field(r, "setup_device").dump();
  EXPECT_EQ(field(r, "after_setup"), json::array({"OK", "OK", "OK"})) << log;
  EXPECT_EQ(r.value("starts", 0), 2);
  EXPECT_EQ(field(r, "daemon_left"), json::array());
}

// The sample services stand for the internet: a factory reset takes the
// device's files back to the firmware's, not the device off the internet.
TEST_F(SandboxTest, AfterAFactoryResetTheWidgetsStillReachTheOutsideServices) {
  const std::string demo = dalk::testing::source_dir() + "/sandbox/sample-services/demo-config.json";
  const json r = run_probe("boot_probe.py", {"--config", demo}, {"reset-online"}, std::chrono::seconds(300));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  ASSERT_EQ(field(r, "reset"), json::array({"OK", json::object()})) << r.dump();
  ASSERT_TRUE(r.value("back", false)) << log;
  EXPECT_TRUE(r.value("fetched_after_reset", false)) << log;
  EXPECT_EQ(log.find("Could not resolve host"), std::string::npos) << log;
  EXPECT_EQ(field(r, "daemon_left"), json::array());
}

// A phone's browser (headless Chromium, one profile throughout), on this
// machine's side of the sandbox as `run-in-sandbox --veth` lays it out, with a
// wlan0 that has the home network's address out of the browser's reach:
// it opens both set-up pages while the device is in use and is sent home;
// after a factory reset the portal sends it to an address it reaches, and it
// opens each page in its step of the set-up. A redirect it had kept would
// loop with the portal's ("redirected you too many times").
TEST_F(SandboxTest, ABrowserThatOpenedTheSetUpPagesInUseOpensThemAfterAFactoryReset) {
  const json r = run_probe("boot_probe.py", {"--no-sample-services"}, {"browser-reset"}, std::chrono::seconds(600));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  // In use: home, temporarily, and not to be kept.
  for (const char* page : {"/init_connect", "/init_setup"}) {
    const std::string head = field(field(r, "answers_in_use"), page).value("out", "");
    EXPECT_NE(head.find("HTTP/1.1 307"), std::string::npos) << page << ": " << head;
    EXPECT_NE(head.find("cache-control: no-store"), std::string::npos) << page << ": " << head;
  }
  const json& visits = field(r, "visits");
  for (const char* visit : {"connect_in_use", "setup_in_use", "connect_after_reset", "setup_after_reset"}) {
    EXPECT_EQ(field(field(visits, visit), "load_failures"), json::array()) << visit << ": " << visits[visit].dump();
  }
  ASSERT_EQ(field(r, "reset"), json::array({"OK", json::object()})) << r.dump();
  ASSERT_TRUE(r.value("back", false)) << log;
  // The portal sends the browser to the WiFi page at the address the
  // browser used, not at wlan0's, and the browser gets the page there.
  for (const char* asked : {"/", "/init_setup", "connectivity check"}) {
    const json& redirect = field(field(r, "redirects_after_reset"), asked);
    EXPECT_EQ(redirect.value("location", ""), "http://10.213.0.2/init_connect") << asked << ": " << redirect.dump();
    const std::string there = field(redirect, "there").value("out", "");
    EXPECT_TRUE(there.ends_with("\n200 1.1")) << asked << ": " << redirect.dump();
    EXPECT_NE(there.find("<h1>Orvane Tavlo set-up</h1>"), std::string::npos) << asked << ": " << redirect.dump();
  }
  // The WiFi page in the factory stage, the settings page once joined.
  const std::string connect = field(visits, "connect_after_reset").value("dom", "");
  EXPECT_NE(connect.find("<h1>Orvane Tavlo set-up</h1>"), std::string::npos) << connect;
  EXPECT_NE(connect.find("call(\"SetWifi\""), std::string::npos) << connect;
  EXPECT_EQ(field(r, "set_wifi")[0], "OK") << field(r, "set_wifi").dump();
  EXPECT_TRUE(r.value("joined", false)) << log;
  const std::string setup = field(visits, "setup_after_reset").value("dom", "");
  EXPECT_NE(setup.find("<form id=\"setup\""), std::string::npos) << setup;
  EXPECT_TRUE(testing::seen_in_order(field(r, "screens"), {"scenes", "setup 1", "setup 7"})) << field(r, "screens").dump();
  EXPECT_EQ(field(r, "daemon_left"), json::array());
}

}  // namespace
}  // namespace dalk::openwrt
