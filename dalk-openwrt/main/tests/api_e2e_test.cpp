// The built daemon's API in the device sandbox: api_probe.py learns the
// schema through server reflection as a browser's client would, calls the
// services and reports what the device did (configuration file, backlight,
// platform calls the fakes recorded, log lines).
#include "dalk/testing/paths.hpp"
#include "sandbox_fixture.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace dalk::openwrt {
namespace {

using nlohmann::json;

class ApiSandboxTest : public SandboxFixture {
 protected:
  json probe(const std::string& scenario, std::vector<std::string> sandbox_options = {},
             std::vector<std::string> extra = {}, std::chrono::seconds limit = std::chrono::seconds(120)) {
    std::vector<std::string> args{scenario};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_probe("api_probe.py", std::move(sandbox_options), std::move(args), limit);
  }
};

// One recorded platform call as a line of text: "uci set system.@system[0].zonename=Europe/Prague".
std::string call_text(const json& call) {
  std::string text;
  for (const auto& part : call) {
    if (!text.empty()) text += ' ';
    text += part.is_string() ? part.get<std::string>() : part.dump();
  }
  return text;
}

// Index of the first call at or after `from` that contains every part of `needles`.
std::ptrdiff_t find_call(const json& calls, std::ptrdiff_t from, const std::vector<const char*>& needles) {
  for (std::ptrdiff_t i = from; i < static_cast<std::ptrdiff_t>(calls.size()); ++i) {
    const std::string text = call_text(calls[i]);
    bool all = true;
    for (const char* needle : needles) all = all && text.find(needle) != std::string::npos;
    if (all) return i;
  }
  return -1;
}

bool has_call(const json& calls, const std::vector<const char*>& needles) {
  return find_call(calls, 0, needles) >= 0;
}

TEST_F(ApiSandboxTest, EveryMethodOfTheTenServicesIsServedAndTakesEffect) {
  const json r = probe("services", {"--no-sample-services"}, {}, std::chrono::seconds(840));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;

  ASSERT_EQ(r["services"].size(), 10u) << r["services"].dump();
  EXPECT_EQ(r["method_count"], 76);
  ASSERT_EQ(r["answers"].size(), 76u);
  for (const auto& [method, answer] : r["answers"].items()) {
    // UNAVAILABLE would mean the call never reached the daemon.
    EXPECT_NE(answer["code"], "UNIMPLEMENTED") << method << ": " << answer.dump();
    EXPECT_NE(answer["code"], "UNAVAILABLE") << method << ": " << answer.dump();
  }

  const json& e = r["effects"];
  const json& config = r["config_after_effects"];
  // Authentication and metadata: the automatic login while root has no
  // password, and the firmware version of the sandbox's files.
  EXPECT_EQ(e["auth"], json::parse(R"(["OK", true])")) << e["auth"].dump();
  EXPECT_EQ(e["metadata"][1]["version"], "2026-01-15-1-9f3a07c2-26.01.1") << e["metadata"].dump();
  // Configuration: saved, and the backlight follows (40 % of 255).
  EXPECT_EQ(e["brightness"][0], "OK") << e["brightness"].dump();
  EXPECT_EQ(config["brightness_pct"], 40);
  EXPECT_EQ(e["backlight_after"], "102");
  EXPECT_EQ(e["play_sound"][0], "OK") << e["play_sound"].dump();
  ASSERT_FALSE(r["madplay"].empty());
  EXPECT_NE(r["madplay"][0].get<std::string>().find("/usr/share/dalk/sounds/"), std::string::npos);
  EXPECT_EQ(e["led"][0], "OK") << e["led"].dump();
  EXPECT_EQ(config["led_enabled"], false);
  // Scenes and accounts: saved.
  EXPECT_EQ(e["scene"][0], "OK") << e["scene"].dump();
  EXPECT_EQ(e["account"][0], "OK") << e["account"].dump();
  // System: the time zone goes to the platform.
  EXPECT_EQ(e["timezone"][0], "OK") << e["timezone"].dump();
  EXPECT_TRUE(has_call(r["calls"], {"uci", "Europe/Prague"})) << r["calls"].dump();
  // Network: read from the platform's settings.
  EXPECT_EQ(e["network"][0], "OK") << e["network"].dump();
  // Upgrade: the setting is saved and scheduled; the check reaches for the
  // index, which the sandbox without its sample services cannot reach.
  EXPECT_EQ(e["auto_upgrade"][0], "OK") << e["auto_upgrade"].dump();
  EXPECT_EQ(config["autoupgrade"]["enabled"], true);
  EXPECT_EQ(e["check"][0], "INTERNAL") << e["check"].dump();
  EXPECT_NE(log.find("Failed to check for firmware upgrade"), std::string::npos);
  // Initial set-up: refused on an operational device, naming the stage.
  EXPECT_EQ(e["setup_data"][0], "FAILED_PRECONDITION") << e["setup_data"].dump();
  EXPECT_NE(e["setup_data"][1].get<std::string>().find("operational"), std::string::npos) << e["setup_data"].dump();
  // Alarms: saved and listed.
  EXPECT_EQ(e["alarm"][0], "OK") << e["alarm"].dump();
  EXPECT_EQ(e["alarms"][1]["alarms"].size(), 1u) << e["alarms"].dump();
  ASSERT_TRUE(config.contains("alarms"));
  EXPECT_EQ(config["alarms"][0]["name"], "Probe");

  // Reboot and factory reset reached the platform.
  EXPECT_TRUE(has_call(r["calls"], {"reboot"})) << r["calls"].dump();
  EXPECT_EQ(r["exit_status"], 0) << log;
}

// With the sample services, so that the status area and the widgets have
// figures to show in the formats the set-up chooses.
TEST_F(ApiSandboxTest, FirstTimeSetUpAsAPhoneWalksIt) {
  const json r = probe("setup", {}, {}, std::chrono::seconds(840));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  const json& s = r["steps"];
  const json& calls = r["calls"];

  // The person reads the set-up network's name off the screen: the
  // adapter's, never the default one.
  EXPECT_TRUE(s["join_screen_shown"].get<bool>()) << r["screens"].dump();
  EXPECT_EQ(s["join_screen_ssid"], "Orvane Tavlo 2a5") << s.dump();
  EXPECT_EQ(log.find("Failed to obtain MAC address"), std::string::npos) << log;

  // Factory default: the captive portal sends the phone to the WiFi page,
  // the settings step is not open yet.
  EXPECT_NE(s["portal"]["out"].get<std::string>().find("/init_connect"), std::string::npos) << s["portal"].dump();
  // That page is there, and offers the networks to join.
  const std::string page = s["connect_page"].value("out", "");
  EXPECT_TRUE(page.ends_with("\n200 1.1")) << page;
  EXPECT_NE(page.find("<h1>Orvane Tavlo set-up</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("<script src=\"/assets/setup-api.js\">"), std::string::npos) << page;
  EXPECT_NE(page.find("call(\"SetWifi\""), std::string::npos) << page;
  EXPECT_EQ(s["get_settings_early"][0], "FAILED_PRECONDITION");
  EXPECT_NE(s["get_settings_early"][1].get<std::string>().find("factory default"), std::string::npos);

  // ScanWifi lists the networks the sandbox's radio hears.
  ASSERT_EQ(s["scan"][0], "OK") << s["scan"].dump();
  std::set<std::string> ssids;
  for (const auto& network : s["scan"][1]["networks"]) ssids.insert(network["ssid"].get<std::string>());
  EXPECT_EQ(ssids, (std::set<std::string>{"Birchwood 7", "Cafe Sol", "Lindqvist"}));

  // SetWifi is answered at once; the join runs on and opens the settings step.
  EXPECT_EQ(s["set_wifi"][0], "OK") << s["set_wifi"].dump();
  EXPECT_TRUE(s["joined"].get<bool>()) << log;
  EXPECT_NE(s["portal_after_wifi"]["out"].get<std::string>().find("/init_setup"), std::string::npos)
      << s["portal_after_wifi"].dump();
  // Its page offers the settings form, and the script of both pages, which
  // speaks to the set-up service, is served.
  const std::string setup_page = s["setup_page"].value("out", "");
  EXPECT_TRUE(setup_page.ends_with("\n200 1.1")) << setup_page;
  EXPECT_NE(setup_page.find("<form id=\"setup\""), std::string::npos) << setup_page;
  EXPECT_NE(setup_page.find("<script src=\"/assets/setup-api.js\">"), std::string::npos) << setup_page;
  EXPECT_NE(setup_page.find("call(\"SetupDevice\""), std::string::npos) << setup_page;
  const std::string script = s["setup_script"].value("out", "");
  EXPECT_TRUE(script.ends_with("\n200 1.1")) << script;
  EXPECT_NE(script.find("\"/orvane.dalk.web.InitialSetupService/\""), std::string::npos) << script;
  EXPECT_EQ(s["get_settings"][0], "OK") << s["get_settings"].dump();

  // SetupDevice with a password: operational, password set, no portal.
  EXPECT_EQ(s["setup_device"][0], "OK") << s["setup_device"].dump();
  EXPECT_EQ(s["again"][0], "FAILED_PRECONDITION");
  EXPECT_NE(s["again"][1].get<std::string>().find("operational"), std::string::npos) << s["again"].dump();
  EXPECT_EQ(s["portal_after_setup"]["out"].get<std::string>().find("/init_"), std::string::npos)
      << s["portal_after_setup"].dump();
  EXPECT_TRUE(s["shadow_root_has_hash"].get<bool>());
  EXPECT_EQ(s["flags"], json::array());
  EXPECT_EQ(r["config"]["localization"]["date_format"], "YyyyMmDdDash") << r["config"].dump();
  EXPECT_EQ(r["config"]["localization"]["number_format"], "CommaGroupDotDecimal") << r["config"].dump();
  EXPECT_EQ(r["config"]["localization"]["time_system"], "Hour12") << r["config"].dump();
  EXPECT_EQ(r["config"]["autoupgrade"]["enabled"], true);

  // The platform calls of the walk, in this order.
  std::ptrdiff_t at = 0;
  // Vectors, not initializer lists: an inner list's array would not outlive
  // the statement that builds the outer one.
  for (const auto& step : std::vector<std::vector<const char*>>{
           {"is_factory_default"},                 // the set-up access point at start
           {"iwinfo", "scan"},                     // ScanWifi
           {"Birchwood 7"},                        // SetWifi: the station's settings
           {"wifi", "reload"},
           {"disable_captive_portal"},
           {"unset_factory_default"},
           {"uci", "Asia/Tokyo"},                  // SetupDevice: the time zone
           {"unset_setup_pending"},
       }) {
    const std::ptrdiff_t found = find_call(calls, at, step);
    EXPECT_GE(found, at) << call_text(json(std::vector<std::string>(step.begin(), step.end())))
                         << " not found after call " << at << " in " << calls.dump();
    if (found >= 0) at = found + 1;
  }

  // On the screen, in this order: join the device's WiFi, connected, where
  // to go on (the person waited for each before acting), ready, then the
  // scenes. Connecting may pass within the state file's one-second look.
  const json& screens = testing::field(r, "screens");
  EXPECT_TRUE(s["access_screen_shown"].get<bool>()) << screens.dump();
  EXPECT_TRUE(testing::seen_in_order(screens, {"setup 1", "setup 3", "setup 7", "setup 5", "scenes"}))
      << screens.dump();

  // The first frame of the scenes shows the figures in the formats the
  // set-up chose: 1,234.5 numbers, YYYY-MM-DD dates, 12-hour times, the
  // block's time in Tokyo (blocks come about every ten minutes).
  std::printf("figures during the set-up: %s, in the first scenes frame: %s\n",
              s["figures_during_setup"].dump().c_str(), s["first_scenes_figures"].dump().c_str());
  const json& first = testing::field(s, "first_scenes_figures");
  ASSERT_TRUE(first.is_object()) << s.dump();
  const std::regex comma_grouped(R"(\d{1,3}(,\d{3})+)");
  EXPECT_TRUE(std::regex_match(first.value("price", ""), comma_grouped)) << first.dump();
  EXPECT_TRUE(std::regex_match(first.value("height", ""), comma_grouped)) << first.dump();
  ASSERT_TRUE(first["block_time_read_as_tokyo_12_hour"].is_number()) << first.dump();
  const double block_at = first["block_time_read_as_tokyo_12_hour"].get<double>();
  const double setup_at = s["setup_done_utc"].get<double>();
  EXPECT_LE(block_at, setup_at + 60) << first.dump();
  EXPECT_GE(block_at, setup_at - 3600) << first.dump();

  // So does every widget row: the pool's overview and big chart and the
  // blockchain data fetched their figures before the set-up, in the
  // device's first formats (416,0 and 0,005825 BTC), and the first scenes
  // frame shows them in the chosen ones, long before their next fetch.
  std::printf("rows during the set-up: %s, in the first scenes frame: %s\n", s["rows_during_setup"].dump().c_str(),
              s["first_scenes_rows"].dump().c_str());
  const json& rows = testing::field(s, "first_scenes_rows");
  const std::string number = R"(\d{1,3}(,\d{3})*\.\d+)";
  struct Shown {
    const char* widget;
    const char* text;
    std::string pattern;
  };
  for (const Shown& shown : std::vector<Shown>{
           {"w-overview", "current_hashrate_text", number},
           {"w-overview", "reward_btc_text", number + " BTC"},
           {"w-overview", "reward_usd_text", "~ " + number + " USD"},
           {"w-overview", "last_payout_text", number + " BTC"},
           {"w-overview", "hashrate_axis_labels", number},
           {"w-chart", "current_hashrate_text", number},
           {"w-chart", "hashrate_axis_labels", number},
           {"w-chain", "hashrate_change_text", "[+-]?" + number + " ?%"},
       }) {
    const json& value = testing::field(testing::field(rows, shown.widget), shown.text);
    const json texts = value.is_array() ? value : json::array({value});
    EXPECT_FALSE(texts.empty()) << shown.widget << " " << shown.text;
    for (const json& text : texts) {
      EXPECT_TRUE(text.is_string() && std::regex_match(text.get<std::string>(), std::regex(shown.pattern)))
          << shown.widget << " " << shown.text << " = " << text.dump();
    }
  }
  // The big chart's time axis ends at its last fetch, in Tokyo on the
  // 12-hour clock.
  ASSERT_TRUE(s["chart_end_behind_tokyo_minutes"].is_number()) << rows.dump();
  EXPECT_LE(s["chart_end_behind_tokyo_minutes"].get<int>(), 30) << rows.dump();
  EXPECT_EQ(r["exit_status"], 0) << log;
}

// The set-up's second step without a password: a LAN client holds a session
// of the automatic login; the phone finishes the set-up with a password.
// From its answer on the LAN client's session opens nothing (its holder
// never knew the password), nor does a client without a cookie; the phone
// keeps its own.
TEST_F(ApiSandboxTest, APasswordChosenInTheSetUpEndsTheSessionsHandedOutBefore) {
  const json r = run_probe("setup_end_probe.py", {"--no-sample-services"}, {"sessions"});
  std::printf("report: %s\n", r.dump().c_str());
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_TRUE(r.value("lan_session", false)) << r.dump();
  EXPECT_EQ(testing::field(r, "lan_before"), json::parse(R"({"is_authenticated": true, "set_timezone": "OK"})"));
  EXPECT_TRUE(r.value("phone_session", false)) << r.dump();
  ASSERT_EQ(testing::field(r, "setup_device"), json::array({"OK", json::object()})) << r.dump();
  const json refused = json::parse(R"({"is_authenticated": false, "set_timezone": "UNAUTHENTICATED"})");
  EXPECT_EQ(testing::field(r, "lan_after"), refused) << r.dump();
  EXPECT_FALSE(r.value("no_cookie_authenticated", true)) << r.dump();
  EXPECT_TRUE(r.value("phone_accepted", false)) << r.dump();
  EXPECT_TRUE(r.value("platform_ended_lan", false)) << r.dump();
  EXPECT_EQ(testing::field(r, "lan_after_platform"), refused) << r.dump();
  EXPECT_TRUE(r.value("phone_accepted_after_platform", false)) << r.dump();
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// A phone's browser opened the WiFi page in the factory stage and the
// settings page in the second step, the web root dating from long before
// (as the firmware's does); after the set-up both send it to the
// application: it asked again rather than show what it kept of them.
TEST_F(ApiSandboxTest, ABrowserThatOpenedTheSetUpPagesOpensTheApplicationAfterTheSetUp) {
  const json r = run_probe("setup_end_probe.py", {"--no-sample-services"}, {"browser"}, std::chrono::seconds(300));
  ASSERT_TRUE(r.value("server_line", false)) << r.dump();
  ASSERT_TRUE(r.value("second_step_server_line", false)) << r.dump();
  const json& visits = testing::field(r, "visits");
  for (const char* visit : {"connect_in_setup", "setup_in_setup", "connect_after_setup", "setup_after_setup"}) {
    EXPECT_EQ(testing::field(testing::field(visits, visit), "load_failures"), json::array())
        << visit << ": " << visits[visit].dump();
  }
  // During the set-up: the pages, each to be asked for again.
  EXPECT_NE(testing::field(visits, "connect_in_setup").value("dom", "").find("call(\"SetWifi\""), std::string::npos)
      << visits.dump();
  EXPECT_NE(testing::field(visits, "setup_in_setup").value("dom", "").find("<h1>Orvane Tavlo set-up</h1>"),
            std::string::npos)
      << visits.dump();
  for (const char* head : {"connect_in_setup", "setup_in_setup"}) {
    const std::string text = testing::field(testing::field(r, "heads"), head).get<std::string>();
    EXPECT_NE(text.find("HTTP/1.1 200"), std::string::npos) << head << ": " << text;
    EXPECT_NE(text.find("cache-control: no-cache\r\n"), std::string::npos) << head << ": " << text;
  }
  ASSERT_EQ(testing::field(r, "setup_device"), json::array({"OK", json::object()})) << r.dump();
  // After it: the application's page at "/", not a kept set-up page.
  for (const char* visit : {"connect_after_setup", "setup_after_setup"}) {
    const std::string dom = testing::field(testing::field(visits, visit), "dom").get<std::string>();
    EXPECT_NE(dom.find("<h1>Orvane Tavlo</h1>"), std::string::npos) << visit << ": " << dom;
    EXPECT_EQ(dom.find("SetWifi"), std::string::npos) << visit << ": " << dom;
  }
  EXPECT_TRUE(r["error_lines"].empty()) << r.dump();
  EXPECT_EQ(r["exit_status"], 0) << r.dump();
}

// Zone changes in a row: each time the next alarm shown is the alarm's own
// time in the zone just set, never the previous zone's. With the sample
// services' configuration, whose jobs the scheduler moves with the alarm's.
TEST_F(ApiSandboxTest, AfterEachZoneChangeTheNextAlarmIsTheAlarmsTimeInTheNewZone) {
  const json r = probe("zones");
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  ASSERT_EQ(r["alarm"][0], "OK") << r["alarm"].dump();
  // Each zone's offset in December.
  const std::map<std::string, std::string> offsets = {
      {"Europe/Berlin", "+01:00"}, {"Europe/Lisbon", "+00:00"}, {"Asia/Tokyo", "+09:00"}, {"America/New_York", "-05:00"}};
  ASSERT_EQ(r["changes"].size(), offsets.size()) << r.dump();
  for (const auto& change : r["changes"]) {
    EXPECT_EQ(change["answer"], "OK") << change.dump();
    // The value shown stays until the next edit or ring.
    ASSERT_FALSE(change["recomputed"].empty()) << change.dump() << "\n" << log;
    const std::string zone = change["zone"];
    EXPECT_NE(change["recomputed"].back().get<std::string>().find(" 14:26:00 " + offsets.at(zone)), std::string::npos)
        << change.dump();
    EXPECT_EQ(change["shown"], "14:26 " + zone) << change.dump();
  }
  std::printf("zones report: %s\n", r["changes"].dump().c_str());
  EXPECT_EQ(r["exit_status"], 0) << log;
}

// "HH:MM:SS" of a UTC time point.
std::string time_of_day(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

TEST_F(ApiSandboxTest, SeededJobsRingTheAlarmSwitchNightModeAndCheckForUpgrades) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Far enough ahead for a start-up on a busy machine. The alarm's schedule
  // has minute steps: the first minute at least 60 s away.
  const auto alarm_at = time_point_cast<minutes>(now + seconds(60)) + minutes(1);
  const auto upgrade_at = time_point_cast<seconds>(now + seconds(40));
  const std::time_t upgrade_secs = system_clock::to_time_t(upgrade_at);
  std::tm u{};
  gmtime_r(&upgrade_secs, &u);

  std::ifstream base(dalk::testing::source_dir() + "/dalk-config/tests/fixtures/default.json");
  json config = json::parse(base);
  // Two alarms at one minute: the second one to start stops the first.
  for (const char* id : {"wake-1", "wake-2"}) {
    config["alarms"].push_back({{"id", id},
                                {"enabled", true},
                                {"name", id},
                                {"time", time_of_day(alarm_at)},
                                {"repeat", json::array()},
                                {"sound", "GreenCandleMorning"},
                                {"snooze_options", nullptr}});
  }
  config["night_mode"] = {{"enabled", true},
                          {"from", time_of_day(now + seconds(45))},
                          {"to", time_of_day(now + seconds(60))},
                          {"brightness_pct", 10}};
  config["autoupgrade"] = {{"enabled", true},
                           {"cron", std::to_string(u.tm_sec) + " " + std::to_string(u.tm_min) + " " +
                                        std::to_string(u.tm_hour) + " * * *"}};
  const auto file = out / "seeded.json";
  std::ofstream(file) << config.dump(2);

  // Without the sample services, so the check runs and fails to reach the index.
  const json r = probe("seeded", {"--no-sample-services", "--config", file.string()}, {"200"},
                       std::chrono::seconds(240));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  const std::set<std::string> marks = r["marks"].get<std::set<std::string>>();

  // The automatic upgrade check ran and failed to reach the index.
  EXPECT_TRUE(marks.count("Checking for firmware upgrade")) << log;
  EXPECT_TRUE(marks.count("Failed to check for firmware upgrade")) << log;
  // The backlight went from the day level (60 % of 255) to the night level
  // (10 %) and back.
  const std::vector<std::string> levels = r["backlight_levels"].get<std::vector<std::string>>();
  auto day = std::find(levels.begin(), levels.end(), "153");
  ASSERT_NE(day, levels.end()) << r["backlight_levels"].dump();
  auto night = std::find(day, levels.end(), "25");
  ASSERT_NE(night, levels.end()) << r["backlight_levels"].dump();
  EXPECT_NE(std::find(night, levels.end(), "153"), levels.end()) << r["backlight_levels"].dump();
  EXPECT_TRUE(marks.count("Night mode activated by schedule")) << log;
  EXPECT_TRUE(marks.count("Night mode deactivated by schedule")) << log;
  // The alarm rang with its sound and was stopped.
  EXPECT_TRUE(marks.count("Starting alarm")) << log;
  EXPECT_TRUE(marks.count("Cancelled active alarm")) << log;
  bool played = false;
  for (const auto& line : r["madplay"]) played = played || line.get<std::string>().find("synth-clock-alarm.mp3") != std::string::npos;
  EXPECT_TRUE(played) << r["madplay"].dump();
  EXPECT_EQ(r["exit_status"], 0) << log;
}

TEST_F(ApiSandboxTest, WifiStatusRightAfterSetWifiShowsTheNewNetwork) {
  const json r = probe("wifi", {"--no-sample-services"}, {}, std::chrono::seconds(300));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  const json& s = r["steps"];
  ASSERT_EQ(s["status_before"][0], "OK") << s.dump();
  EXPECT_EQ(s["status_before"][1]["status"]["network"]["ssid"], "OpenWrt") << s.dump();
  ASSERT_EQ(s["set_wifi"][0], "OK") << s.dump();
  ASSERT_EQ(s["status_after"][0], "OK") << s.dump();
  EXPECT_EQ(s["status_after"][1]["status"]["network"]["ssid"], "Home") << s.dump();
  ASSERT_EQ(s["saved_after"][0], "OK") << s.dump();
  bool listed = false;
  for (const auto& status : s["saved_after"][1].value("status", json::array())) {
    listed = listed || status["network"].value("ssid", "") == "Home";
  }
  EXPECT_TRUE(listed) << s.dump();
}

TEST_F(ApiSandboxTest, SupportArchiveSurvivesAClientThatGivesUpAndOpensWithTheDevicesKey) {
  // fw_printenv hangs in this sandbox: the first client leaves while it runs,
  // the second waits for its time limit and gets the archive.
  const json r = probe("archive", {"--no-sample-services"}, {}, std::chrono::seconds(300));
  const std::string log = r.value("log", "");
  ASSERT_TRUE(r.value("server_line", false)) << log;
  EXPECT_NE(r["given_up"], "200") << r.dump();
  ASSERT_FALSE(r["statuses"].empty()) << r.dump();
  EXPECT_EQ(r["statuses"].back(), "200") << r.dump();
  EXPECT_EQ(r["decrypt_error"], "") << r.dump();
  std::set<std::string> entries;
  for (const auto& name : r["entries"]) entries.insert(name.get<std::string>());
  for (const char* expected : {"command/env", "command/ps_aux", "builtin/timestamp", "filesystem/etc/hosts",
                               "filesystem/etc/kelo_version", "filesystem/proc/version", "pcap/lo.pcap"}) {
    EXPECT_TRUE(entries.count(expected)) << expected << ": " << r["entries"].dump();
  }
  EXPECT_FALSE(entries.count("command/fw_printenv")) << r["entries"].dump();
  EXPECT_NE(log.find("Command timed out after 10000 ms: 'fw_printenv'"), std::string::npos) << log;
}

}  // namespace
}  // namespace dalk::openwrt
