/*
 * Runs an OpenWrtManager against a scripted Wi-Fi backend and a fake platform directory, and
 * checks how it names the set-up access point, picks an address, frames scans with events, joins
 * networks and reports failures. A test scripts the backend's next results or the interface list,
 * runs one coroutine to its end, then looks at the answer, the queued events and the calls the
 * fakes recorded. The script and the list may change between calls on the same manager, so many
 * tests walk through several situations in order, and later steps rely on what earlier ones left
 * behind.
 */
#include <dalk/openwrt/openwrt_manager.hpp>

#include "fake_platform.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <filesystem>
#include <fstream>
#include <tuple>

namespace dalk::openwrt {
namespace {

using device::PlatformEvent;
using device::SetupApError;
using testing::FakePlatform;
using testing::RuntimeFixture;
using testing::ScriptedWifi;
namespace ip = boost::asio::ip;

// One interface shows up as separate entries for its link-layer and its IP addresses, so a test
// can leave out either kind.
IfAddrEntry mac_entry(const std::string& name, std::array<std::uint8_t, 6> bytes) {
  return IfAddrEntry{name, std::nullopt, device::MacAddr{bytes}, 0};
}
IfAddrEntry ip_entry(const std::string& name, const std::string& address) {
  return IfAddrEntry{name, ip::make_address(address), std::nullopt, 0};
}

class WifiTest : public ::testing::Test, public RuntimeFixture {
 protected:
  // Built on the first call and kept for the rest of the test, so event subscriptions made through
  // it stay valid across calls.
  OpenWrtManager& manager() {
    if (!manager_) {
      OpenWrtOptions options;
      options.paths = fake.paths();
      // Reads the fixture's member at each call instead of copying it now; a list replaced in the
      // middle of a test reaches the manager already built.
      options.if_addrs = [this] { return if_addrs; };
      manager_ = std::make_unique<OpenWrtManager>(time::Timezone(), wifi, "Orvane Tavlo", options);
    }
    return *manager_;
  }
  FakePlatform fake;
  std::shared_ptr<ScriptedWifi> wifi = std::make_shared<ScriptedWifi>();
  // An empty vector is a list without entries, while nullopt stands for having no list at all.
  std::optional<std::vector<IfAddrEntry>> if_addrs = std::vector<IfAddrEntry>{};

 private:
  // Declared last so that it is destroyed first: the manager's options refer to the fixture
  // through `this`, and the members above must outlive it.
  std::unique_ptr<OpenWrtManager> manager_;
};

TEST_F(WifiTest, SetupApNameEndsWithTheMacAddressTail) {
  // The entry is accepted although its interface name is in upper case.
  if_addrs = {{ip_entry("lo", "127.0.0.1"), mac_entry("WLAN0", {0x00, 0x1e, 0xc0, 0xa4, 0x5b, 0x7f})}};
  EXPECT_EQ(manager().mac_address(), "00:1e:c0:a4:5b:7f");
  EXPECT_EQ(manager().wifi_mac_address_text(), "00:1e:c0:a4:5b:7f");
  // The suffix is the last three hex digits without the colon: 5b:7f gives b7f.
  EXPECT_EQ(manager().setup_ap_ssid(), "Orvane Tavlo b7f");

  if_addrs = {{ip_entry("wlan0", "192.168.4.1")}};  // no link-layer address
  EXPECT_EQ(manager().mac_address(), std::nullopt);
  // Without an address the suffix falls back to 000, so the name keeps its length and asking for
  // it does not fail.
  EXPECT_EQ(manager().setup_ap_ssid(), "Orvane Tavlo 000");
  if_addrs = std::nullopt;
  EXPECT_EQ(manager().setup_ap_ssid(), "Orvane Tavlo 000");

  // An adapter whose interface the list lacks still has its address in the
  // kernel's record of it; a record that is no address counts as none.
  const auto record = fake.root() / "class-net" / "wlan0";
  std::filesystem::create_directories(record);
  // The list is still nullopt here, so the record alone decides. The first text is valid despite
  // its line end and yields 2a5 from 92:a5; the others have five octets, a non-hex octet and the
  // wrong separator.
  for (const auto& [text, mac, ssid] : std::vector<std::tuple<std::string, std::optional<std::string>, std::string>>{
           {"00:e0:4c:81:92:a5\n", "00:e0:4c:81:92:a5", "Orvane Tavlo 2a5"},
           {"00:e0:4c:81:92\n", std::nullopt, "Orvane Tavlo 000"},
           {"00:e0:4c:81:92:zz\n", std::nullopt, "Orvane Tavlo 000"},
           {"00-e0-4c-81-92-a5\n", std::nullopt, "Orvane Tavlo 000"},
       }) {
    // The temporary stream truncates the file and closes at the end of the statement, so the
    // manager reads the complete new text.
    std::ofstream(record / "address") << text;
    EXPECT_EQ(manager().mac_address(), mac) << text;
    EXPECT_EQ(manager().setup_ap_ssid(), ssid) << text;
  }
  // The interface list's address comes first.
  if_addrs = {{mac_entry("wlan0", {0x00, 0x1e, 0xc0, 0xa4, 0x5b, 0x7f})}};
  EXPECT_EQ(manager().setup_ap_ssid(), "Orvane Tavlo b7f");
}

TEST_F(WifiTest, AddressComesFromWlan0ThenTheAdapterThenTheDefaultInterface) {
  auto& m = manager();
  // wlan0 carries both families, and its IPv4 address wins although the IPv6 one is listed first.
  if_addrs = {{ip_entry("lo", "127.0.0.1"), ip_entry("wlan0", "fe80::2"), ip_entry("wlan0", "192.168.1.20"),
               ip_entry("wlx01", "10.0.0.7")}};
  wifi->netdev_result = std::string("wlx01");
  EXPECT_EQ(run(m.wifi_interface_info()), ip::make_address("192.168.1.20"));
  EXPECT_EQ(run(m.portal_address()), "192.168.1.20");

  // With only an IPv6 address on wlan0, the IPv4 address of the interface the adapter names is
  // taken instead.
  if_addrs = {{ip_entry("lo", "127.0.0.1"), ip_entry("wlan0", "fe80::2"), ip_entry("wlx01", "10.0.0.7")}};
  EXPECT_EQ(run(m.wifi_interface_info()), ip::make_address("10.0.0.7"));

  // A failed adapter lookup is not passed on as an error; the search moves to its last step.
  wifi->netdev_result = fail("No wifi device in specified syspath: /sys/devices/fake-adapter");
  EXPECT_EQ(run(m.wifi_interface_info()), ip::make_address("fe80::2"));  // first non-loopback, IPv6 too

  if_addrs = {{ip_entry("lo", "127.0.0.1"), ip_entry("lo", "::1")}};
  EXPECT_EQ(run(m.wifi_interface_info()), std::nullopt);
  EXPECT_EQ(run(m.portal_address()), std::nullopt);
}

TEST_F(WifiTest, EveryScanIsFramedByStartAndEndEvents) {
  auto& m = manager();
  auto early = m.subscribe_events();
  wifi->scan_result = std::vector<device::WifiScanResult>{{"Home", -40, device::WifiEncryption::Wpa2}};
  EXPECT_EQ(run(m.scan_wifi())->size(), 1u);
  // Subscribed after the first scan ended, so it must see nothing of that scan, only the second
  // one.
  auto late = m.subscribe_events();
  EXPECT_EQ(early.try_recv().value().value(), PlatformEvent::WifiScanStarted);
  EXPECT_EQ(early.try_recv().value().value(), PlatformEvent::WifiScanEnded);
  EXPECT_FALSE(early.try_recv());
  EXPECT_FALSE(late.try_recv());

  // A failing scan still sends its end event, so a listener that saw the start is not left
  // waiting.
  wifi->scan_result = fail("Command ubus returned error 4");
  EXPECT_EQ(run(m.scan_wifi()).error().display(), "Command ubus returned error 4");
  EXPECT_EQ(late.try_recv().value().value(), PlatformEvent::WifiScanStarted);
  EXPECT_EQ(late.try_recv().value().value(), PlatformEvent::WifiScanEnded);
}

TEST_F(WifiTest, AbandonedScanStillEnds) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto& m = manager();
  auto events = m.subscribe_events();
  wifi->hang_scan = true;
  auto race = [&]() -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer soon(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(20));
    // The hanging scan never finishes by itself, so the timer wins and the operator cancels the
    // scan. It returns only once the cancelled side has finished too, which is why the end event
    // is already queued when the test looks.
    auto winner = co_await (m.scan_wifi() || soon.async_wait(boost::asio::use_awaitable));
    co_return winner.index() == 1;
  };
  EXPECT_TRUE(run(race()));
  EXPECT_EQ(events.try_recv().value().value(), PlatformEvent::WifiScanStarted);
  EXPECT_EQ(events.try_recv().value().value(), PlatformEvent::WifiScanEnded);
}

TEST_F(WifiTest, JoiningDuringSetupTurnsThePortalOffAndAdvancesTheStage) {
  fake.set_flag("factory_default");
  fake.set_flag("setup_pending");
  fake.set_flag("captive_portal");
  auto& m = manager();
  device::WifiCredentials credentials{"Home", std::string("secret"), device::WifiEncryption::Wpa2};
  ASSERT_TRUE(run(m.connect_wifi_for_setup(credentials)));
  EXPECT_EQ(wifi->connected, std::vector<std::string>{"Home"});
  EXPECT_TRUE(wifi->connected_or_restored.empty());  // the set-up recovers by its access point
  EXPECT_FALSE(fake.has_flag("captive_portal"));
  EXPECT_EQ(fake.calls_of("init.d/dnsmasq"), (std::vector<std::vector<std::string>>{{"restart"}}));
  EXPECT_FALSE(fake.has_flag("factory_default"));
  // Only one step is taken: with the other flag still set, the device is not yet out of its
  // set-up.
  EXPECT_TRUE(fake.has_flag("setup_pending"));
}

TEST_F(WifiTest, JoiningInUseKeepsThePreviousSettingsOnFailure) {
  auto& m = manager();
  wifi->connect_result = fail("IP cannot be assigned. Failed to setup wifi");
  auto joined = run(m.connect_wifi("Home", std::string("typo"), device::WifiEncryption::Wpa2));
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().display(), "Wrong password or other error: IP cannot be assigned. Failed to setup wifi");
  // A join in normal use goes through the backend's other call, the one that restores the old
  // settings; connect_result scripts the answer of both.
  EXPECT_EQ(wifi->connected_or_restored, std::vector<std::string>{"Home"});
  EXPECT_TRUE(wifi->connected.empty());
}

// The set-up join has three steps: connect, turn the portal off, remove the factory default flag.
// Each block repairs the failure before it so that the next step is reached.
TEST_F(WifiTest, SetupJoinFailuresSayWhichStepFailed) {
  fake.set_flag("factory_default");
  fake.set_flag("captive_portal");
  auto& m = manager();
  device::WifiCredentials credentials{"Home", std::nullopt, device::WifiEncryption::None};

  wifi->connect_result = fail("IP cannot be assigned. Failed to setup wifi");
  auto wrong = run(m.connect_wifi_for_setup(credentials));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), SetupApError::Kind::WifiConnectionFailed);
  EXPECT_EQ(wrong.error().display(),
            "Connection to wifi was not successful. Wrong password or other error: IP cannot be assigned. Failed to "
            "setup wifi");
  // After a failed join the portal stays on, so the user can try again through it.
  EXPECT_TRUE(fake.has_flag("captive_portal"));

  wifi->connect_result = {};
  fake.set_outcome("init.d.dnsmasq.restart", "1", "dnsmasq: failed\n");
  auto portal = run(m.connect_wifi_for_setup(credentials));
  ASSERT_FALSE(portal);
  EXPECT_EQ(portal.error().kind(), SetupApError::Kind::Unexpected);
  EXPECT_EQ(portal.error().display(),
            "Unexpected error during initial setup. Failed to disable captive portal: Sys error: System command call "
            "failed: dnsmasq: failed\n");
  // The flag goes last, so a failure before it leaves the device in the factory default stage and
  // the set-up can be repeated.
  EXPECT_TRUE(fake.has_flag("factory_default"));

  // Removing the scripted exit status lets the restart succeed again.
  std::filesystem::remove(fake.state() / "exit" / "init.d.dnsmasq.restart");
  fake.set_outcome("unset_factory_default", "1", "ro\n");
  auto stage = run(m.connect_wifi_for_setup(credentials));
  ASSERT_FALSE(stage);
  EXPECT_EQ(stage.error().display(),
            "Unexpected error during initial setup. Failed to remove factory default flag, error: Sys error: System "
            "command call failed: ro\n");
}

TEST_F(WifiTest, SetupAccessPointOnlyInTheFactoryDefaultStage) {
  if_addrs = {{mac_entry("wlan0", {0, 0, 0, 0, 0x0a, 0xbc})}};
  auto& m = manager();
  // Outside the factory default stage the start-up call succeeds without doing anything, while an
  // explicit revert is refused.
  EXPECT_TRUE(run(m.init_setup_ap()));
  auto refused = run(m.revert_to_setup_ap());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Initial setup is not supported");
  EXPECT_TRUE(wifi->setup_aps.empty());

  fake.set_flag("factory_default");
  EXPECT_TRUE(run(m.init_setup_ap()));
  EXPECT_TRUE(run(m.revert_to_setup_ap()));
  EXPECT_EQ(wifi->setup_aps, (std::vector<std::string>{"Orvane Tavlo abc", "Orvane Tavlo abc"}));

  // The manager wraps the backend's error in its own kind and puts its prefix before the full
  // inner text.
  wifi->setup_ap_result = tl::unexpected(SetupApError::unexpected("radio 2g missing"));
  auto failed = run(m.init_setup_ap());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), device::ManagerError::Kind::InitialSetupWifiAp);
  EXPECT_EQ(failed.error().display(),
            "Cannot configure WiFi AP for initial setup: Unexpected error during initial setup. radio 2g missing");
}

TEST_F(WifiTest, NetworkListKeepsNamedNetworksAndLinkStatePassesThrough) {
  auto& m = manager();
  device::WifiStatus home{true, device::WifiConfiguration{device::WifiMode::Station, "Home",
                                                          device::WifiEncryption::Wpa2},
                          device::WifiLinkState{"Home", -51}};
  device::WifiStatus unnamed{true, device::WifiConfiguration{device::WifiMode::Station, "", device::WifiEncryption::None},
                             std::nullopt};
  device::WifiStatus bare{false, std::nullopt, std::nullopt};
  // The unnamed network has an empty SSID and the bare one no configuration; both are dropped,
  // wherever they stand in the list.
  wifi->statuses = std::vector<device::WifiStatus>{unnamed, home, bare};
  EXPECT_EQ(run(m.wifi_network()), std::vector<device::WifiStatus>{home});
  wifi->statuses = fail("Specified radio not found");
  EXPECT_EQ(run(m.wifi_network()).error().display(), "Specified radio not found");

  // The prefix is already part of the scripted text, so its single appearance below shows that the
  // manager adds none.
  wifi->link = fail(device::ManagerError::wifi_error("No Wi-Fi interface found").display());
  EXPECT_EQ(run(m.wifi_link_state()).error().display(), "Wrong password or other error: No Wi-Fi interface found");
}

}  // namespace
}  // namespace dalk::openwrt
