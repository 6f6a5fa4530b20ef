#include <gtest/gtest.h>
#include <net/if.h>

#include <dalk/net/uci_wireless.hpp>
#include <dalk/net/wifi_model.hpp>

namespace dalk::net {
namespace {

using device::WifiEncryption;
using device::WifiMode;
namespace ip = boost::asio::ip;

TEST(NetWifiModel, EncryptionTextsAreExact) {
  for (int i = 0; i < 8; ++i) {
    const auto kind = static_cast<WifiEncryption>(i);
    EXPECT_EQ(encryption_from_text(uci_text(kind)), kind);
  }
  EXPECT_EQ(uci_text(WifiEncryption::Wpa2_3), "sae-mixed");
  EXPECT_EQ(uci_text(WifiEncryption::WepShared), "wep+shared");
  for (const char* text : {"PSK2", "psk2+ccmp", ""})
    EXPECT_FALSE(encryption_from_text(text)) << text;
}

TEST(NetWifiModel, StatusFromInterfaceSection) {
  struct Case {
    const char* mode;
    const char* encryption;
    std::optional<std::string> disabled;
    WifiMode want_mode;
    WifiEncryption want_encryption;
    bool want_enabled;
  };
  const Case cases[] = {
      {"ap", "psk2", std::nullopt, WifiMode::Ap, WifiEncryption::Wpa2, true},
      {"sta", "sae-mixed", "0", WifiMode::Station, WifiEncryption::Wpa2_3, true},
      {"mesh", "PSK2", "1", WifiMode::Station, WifiEncryption::None, false},
      {"sta", "psk2", "true", WifiMode::Station, WifiEncryption::Wpa2, false},
      {"sta", "psk2", "off", WifiMode::Station, WifiEncryption::Wpa2, true},
      // No boolean: the switch's default, on.
      {"", "none", "", WifiMode::Station, WifiEncryption::None, true},
  };
  for (const auto& c : cases) {
    UciWirelessIface iface{"s", "radio0", "n", c.mode, "Net", c.encryption, "pw", c.disabled};
    auto status = status_from_iface(iface);
    EXPECT_EQ(status.configuration->mode, c.want_mode) << c.mode;
    EXPECT_EQ(status.configuration->encryption_type, c.want_encryption) << c.encryption;
    EXPECT_EQ(status.enabled, c.want_enabled) << c.disabled.value_or("(absent)");
    EXPECT_EQ(status.configuration->ssid, "Net");
    EXPECT_FALSE(status.sta_link_state);
  }
}

TEST(NetWifiModel, LinkGoesToEveryStatusOfItsSsid) {
  std::vector<UciWirelessIface> ifaces = {
      {"a", "r", "n", "sta", "A", "psk2", {}, {}},
      {"b", "r", "n", "sta", "B", "psk2", {}, {}},
      {"a2", "r", "n", "ap", "A", "none", {}, {}},
  };
  auto statuses = to_wifi_statuses(ifaces, device::WifiLinkState{"A", -60});
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0].sta_link_state->signal_level, -60);
  EXPECT_FALSE(statuses[1].sta_link_state);
  EXPECT_TRUE(statuses[2].sta_link_state);
  for (const auto& status : to_wifi_statuses(ifaces, std::nullopt))
    EXPECT_FALSE(status.sta_link_state);
}

TEST(NetWifiModel, InterfaceLookups) {
  const device::MacAddr mac{{0, 1, 2, 160, 171, 255}};
  std::vector<openwrt::NetInterface> interfaces = {
      {"lo", std::nullopt, {ip::make_address("127.0.0.1")}, IFF_UP | IFF_RUNNING | IFF_LOOPBACK},
      {"eth0", mac, {ip::make_address("fe80::1")}, IFF_UP | IFF_RUNNING},
      {"wlan0-1", mac, {ip::make_address("192.168.1.5")}, IFF_UP},
      {"wlan0",
       mac,
       {ip::make_address("fe80::2"), ip::make_address("10.0.0.7")},
       IFF_UP | IFF_RUNNING},
  };
  EXPECT_EQ(find_interface_containing(interfaces, "wlan0")->name, "wlan0-1");
  EXPECT_EQ(find_interface_containing(interfaces, "")->name, "lo");
  EXPECT_FALSE(find_interface_containing(interfaces, "WLAN"));
  auto active = find_active_interface(interfaces);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->name, "wlan0");
  EXPECT_EQ(mac.fmt(), "00:01:02:a0:ab:ff");
}

}  // namespace
}  // namespace dalk::net
