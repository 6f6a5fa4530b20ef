// The tool runner and the UCI layer against real child processes: the fake
// OpenWrt tools.
#include <dalk/net/wifi_tools.hpp>
#include <dalk/net/wireless_status.hpp>
#include <dalk/shared/log_setup.hpp>

#include "dalk/test_support/async.hpp"
#include "fake_tools.hpp"

namespace dalk::net {
namespace {

using testing::FakeTools;
using testing::wireless_config;

class NetWifiTools : public dalk::testing::AsyncTest {
 protected:
  // Every fake tool call is a process start; on a loaded machine a long
  // sequence of them needs more than the usual bound.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt.block_on(std::move(task), std::chrono::minutes(2));
  }
  FakeTools fake;
  WifiTools tools = fake.tools();
};

TEST_F(NetWifiTools, RunsCommandsAndNamesTheirFailures) {
  auto empty = run(run_command_with_timeout("/bin/true", {}, std::chrono::seconds(20)));
  EXPECT_EQ(empty.value(), "");

  auto lossy =
      run(run_command_with_timeout("/usr/bin/printf", {"a\\377b"}, std::chrono::seconds(20)));
  EXPECT_EQ(lossy.value(),
            "a\xEF\xBF\xBD"
            "b");

  fake.fail("wifi.reload", "1");
  auto failed = run(run_wifi_command(tools, WifiCommand::Reload));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Command " + tools.wifi + " returned error Some(1)");

  fake.fail("wifi.config", "signal 9");
  auto killed = run(run_wifi_command(tools, WifiCommand::Config));
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().display(), "Command " + tools.wifi + " returned error None");

  auto missing = run(run_command_with_timeout("/no/such/program", {}, std::chrono::seconds(20)));
  EXPECT_FALSE(missing);
}

TEST_F(NetWifiTools, ChildPastItsLimitIsGivenUp) {
  auto slow = run(run_command_with_timeout("/bin/sleep", {"30"}, std::chrono::seconds(1)));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().display(), "Timeout waiting for /bin/sleep result!");
}

TEST_F(NetWifiTools, FindsTheAdaptersRadioByPath) {
  fake.write_wireless(wireless_config("") +
                      "config wifi-device 'radio1'\n\toption path "
                      "'platform/soc/5800d000.usbh-ehci/usb3/3-2/3-2:1.0'\n");
  auto radio = run(find_radio(tools, fake.syspath()));
  ASSERT_TRUE(radio) << radio.error().display();
  EXPECT_EQ(radio->name, "radio0");

  auto other_port =
      run(find_radio(tools, "/sys/devices/platform/soc/5800d000.usbh-ehci/usb3/3-3/3-3:1.0/"));
  ASSERT_FALSE(other_port);
  EXPECT_EQ(other_port.error().display(), "Specified radio not found");
}

TEST_F(NetWifiTools, NoRadioMeansNoInterfaces) {
  fake.write_wireless("config wifi-iface 'x'\n\toption device 'radio0'\n");
  auto ifaces = run(radio_ifaces(tools, fake.syspath()));
  ASSERT_FALSE(ifaces);
  EXPECT_EQ(ifaces.error().display(), "Specified radio not found");
}

TEST_F(NetWifiTools, SetAddAndCommitReachTheConfiguration) {
  fake.write_wireless(wireless_config(""));
  auto section = run(uci_add_wifi_iface(tools));
  ASSERT_TRUE(section) << section.error().display();
  UciWirelessIface iface{
      "", "radio0", "wifi_sta", "sta", "Home", "psk2", std::string("hunter2"), std::string("0")};
  ASSERT_TRUE(run(uci_set_section(tools, *section, to_json(iface))));
  EXPECT_TRUE(fake.committed("wifi-iface").empty());  // staged only
  ASSERT_TRUE(run(uci_commit_wireless(tools)));

  auto ifaces = run(radio_ifaces(tools, fake.syspath()));
  ASSERT_TRUE(ifaces) << ifaces.error().display();
  ASSERT_EQ(ifaces->size(), 1u);
  EXPECT_EQ((*ifaces)[0].name, *section);
  EXPECT_EQ((*ifaces)[0].key, "hunter2");  // the command got the real key
  EXPECT_EQ(testing::read_text(fake.state() / "calls.jsonl").find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace dalk::net

namespace dalk::net {
namespace {

// netifd's wireless status shows the committed settings running only when
// it runs the radio's enabled interfaces exactly, up and no longer pending.
TEST(NetWirelessStatus, RunsTheCommittedSettingsOnlyWhenSettledOnThemExactly) {
  StationSettings committed;
  committed.radio = UciWirelessRadio{"radio0", "platform/x", std::nullopt};
  committed.ifaces = {UciWirelessIface{"ap", "radio0", "wifi_ap", "ap", "Setup", "none", std::nullopt, "1"},
                      UciWirelessIface{"sta", "radio0", "wifi_sta", "sta", "Home", "psk2", "right", std::nullopt}};
  const auto status = [](const std::string& radio) { return R"({"radio0": )" + radio + "}"; };
  const std::string sta =
      R"({"section": "sta", "ifname": "wlan0", "config": {"mode": "sta", "ssid": "Home", "encryption": "psk2",)"
      R"( "key": "right", "network": ["wifi_sta"]}})";
  struct Case {
    const char* what;
    std::string reply;
    bool runs;
  };
  const Case cases[] = {
      {"settled on them", status(R"({"up": true, "pending": false, "interfaces": [)" + sta + "]}"), true},
      {"still pending", status(R"({"up": true, "pending": true, "interfaces": [)" + sta + "]}"), false},
      {"down", status(R"({"up": false, "pending": false, "interfaces": [)" + sta + "]}"), false},
      {"the key from before",
       status(R"({"up": true, "pending": false, "interfaces": [)" + std::string(sta).replace(sta.find("right"), 5, "older") + "]}"),
       false},
      {"an interface more", status(R"({"up": true, "pending": false, "interfaces": [)" + sta +
                                   R"(, {"config": {"mode": "ap", "ssid": "Setup", "network": "wifi_ap"}}]})"),
       false},
      {"another radio", R"({"radio1": {"up": true, "pending": false, "interfaces": [)" + sta + "]}}", false},
  };
  for (const auto& c : cases) {
    auto read = read_wireless_status(c.reply);
    ASSERT_TRUE(read) << c.what << ": " << read.error().display();
    EXPECT_EQ(runs_settled(*read, committed), c.runs) << c.what;
  }
  // A radio that does not say what it runs, or no status at all: nothing read.
  EXPECT_FALSE(read_wireless_status(R"({"radio0": {"up": true, "interfaces": []}})"));
  EXPECT_FALSE(read_wireless_status(R"({"radio0": {"up": true, "pending": false, "interfaces": [{}]}})"));
  EXPECT_FALSE(read_wireless_status("Command failed: Not found"));
}

// An interface's switch reads as the platform reads a UCI boolean, however
// it is spelled; a text that is no boolean leaves the default, on.
TEST(NetWirelessStatus, AnInterfaceSwitchedOffInAnySpellingIsNotAskedToRun) {
  const std::string sta =
      R"({"config": {"mode": "sta", "ssid": "Home", "encryption": "psk2", "key": "right", "network": "wifi_sta"}})";
  const std::string ap = R"({"config": {"mode": "ap", "ssid": "Setup", "network": "wifi_ap"}})";
  const auto settled = [](const std::string& ifaces) {
    auto read = read_wireless_status(R"({"radio0": {"up": true, "pending": false, "interfaces": [)" + ifaces + "]}}");
    EXPECT_TRUE(read);
    return read ? *read : std::vector<std::pair<std::string, RadioRun>>{};
  };
  const auto station_only = settled(sta);
  const auto both = settled(sta + ", " + ap);
  struct Case {
    std::optional<std::string> disabled;
    bool off;
  };
  const Case cases[] = {{"1", true},     {"true", true},  {"yes", true},      {"on", true},
                        {"enabled", true}, {"0", false},  {"false", false},   {"no", false},
                        {"off", false},  {"disabled", false}, {std::nullopt, false}, {"", false},
                        {"TRUE", false}};
  for (const auto& c : cases) {
    StationSettings committed;
    committed.radio = UciWirelessRadio{"radio0", "platform/x", std::nullopt};
    committed.ifaces = {UciWirelessIface{"ap", "radio0", "wifi_ap", "ap", "Setup", "none", std::nullopt, c.disabled},
                        UciWirelessIface{"sta", "radio0", "wifi_sta", "sta", "Home", "psk2", "right", "no"}};
    const std::string what = c.disabled.value_or("(absent)");
    EXPECT_EQ(runs_settled(station_only, committed), c.off) << what;
    EXPECT_EQ(runs_settled(both, committed), !c.off) << what;
  }
}

// The debug records of the UCI call and of the command show every WiFi key
// masked, while the command itself gets the real one.
TEST(NetWifiToolsLog, DebugRecordsMaskWifiKeys) {
  FakeTools fake;
  const auto log_file = fake.state() / "debug.log";
  setenv("DALK_LOG", "debug", 1);
  log::Options options;
  options.output = log::Options::Output::File;
  options.file = log_file;
  ASSERT_TRUE(log::init(options));
  fake.write_wireless(wireless_config(
      "config wifi-iface 's'\n\toption device 'radio0'\n\toption network 'n'\n\toption mode 'sta'\n"
      "\toption ssid 'Home'\n\toption encryption 'psk2'\n\toption key 'old-secret'\n"));

  dalk::Runtime rt{2};
  const WifiTools tools = fake.tools();
  auto values = nlohmann::json::parse(R"({"key":"new-secret","disabled":"0"})");
  ASSERT_TRUE(rt.block_on(uci_set_section(tools, "s", values), std::chrono::minutes(2)));
  ASSERT_TRUE(rt.block_on(radio_ifaces(tools, fake.syspath()), std::chrono::minutes(2)));
  fake.reply("network.wireless.status",
             R"({"radio0": {"up": true, "pending": false, "interfaces": [{"config": {"mode": "sta",)"
             R"( "ssid": "Home", "encryption": "psk2", "key": "run-secret", "network": ["n"]}}]}})");
  auto running = rt.block_on(wireless_status(tools, std::chrono::seconds(20)), std::chrono::minutes(2));
  ASSERT_TRUE(running) << running.error().display();
  EXPECT_EQ(running->at(0).second.ifaces.at(0).key, "run-secret");

  const std::string logged = testing::read_text(log_file);
  EXPECT_NE(logged.find("Ubus uci set command invoked with params"), std::string::npos) << logged;
  EXPECT_NE(logged.find("returned:Some(0)"), std::string::npos);
  EXPECT_EQ(logged.find("new-secret"), std::string::npos);
  EXPECT_EQ(logged.find("old-secret"), std::string::npos);
  EXPECT_EQ(logged.find("run-secret"), std::string::npos);
  EXPECT_NE(testing::read_text(fake.state() / "uci-staged/wireless.json").find("new-secret"),
            std::string::npos);
}

}  // namespace
}  // namespace dalk::net
