// The WiFi manager against the fake OpenWrt tools (real child processes)
// with a scripted interface list; no netlink, as on a host without a radio.
#include <net/if.h>

#include <atomic>
#include <dalk/net/nl80211.hpp>
#include <dalk/net/station_record.hpp>
#include <dalk/net/wifi_manager.hpp>
#include <algorithm>
#include <functional>
#include <fmt/format.h>
#include <limits>

#include "dalk/test_support/async.hpp"
#include "fake_tools.hpp"

namespace dalk::net {
namespace {

using device::WifiEncryption;
using device::WifiMode;
using testing::FakeTools;
using testing::wireless_config;
namespace ip = boost::asio::ip;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const device::MacAddr kMac{{0, 1, 2, 160, 171, 255}};

const char* kApAndStation =
    "config wifi-iface 'ap'\n\toption device 'radio0'\n\toption network 'wifi_ap'\n\toption mode "
    "'ap'\n"
    "\toption ssid 'A'\n\toption encryption 'none'\n\n"
    "config wifi-iface 'sta'\n\toption device 'radio0'\n\toption network 'wifi_sta'\n\toption mode "
    "'sta'\n"
    "\toption ssid 'B'\n\toption encryption 'psk2'\n\toption key 'old'\n\toption disabled '1'\n\n"
    "config wifi-iface 'other'\n\toption device 'radio1'\n\toption network 'lan'\n\toption mode "
    "'ap'\n"
    "\toption ssid 'C'\n\toption encryption 'none'\n";

// A device in use: its access point off, its station on network "B" with this key.
std::string in_use_config(const std::string& key) {
  return "config wifi-device 'radio0'\n\toption type 'mac80211'\n\toption path '" +
         std::string(testing::kRadioPath) + "'\n\n" +
         "config wifi-iface 'ap'\n\toption device 'radio0'\n\toption network 'wifi_ap'\n"
         "\toption mode 'ap'\n\toption ssid 'A'\n\toption encryption 'none'\n"
         "\toption disabled '1'\n\n"
         "config wifi-iface 'sta'\n\toption device 'radio0'\n\toption network 'wifi_sta'\n"
         "\toption mode 'sta'\n\toption ssid 'B'\n\toption encryption 'psk2'\n"
         "\toption key '" + key + "'\n";
}

class NetWifiManager : public dalk::testing::AsyncTest {
 protected:
  // Every fake tool call is a process start; on a loaded machine a long
  // sequence of them needs more than the usual bound.
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return rt.block_on(std::move(task), std::chrono::minutes(2));
  }
  NetWifiManager() { options.tools = fake.tools(); }

  std::shared_ptr<OpenWrtWifiManager> manager() {
    options.wireless_config = fake.wireless();
    options.if_addrs = [this]() -> std::optional<std::vector<openwrt::IfAddrEntry>> {
      auto listed = interfaces;
      const int read = ++interface_reads;
      if (on_read) on_read(read);
      if (address_at ? address_at(read) : read >= address_from_read) {
        listed.push_back({"wlan0-1", ip::make_address("10.1.2.3"), std::nullopt, IFF_UP});
      }
      return listed;
    };
    return std::make_shared<OpenWrtWifiManager>(fake.syspath(), options, nullptr);
  }
  void give_wlan0_an_address() {
    interfaces.push_back(
        {"wlan0", ip::make_address("192.168.1.20"), std::nullopt, IFF_UP | IFF_RUNNING});
    interfaces.push_back({"wlan0", std::nullopt, kMac, IFF_UP | IFF_RUNNING});
  }
  std::vector<nlohmann::json> ifaces() const { return fake.committed("wifi-iface"); }
  std::size_t ubus_calls() const { return fake.calls("ubus").size(); }
  std::size_t uci_calls(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& call : fake.calls("ubus"))
      if (call.size() > 2 && call[1] == "uci" && call[2] == method) ++n;
    return n;
  }
  // The station settings the fake's committed configuration holds now.
  StationSettings committed_settings() {
    auto ifaces = run(radio_ifaces(fake.tools(), fake.syspath()));
    auto radio = run(find_radio(fake.tools(), fake.syspath()));
    return StationSettings{ifaces.value(), radio.value()};
  }
  fs::path staged() const { return fake.state() / "uci-staged/wireless.json"; }

  FakeTools fake;
  WifiManagerOptions options;
  // Where the tests that keep a put-back record keep it (its directory is made).
  const fs::path record = fake.root() / "etc/dalk/wifi_put_back.json";
  std::vector<openwrt::IfAddrEntry> interfaces;
  std::atomic<int> interface_reads{0};
  // From this read on, the interface list shows "wlan0-1" with an address
  // (the first read is a join's own, as it asks for its settings)...
  int address_from_read = std::numeric_limits<int>::max();
  // ...or at the reads this says.
  std::function<bool(int)> address_at;
  // Called at each read of the interface list, before it is made.
  std::function<void(int)> on_read;
  // What netifd tells of the station's interface; nothing: no such interface.
  void station_interface(const std::string& status) { fake.reply("network.interface.wifi_sta.status", status); }
  // What netifd tells that radio0 runs: these interfaces, up or pending.
  struct Run {
    std::string mode, ssid, encryption, key, network;
  };
  void radio_runs(const std::vector<Run>& ifaces, bool pending = false) {
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& iface : ifaces) {
      nlohmann::json config = {{"mode", iface.mode}, {"ssid", iface.ssid}, {"encryption", iface.encryption},
                               {"network", nlohmann::json::array({iface.network})}};
      if (!iface.key.empty()) config["key"] = iface.key;
      listed.push_back({{"section", "s"}, {"ifname", "wlan0"}, {"config", config}});
    }
    nlohmann::json radio = {{"up", !pending}, {"pending", pending}, {"autostart", true}, {"disabled", false},
                            {"config", nlohmann::json::object()}, {"interfaces", listed}};
    fake.reply("network.wireless.status", nlohmann::json{{"radio0", radio}}.dump());
  }
  void radio_runs_station(const std::string& ssid, const std::string& key) {
    radio_runs({{"sta", ssid, key.empty() ? "none" : "psk2", key, "wifi_sta"}});
  }
};

TEST_F(NetWifiManager, StationOnARadioWithoutInterfaces) {
  fake.write_wireless(wireless_config(""));
  auto wifi = manager();
  ASSERT_TRUE(
      run(wifi->configure_iface(WifiMode::Station, "Home", std::nullopt, WifiEncryption::Wpa2_3)));
  auto written = ifaces();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0], nlohmann::json::parse(
                            R"({"device":"radio0","network":"wifi_sta","mode":"sta","ssid":"Home",
                                                  "encryption":"sae-mixed","key":"","disabled":"0"})"));
}

TEST_F(NetWifiManager, StationReusesItsSectionAndDisablesTheRest) {
  fake.write_wireless(wireless_config(kApAndStation));
  auto wifi = manager();
  ASSERT_TRUE(run(wifi->configure_iface(WifiMode::Station, "B", std::string("new"),
                                        WifiEncryption::WepShared)));
  auto written = ifaces();
  ASSERT_EQ(written.size(), 3u);
  EXPECT_EQ(written[0]["disabled"], "1");  // the access point
  EXPECT_EQ(written[1][".name"], "sta");
  EXPECT_EQ(written[1]["disabled"], "0");
  EXPECT_EQ(written[1]["key"], "new");
  EXPECT_EQ(written[1]["encryption"], "wep+shared");
  EXPECT_FALSE(written[2].contains("disabled"));  // another radio's
}

TEST_F(NetWifiManager, SameSsidInAnotherModeGetsANewSection) {
  fake.write_wireless(wireless_config(kApAndStation));
  auto wifi = manager();
  ASSERT_TRUE(
      run(wifi->configure_iface(WifiMode::Station, "A", std::string("pw"), WifiEncryption::Wpa2)));
  auto written = ifaces();
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[0]["disabled"], "1");
  EXPECT_EQ(written[3]["ssid"], "A");
  EXPECT_EQ(written[3]["mode"], "sta");
  EXPECT_EQ(written[3]["disabled"], "0");
}

TEST_F(NetWifiManager, UnknownRadioWritesNothing) {
  fake.write_wireless(wireless_config(kApAndStation, "platform/other"));
  auto wifi = manager();
  for (bool enable : {true, false}) {
    auto radio = run(wifi->set_radio_enabled(enable));
    ASSERT_FALSE(radio);
    EXPECT_EQ(radio.error().display(), "Specified radio not found");
  }
  auto configured =
      run(wifi->configure_iface(WifiMode::Ap, "X", std::nullopt, WifiEncryption::None));
  EXPECT_EQ(configured.error().display(), "Specified radio not found");
  for (const auto& call : fake.calls("ubus")) EXPECT_NE(call.at(2), "set");
}

TEST_F(NetWifiManager, RadioSwitch) {
  fake.write_wireless(wireless_config(""));
  auto wifi = manager();
  ASSERT_TRUE(run(wifi->set_radio_enabled(true)));
  EXPECT_EQ(fake.committed("wifi-device")[0]["disabled"], "0");
  ASSERT_TRUE(run(wifi->set_radio_enabled(false)));
  EXPECT_EQ(fake.committed("wifi-device")[0]["disabled"], "1");
}

TEST_F(NetWifiManager, SetupAccessPointFromAFreshConfiguration) {
  fake.write_wireless(wireless_config(kApAndStation));
  auto wifi = manager();
  for (int round = 0; round < 2; ++round) {
    auto built = run(wifi->setup_initial_ap("Orvane Tavlo bff"));
    ASSERT_TRUE(built) << built.error().display();
    auto radio = fake.committed("wifi-device");
    ASSERT_EQ(radio.size(), 1u);
    EXPECT_EQ(radio[0]["channel"], "1");
    EXPECT_EQ(radio[0]["band"], "2g");
    EXPECT_EQ(radio[0]["beacon_int"], "500");
    EXPECT_EQ(radio[0]["htmode"], "NOHT");
    EXPECT_EQ(radio[0]["disabled"], "0");
    std::vector<nlohmann::json> enabled;
    for (const auto& iface : ifaces()) {
      if (iface.value("disabled", "0") == "0") enabled.push_back(iface);
    }
    ASSERT_EQ(enabled.size(), 1u) << "round " << round;
    EXPECT_EQ(enabled[0],
              nlohmann::json::parse(R"({"device":"radio0","network":"wifi_ap","mode":"ap",
        "ssid":"Orvane Tavlo bff","encryption":"none","key":"","disabled":"0"})"));
  }
  EXPECT_EQ(fake.calls("wifi").size(), 2u);  // "config" each time, never "reload"
}

TEST_F(NetWifiManager, RegeneratedConfigurationIsAwaited) {
  options.config_poll = 50ms;
  testing::write_text(fake.state() / "wifi/config_delay_ms", "300");
  auto wifi = manager();
  auto reset = run(wifi->reset_wireless_config());
  ASSERT_TRUE(reset) << reset.error().display();
  EXPECT_GE(std::filesystem::file_size(fake.wireless()), 300u);
}

TEST_F(NetWifiManager, SetupAccessPointFailures) {
  options.config_poll = 10ms;
  options.config_checks = 3;
  testing::write_text(fake.state() / "wifi/config_delay_ms", "60000");
  auto wifi = manager();
  auto never_written = run(wifi->setup_initial_ap("Orvane Tavlo 000"));
  ASSERT_FALSE(never_written);
  EXPECT_EQ(never_written.error().display(),
            "Unexpected error during initial setup. Wi-Fi config is not present");

  std::filesystem::remove(fake.state() / "wifi/config_delay_ms");
  testing::write_text(fake.state() / "wifi/radio_path", "platform/elsewhere");
  auto no_radio = run(wifi->setup_initial_ap("Orvane Tavlo 000"));
  ASSERT_FALSE(no_radio);
  EXPECT_EQ(no_radio.error().display(),
            "Unexpected error during initial setup. Specified radio not found");
}

TEST_F(NetWifiManager, ConnectWaitsForAnAddress) {
  fake.write_wireless(wireless_config(kApAndStation));
  options.address_poll = 100ms;
  auto wifi = manager();
  radio_runs_station("B", "pw");
  // None as the platform shows the settings running; the address shows up
  // at the third check, on an interface named after wlan0.
  address_from_read = 4;
  auto joined =
      run(wifi->connect(device::WifiCredentials{"B", std::string("pw"), WifiEncryption::Wpa2}));
  ASSERT_TRUE(joined) << joined.error().display();
  EXPECT_EQ(interface_reads, 4);
  EXPECT_EQ(fake.calls("wifi"), std::vector<std::vector<std::string>>{{"reload"}});
  EXPECT_EQ(ifaces()[1]["disabled"], "0");
  EXPECT_EQ(fake.committed("wifi-device")[0]["disabled"], "0");
}

TEST_F(NetWifiManager, ConnectGivesUpAndKeepsTheStation) {
  fake.write_wireless(wireless_config(kApAndStation));
  options.address_poll = 5ms;
  options.address_checks = 4;
  auto wifi = manager();
  auto joined =
      run(wifi->connect(device::WifiCredentials{"New", std::nullopt, WifiEncryption::None}));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().display(), "IP cannot be assigned. Failed to setup wifi");
  EXPECT_LE(interface_reads, 8);  // a look as the status is asked, and one at each check
  EXPECT_EQ(ifaces().back()["ssid"], "New");
  EXPECT_EQ(ifaces().back()["disabled"], "0");
}

// The radio follows a commit or a reload only later, and the link from
// before may drop and come back meanwhile: a join counts an address only
// once netifd shows the join's settings running (up, no longer pending),
// and only of a link that came up after a moment known to be before the
// platform applied them: before the join's first write, or its last answer
// that did not show them yet. One that gets none puts the previous
// settings back.
TEST_F(NetWifiManager, AJoinCountsOnlyALinkThatCameUpAfterThePlatformRanItsSettings) {
  struct Case {
    const char* what;
    const char* key;  // for network "B"; "right" is the key in use
    // From this read of the interface list on, netifd shows the committed
    // settings (0: never; 1: from the first look after the reload)...
    int runs_from;
    // ...still pending up to this read.
    int pending_until;
    bool unreadable;  // its wireless status fails
    std::function<bool(int)> address_at;
    // netifd's interface up from this read on (0: for an hour before the join).
    int link_from;
    // Each commit answers this late (ms), and the radio follows it at once.
    int commit_ms;
    bool joins;
  };
  const auto always = [](int) { return true; };
  // Gone from this read, back `after` reads later.
  const auto renewed = [](int from, int after = 3) {
    return [from, after](int read) { return read < from || read >= from + after; };
  };
  const Case cases[] = {
      {"a mistyped key: the old link stays up", "typo", 3, 0, false, always, 0, 0, false},
      {"a mistyped key applied at the first commit: the old link stays up", "typo", 1, 0, false, always, 0, 600,
       false},
      {"gone at the request, back on the old link before the platform follows", "typo", 12, 0, false,
       [](int read) { return read > 2; }, 3, 0, false},
      {"the same settings again: the link in use is theirs", "right", 0, 0, false, always, 0, 0, true},
      {"the old link goes once the settings run, the new one comes", "new", 3, 0, false, renewed(3), 0, 0, true},
      {"the new link came up quickly: netifd has it up only since the settings run", "new", 3, 0, false, always,
       9, 0, true},
      {"the lease came before the first settled answer", "new", 3, 5, false, renewed(3, 3), 6, 0, true},
      {"the platform applied the first commit before the reload: settled at the first answer", "new", 1, 0, false,
       always, 1, 600, true},
      {"the platform is still pending: an absence proves nothing", "new", 3, 1000, false, renewed(3), 0, 0, false},
      {"the wireless status cannot be read", "new", 3, 0, true, renewed(3), 0, 0, false},
  };
  options.address_poll = 75ms;
  options.address_checks = 40;
  options.running_poll = 25ms;
  for (const auto& c : cases) {
    fake.write_wireless(in_use_config("right"));
    const auto before = ifaces();
    fs::remove(fake.state() / "ubus/replies/network.wireless.status.json");
    if (c.unreadable) {
      fake.fail("ubus.network.wireless.status", "1");
    } else {
      fake.release("ubus.network.wireless.status");
    }
    if (c.commit_ms != 0) {
      fake.fail("ubus.uci.commit", fmt::format("delay {}", c.commit_ms));
    } else {
      fake.release("ubus.uci.commit");
    }
    // The station's interface of netifd as the link makes it, its uptime
    // in whole seconds as netifd counts it.
    std::optional<std::chrono::steady_clock::time_point> since;
    if (c.link_from == 0) since = std::chrono::steady_clock::now() - std::chrono::hours(1);
    interface_reads = 0;
    on_read = [&, c](int read) {
      if (c.link_from != 0 && read == c.link_from) since = std::chrono::steady_clock::now();
      if (since) {
        const auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - *since);
        station_interface(fmt::format(R"({{"up": true, "uptime": {}}})", up.count()));
      } else {
        station_interface(R"({"up": false})");
      }
      if (c.runs_from != 0 && read >= c.runs_from) {
        std::vector<Run> running;
        for (const auto& iface : ifaces()) {
          if (iface.value("disabled", "0") == "1") continue;
          running.push_back({iface["mode"], iface["ssid"], iface["encryption"], iface.value("key", ""),
                             iface["network"]});
        }
        radio_runs(running, read <= c.pending_until);
      }
    };
    address_at = c.address_at;
    const auto reloads = fake.calls("wifi").size();
    auto wifi = manager();
    auto joined = run(wifi->connect_or_restore(device::WifiCredentials{"B", std::string(c.key), WifiEncryption::Wpa2}));
    on_read = nullptr;
    EXPECT_EQ(static_cast<bool>(joined), c.joins) << c.what;
    if (!c.joins) {
      EXPECT_EQ(joined.error().display(), "IP cannot be assigned. Failed to setup wifi") << c.what;
      // The new settings, then the old ones.
      EXPECT_EQ(fake.calls("wifi").size(), reloads + 2) << c.what;
      EXPECT_EQ(ifaces(), before) << c.what;
    } else {
      EXPECT_EQ(fake.calls("wifi").size(), reloads + 1) << c.what;
      EXPECT_EQ(ifaces()[1]["key"], c.key) << c.what;
    }
  }
  fake.release("ubus.network.wireless.status");
  fake.release("ubus.uci.commit");
}

// The join's wait is bounded by its checks' time as by their count: a
// status call that hangs is given only the time left and uses it up,
// instead of the tools' limit added to every check. (Without the bound the
// first call alone would outlast the run's guard.)
TEST_F(NetWifiManager, StatusCallsThatHangUseTheJoinsTimeUp) {
  fake.write_wireless(wireless_config(kApAndStation));
  options.tools.limit = std::chrono::minutes(10);
  options.address_poll = 100ms;
  options.address_checks = 10;
  address_from_read = 1;  // an address all along, never shown to be the new link's
  auto wifi = manager();
  fake.fail("ubus.network.wireless.status", "hold");
  auto joined = run(wifi->connect(device::WifiCredentials{"B", std::string("pw"), WifiEncryption::Wpa2}));
  fake.release("ubus.network.wireless.status");
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().display(), "IP cannot be assigned. Failed to setup wifi");
  std::size_t asked = 0;
  for (const auto& call : fake.calls("ubus"))
    if (call.size() > 2 && call[1] == "network.wireless") ++asked;
  EXPECT_EQ(asked, 1u);
}

// A join of a device in use keeps the settings it must put back from before
// its first write until it has ended, whether its settings stay or go back;
// a join that cannot keep them writes nothing.
TEST_F(NetWifiManager, AJoinOfADeviceInUseKeepsWhatItMustPutBackUntilItEnds) {
  options.address_poll = 100ms;
  options.address_checks = 25;
  options.put_back_record = record;
  for (const bool stays : {true, false}) {
    fake.write_wireless(in_use_config("right"));
    const StationSettings before = committed_settings();
    interface_reads = 0;
    address_from_read = stays ? 2 : std::numeric_limits<int>::max();
    radio_runs_station("B", "typo");
    auto wifi = manager();
    fake.fail("ubus.uci.set", "hold");
    const std::size_t sets = uci_calls("set");
    std::optional<StationSettings> kept;
    run([&]() -> boost::asio::awaitable<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto join = [](std::shared_ptr<OpenWrtWifiManager> w) -> boost::asio::awaitable<Status> {
        device::WifiCredentials credentials{"B", std::string("typo"), WifiEncryption::Wpa2};
        co_return co_await w->connect_or_restore(std::move(credentials));
      };
      auto joining = spawn(ex, "join", join(wifi));
      while (uci_calls("set") == sets) co_await sleep_for(10ms);  // its first write waits
      auto loaded = load_station_record(record);
      if (loaded && *loaded) kept = (*loaded)->settings;
      fake.release("ubus.uci.set");
      auto joined = co_await joining.join();
      EXPECT_EQ(static_cast<bool>(joined), stays);
    }());
    EXPECT_EQ(kept, std::optional<StationSettings>(before)) << stays;
    EXPECT_FALSE(fs::exists(record)) << stays;
    EXPECT_EQ(ifaces()[1]["key"], stays ? "typo" : "right");
  }

  // Its directory cannot be made: the join is refused before it writes.
  options.put_back_record = fake.wireless() / "wifi_put_back.json";
  auto wifi = manager();
  const auto calls = fake.calls("ubus").size();
  auto refused =
      run(wifi->connect_or_restore(device::WifiCredentials{"B", std::string("typo"), WifiEncryption::Wpa2}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Failed to keep the WiFi settings to put back");
  const auto all = fake.calls("ubus");
  for (std::size_t i = calls; i < all.size(); ++i) EXPECT_EQ(all[i].at(2), "get");
  EXPECT_EQ(ifaces()[1]["key"], "right");
}

// The next start meets the record of a join that a stop or a power loss
// cut once its new key was committed, netifd running it. The link counts
// when it came up after the moment the record kept: seen without an
// address since, or netifd's interface up only since; after a boot that
// came after the record, any link does.
TEST_F(NetWifiManager, AStartFinishesOrPutsBackTheJoinAStopCut) {
  constexpr int kNoUptime = -1;
  enum Kept { SecondsAgo, EarlierBoot, NotKept };
  struct Case {
    const char* what;
    bool in_use;
    Kept kept;  // the moment the record holds: 5 s ago, of an earlier boot, none (an earlier version's)
    int address_from_read;
    int uptime;  // netifd's station interface, whole seconds
    const char* key_after;
    std::size_t reloads;
  };
  const Case cases[] = {
      {"an address comes: the committed settings stay", true, SecondsAgo, 2, kNoUptime, "typo", 1},
      {"no address: the recorded settings go back", true, SecondsAgo, std::numeric_limits<int>::max(), kNoUptime,
       "right", 2},
      {"the link came while the daemon was down: the committed settings stay", true, SecondsAgo, 1, 2, "typo", 1},
      {"the link is older than the record: the recorded settings go back", true, SecondsAgo, 1, 10, "right", 2},
      {"after a boot that came after the record any link is new", true, EarlierBoot, 1, 10, "typo", 1},
      {"a record without its moment: only a link after the start counts", true, NotKept, 1, 2, "right", 2},
      {"the set-up builds the WiFi anew: the record goes", false, SecondsAgo, 1, kNoUptime, "typo", 0},
  };
  options.address_poll = 100ms;
  options.address_checks = 25;
  // netifd runs the cut change's settings.
  radio_runs_station("B", "typo");
  options.put_back_record = record;
  for (const auto& c : cases) {
    fake.write_wireless(in_use_config("right"));
    const BootMoment now = boot_moment_now().value();
    std::optional<BootMoment> moment;
    if (c.kept == SecondsAgo) moment = BootMoment{now.boot, now.monotonic_ns - 5'000'000'000};
    if (c.kept == EarlierBoot) moment = BootMoment{"an-earlier-boot", now.monotonic_ns + 60'000'000'000};
    ASSERT_TRUE(save_station_record(record, StationRecord{committed_settings(), moment}));
    fake.write_wireless(in_use_config("typo"));
    // A write the cut left staged (the access point switched on).
    nlohmann::json half = nlohmann::json::object();
    half["disabled"] = "0";
    ASSERT_TRUE(run(uci_set_section(fake.tools(), "ap", half)));
    if (c.uptime == kNoUptime) {
      fs::remove(fake.state() / "ubus/replies/network.interface.wifi_sta.status.json");
    } else {
      station_interface(fmt::format(R"({{"up": true, "uptime": {}}})", c.uptime));
    }
    interface_reads = 0;
    address_from_read = c.address_from_read;
    const auto reloads = fake.calls("wifi").size();
    auto wifi = manager();
    run([&]() -> boost::asio::awaitable<void> {
      auto resumed = co_await wifi->resume_cut_join(c.in_use);
      co_await resumed.join();
    }());
    EXPECT_FALSE(fs::exists(record)) << c.what;
    EXPECT_EQ(ifaces()[1]["key"], c.key_after) << c.what;
    EXPECT_EQ(ifaces()[0]["disabled"], "1") << c.what;
    EXPECT_EQ(fake.calls("wifi").size() - reloads, c.reloads) << c.what;
    if (c.in_use) EXPECT_FALSE(fs::exists(staged())) << c.what;
    fs::remove(staged());
  }
  fs::remove(fake.state() / "ubus/replies/network.interface.wifi_sta.status.json");

  // No record: nothing to do.
  auto wifi = manager();
  const auto calls = ubus_calls();
  run([&]() -> boost::asio::awaitable<void> {
    auto resumed = co_await wifi->resume_cut_join(true);
    co_await resumed.join();
  }());
  EXPECT_EQ(ubus_calls(), calls);
}

// A record torn or foreign is set aside as ".bad" and the settings in use
// stay untouched.
TEST_F(NetWifiManager, ARecordThatCannotBeReadIsSetAside) {
  fake.write_wireless(in_use_config("typo"));
  options.put_back_record = record;
  const std::string torn = station_record_text(StationRecord{committed_settings(), std::nullopt}).substr(0, 40);
  testing::write_text(record, torn);
  auto wifi = manager();
  const auto calls = ubus_calls();
  run([&]() -> boost::asio::awaitable<void> {
    auto resumed = co_await wifi->resume_cut_join(true);
    co_await resumed.join();
  }());
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(testing::read_text(record.string() + ".bad"), torn);
  EXPECT_EQ(ubus_calls(), calls);
  EXPECT_EQ(ifaces()[1]["key"], "typo");
}

TEST_F(NetWifiManager, AdapterLookup) {
  auto wifi = manager();
  EXPECT_EQ(run(wifi->netdev()).value(), "wlan0");

  std::filesystem::remove(std::filesystem::path(fake.syspath()) / "net/wlan0");
  EXPECT_EQ(run(wifi->netdev()).error().display(),
            "No wifi device in specified syspath: " + fake.syspath());
  // Without an adapter nothing is written.
  auto joined =
      run(wifi->connect(device::WifiCredentials{"B", std::nullopt, WifiEncryption::None}));
  EXPECT_FALSE(joined);
  EXPECT_TRUE(fake.calls("ubus").empty());

  std::filesystem::remove(std::filesystem::path(fake.syspath()) / "net");
  auto unplugged = run(wifi->netdev());
  ASSERT_FALSE(unplugged);
  EXPECT_NE(unplugged.error().display().find("No such file or directory"), std::string::npos);
}

TEST_F(NetWifiManager, StatusesAreCachedOnlyWhenFetched) {
  fake.write_wireless(wireless_config(kApAndStation, "platform/elsewhere"));
  options.cache_ttl = std::chrono::minutes(10);
  auto wifi = manager();
  auto missing = run(wifi->wifi_statuses());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Specified radio not found");

  fake.write_wireless(wireless_config(kApAndStation));
  auto statuses = run(wifi->wifi_statuses());  // the failure was not cached
  ASSERT_TRUE(statuses) << statuses.error().display();
  ASSERT_EQ(statuses->size(), 2u);
  EXPECT_TRUE((*statuses)[0].enabled);
  EXPECT_EQ((*statuses)[1].configuration->ssid, "B");
  EXPECT_FALSE((*statuses)[0].sta_link_state);  // no link without netlink

  const auto calls = ubus_calls();
  EXPECT_EQ(run(wifi->wifi_statuses()).value(), *statuses);
  EXPECT_EQ(ubus_calls(), calls);
}

TEST_F(NetWifiManager, StaleStatusesAreFetchedAgain) {
  fake.write_wireless(wireless_config(kApAndStation));
  options.cache_ttl = std::chrono::milliseconds(0);
  auto wifi = manager();
  ASSERT_TRUE(run(wifi->wifi_statuses()));
  const auto calls = ubus_calls();
  ASSERT_TRUE(run(wifi->wifi_statuses()));
  EXPECT_GT(ubus_calls(), calls);
}

// The SSIDs of the enabled networks, joined by ",".
std::string enabled_ssids(const Result<std::vector<device::WifiStatus>>& statuses) {
  if (!statuses) return "error: " + statuses.error().display();
  std::string out;
  for (const auto& status : *statuses) {
    if (status.enabled && status.configuration) out += (out.empty() ? "" : ",") + status.configuration->ssid;
  }
  return out;
}

TEST_F(NetWifiManager, AWriteDropsTheCachedStatuses) {
  fake.write_wireless(wireless_config(kApAndStation));
  options.cache_ttl = std::chrono::minutes(10);
  options.address_poll = 100ms;
  address_from_read = 2;  // none as the platform shows the settings running
  radio_runs_station("B", "pw");
  auto wifi = manager();
  EXPECT_EQ(enabled_ssids(run(wifi->wifi_statuses())), "A");
  ASSERT_TRUE(run(wifi->connect(device::WifiCredentials{"B", std::string("pw"), WifiEncryption::Wpa2})));
  EXPECT_EQ(enabled_ssids(run(wifi->wifi_statuses())), "B");
}

TEST_F(NetWifiManager, StatusesReadDuringAWriteSeeNoHalfWrittenConfiguration) {
  fake.write_wireless(wireless_config(kApAndStation));
  options.cache_ttl = 0ms;
  options.address_poll = 100ms;
  address_from_read = 2;  // none as the platform shows the settings running
  radio_runs_station("B", "pw");
  auto wifi = manager();
  std::vector<std::string> seen;
  run([&]() -> boost::asio::awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto join = [](std::shared_ptr<OpenWrtWifiManager> w, std::shared_ptr<std::atomic<bool>> flag)
        -> boost::asio::awaitable<Status> {
      device::WifiCredentials credentials{"B", std::string("pw"), WifiEncryption::Wpa2};
      auto joined = co_await w->connect(std::move(credentials));
      flag->store(true);
      co_return joined;
    };
    auto joining = spawn(ex, "connect", join(wifi, done));
    while (!done->load()) {
      auto statuses = co_await wifi->wifi_statuses();
      seen.push_back(enabled_ssids(statuses));
    }
    auto joined = co_await joining.join();
    EXPECT_TRUE(joined);
    auto after = co_await wifi->wifi_statuses();
    seen.push_back(enabled_ssids(after));
  }());
  ASSERT_FALSE(seen.empty());
  for (const auto& ssids : seen) EXPECT_TRUE(ssids == "A" || ssids == "B") << ssids;
  EXPECT_EQ(seen.back(), "B");
}

TEST_F(NetWifiManager, LinkStateOfTheFirstEnabledNetwork) {
  fake.write_wireless(wireless_config(kApAndStation));
  auto wifi = manager();
  auto no_interface = run(wifi->link_state());
  ASSERT_FALSE(no_interface);
  EXPECT_EQ(no_interface.error().display(),
            "Wrong password or other error: No Wi-Fi interface found");

  give_wlan0_an_address();
  auto active = run(wifi->link_state());
  ASSERT_TRUE(active) << active.error().display();
  EXPECT_EQ(active->status.configuration->ssid, "A");
  EXPECT_EQ(active->mac, kMac);
  EXPECT_EQ(active->ip, ip::make_address("192.168.1.20"));

  fake.write_wireless(
      wireless_config("config wifi-iface 'off'\n\toption device 'radio0'\n\toption network "
                      "'n'\n\toption mode 'sta'\n"
                      "\toption ssid 'Z'\n\toption encryption 'none'\n\toption disabled '1'\n"));
  options.cache_ttl = std::chrono::milliseconds(0);
  auto none_enabled = run(manager()->link_state());
  ASSERT_FALSE(none_enabled);
  EXPECT_EQ(none_enabled.error().display(),
            "No enabled WiFi interface found. Please check your configuration.");
}

TEST_F(NetWifiManager, ScanThroughIwinfoIsCached) {
  fake.reply("iwinfo.scan", R"({"results": [
      {"ssid": "Home", "mode": "Master", "signal": -40, "encryption": {"enabled": true, "wpa": [2]}},
      {"ssid": "Cafe", "mode": "Master", "signal": -70, "encryption": {"enabled": false}}]})");
  fake.fail("ifconfig", "1");  // the interface cannot be put up: only a warning
  options.cache_ttl = std::chrono::minutes(10);
  auto wifi = manager();
  auto found = run(wifi->cached_scan());
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].ssid, "Home");
  auto scans = fake.calls("ubus");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0],
            (std::vector<std::string>{"call", "iwinfo", "scan", "{\"device\":\"wlan0\"}"}));

  EXPECT_EQ(run(wifi->cached_scan()).value(), *found);
  EXPECT_EQ(fake.calls("ubus").size(), 1u);
}

}  // namespace
}  // namespace dalk::net
