#include <gtest/gtest.h>

#include <dalk/net/wifi_scan.hpp>

namespace dalk::net {
namespace {

using device::WifiEncryption;
using device::WifiScanResult;

WifiScanEncryptionJson enc(bool enabled, std::vector<std::string> wep,
                           std::vector<std::int32_t> wpa) {
  return WifiScanEncryptionJson{enabled, std::move(wep), std::move(wpa)};
}

TEST(NetWifiScan, MapsEncryption) {
  struct Case {
    WifiScanEncryptionJson encryption;
    std::optional<WifiEncryption> want;
  };
  const Case cases[] = {
      {enc(false, {}, {2}), WifiEncryption::None},
      {enc(true, {"open", "shared"}, {2}), WifiEncryption::Wep},
      {enc(true, {"shared"}, {}), WifiEncryption::WepShared},
      {enc(true, {}, {1}), WifiEncryption::Wpa},
      {enc(true, {}, {2}), WifiEncryption::Wpa2},
      {enc(true, {}, {3}), WifiEncryption::Wpa3},
      {enc(true, {}, {2, 1}), WifiEncryption::Wpa1_2},
      {enc(true, {}, {3, 2}), WifiEncryption::Wpa2_3},
      {enc(true, {}, {1, 2, 3}), WifiEncryption::Wpa3},
      {enc(true, {}, {2, 2}), std::nullopt},
      {enc(true, {}, {4}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto mapped = map_scan_encryption(c.encryption);
    if (c.want) {
      EXPECT_EQ(mapped.value(), *c.want) << debug_text(c.encryption);
    } else {
      ASSERT_FALSE(mapped);
      EXPECT_EQ(mapped.error().display(),
                "WPA encryption not recognized: " + debug_text(c.encryption));
    }
  }
  EXPECT_EQ(
      map_scan_encryption(enc(true, {}, {})).error().display(),
      "Encryption not recognized: WifiScanEncryptionJson { enabled: true, wep: [], wpa: [] }");
  EXPECT_EQ(map_scan_encryption(enc(true, {"psk"}, {})).error().display(),
            "WEP encryption not recognized: WifiScanEncryptionJson { enabled: true, wep: "
            "[\"psk\"], wpa: [] }");
}

TEST(NetWifiScan, OrdersDeduplicatesAndFilters) {
  auto entries = read_scan_reply(R"({"results": [
    {"ssid": "A", "mode": "Master", "signal": -70, "encryption": {"enabled": true, "wpa": [2]}},
    {"ssid": "A", "mode": "Master", "signal": -50, "encryption": {"enabled": true, "wpa": [2]}},
    {"ssid": "A", "mode": "Master", "signal": -80, "encryption": {"enabled": true, "wpa": [1, 2]}},
    {"ssid": "B", "mode": "Master", "signal": -50, "encryption": {"enabled": false}},
    {"ssid": "C", "mode": "Master", "signal": -90, "encryption": {"enabled": true, "wpa": [3]}},
    {"ssid": "D", "mode": "Master", "signal": -90, "encryption": {"enabled": true, "wpa": [2, 3]}},
    {"mode": "Master", "signal": -20},
    {"ssid": "E", "mode": "Ad-Hoc", "signal": -10, "encryption": {"enabled": true}},
    {"ssid": "F", "mode": "Master", "signal": -30, "encryption": {"enabled": true, "wpa": [9]}},
    {"ssid": "G", "mode": "Master"}
  ]})");
  ASSERT_TRUE(entries) << entries.error().display();
  const std::vector<WifiScanResult> want = {
      {"G", 0, WifiEncryption::None},     {"A", -50, WifiEncryption::Wpa2},
      {"B", -50, WifiEncryption::None},   {"A", -80, WifiEncryption::Wpa1_2},
      {"D", -90, WifiEncryption::Wpa2_3},
  };
  EXPECT_EQ(scan_results(*entries), want);
}

TEST(NetWifiScan, RefusesRepliesOfTheWrongShape) {
  struct Case {
    const char* reply;
    const char* error_part;
  };
  const Case cases[] = {
      {R"({"other": []})", "missing field `results`"},
      {R"({"results": [{"signal": -50.5}]})", "floating point"},
      {R"({"results": [{"encryption": {"wpa": [2]}}]})", "missing field `enabled`"},
      {R"({"results": [{"ssid": null}]})", "invalid type: null"},
      {R"({"results": [], "results": []})", "duplicate field `results`"},
  };
  for (const auto& c : cases) {
    auto read = read_scan_reply(c.reply);
    ASSERT_FALSE(read) << c.reply;
    EXPECT_NE(read.error().display().find(c.error_part), std::string::npos)
        << read.error().display();
  }
  auto empty = read_scan_reply("{\"results\": []}\n");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(scan_results(*empty).empty());
}

}  // namespace
}  // namespace dalk::net
