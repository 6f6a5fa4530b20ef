/*
 * Pins how wireless sections and command replies are turned from JSON text into values and back.
 * The first suite reads sections into name and record pairs, selects among them by radio, SSID and
 * mode, and writes one record out again. The second suite works on raw reply text and on the
 * masking of Wi-Fi keys. Refusals are checked through the error's display() text, so the wording
 * of those messages is part of the contract.
 */
#include <gtest/gtest.h>

#include <dalk/net/uci_wireless.hpp>
#include <dalk/net/wifi_tools.hpp>
#include <nlohmann/json.hpp>

namespace dalk::net {
namespace {

using device::WifiMode;

// "ap" carries keys the record has no field for, a null "key" and no "disabled"; "sta" sets both.
// Tests rely on this order and on one section per radio.
const char* kTwoIfaces = R"({
  "ap": {".anonymous": false, ".type": "wifi-iface", ".name": "ap", ".index": 1, "device": "radio0",
         "network": "wifi_ap", "mode": "ap", "ssid": "A", "encryption": "none", "key": null, "extra": [1]},
  "sta": {".name": "sta", "device": "radio1", "network": "wifi_sta", "mode": "sta", "ssid": "B",
          "encryption": "psk2", "key": "secret", "disabled": "1"}
})";

TEST(NetUciRecords, ReadsSectionsWithOptionalAndUnknownKeys) {
  auto ifaces = read_wireless_ifaces(kTwoIfaces);
  ASSERT_TRUE(ifaces) << ifaces.error().display();
  // Asserted, not just expected, because the lines below index elements 0 and 1.
  ASSERT_EQ(ifaces->size(), 2u);
  const auto& ap = (*ifaces)[0].second;
  EXPECT_EQ((*ifaces)[0].first, "ap");
  EXPECT_EQ(ap.name, "ap");
  EXPECT_FALSE(ap.key);       // null
  EXPECT_FALSE(ap.disabled);  // missing
  const auto& sta = (*ifaces)[1].second;
  EXPECT_EQ(sta.key, "secret");
  EXPECT_EQ(sta.disabled, "1");

  // An empty object is a valid answer with no sections, whereas the empty array in the next test
  // is refused.
  auto empty = read_wireless_radios("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(NetUciRecords, RefusesSectionsThatDoNotFit) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  // ".name" and "name" fill the same field, so having both is a duplicate although the JSON keys
  // differ. Without ".name" the section is refused; the outer key "s" does not stand in for it.
  const Case cases[] = {
      {R"({"s": {".name": "s", "name": "x", "device": "r", "network": "n", "mode": "ap", "ssid": "A", "encryption": "none"}})",
       "duplicate field `name`"},
      {R"({"s": {".name": "s", "device": "r", "network": "n", "mode": "ap", "ssid": "A"}})",
       "missing field `encryption`"},
      {R"({"s": {"device": "r", "network": "n", "mode": "ap", "ssid": "A", "encryption": "none"}})",
       "missing field `name`"},
      {R"({"s": {".name": "s", "device": "r", "network": "n", "mode": "ap", "ssid": "A", "encryption": "none", "key": 5}})",
       "invalid type: integer `5`"},
      {R"([])", "invalid type"},
  };
  for (const auto& c : cases) {
    auto read = read_wireless_ifaces(c.json);
    ASSERT_FALSE(read) << c.json;
    // Matches only a part, so the rest of the message can change freely.
    EXPECT_NE(read.error().display().find(c.error_part), std::string::npos)
        << read.error().display();
  }
  auto radio = read_wireless_radios(R"({"r": {".name": "r"}})");
  ASSERT_FALSE(radio);
  EXPECT_NE(radio.error().display().find("missing field `path`"), std::string::npos);
}

TEST(NetUciRecords, WritesSevenOptionsWithoutTheName) {
  // Positional order: name, device, network, mode, ssid, encryption, key, disabled.
  UciWirelessIface iface{"cfg1", "radio0", "wifi_sta",   "sta",
                         "B",    "psk2",   std::nullopt, std::nullopt};
  auto json = to_json(iface);
  // Comparing parsed values ignores key order and spacing. Unset options must be written as null,
  // not left out.
  EXPECT_EQ(json, nlohmann::json::parse(
                      R"({"device":"radio0","network":"wifi_sta","mode":"sta","ssid":"B",
                                            "encryption":"psk2","key":null,"disabled":null})"));
}

TEST(NetUciRecords, SelectsByRadioAndBySsidAndMode) {
  auto ifaces = read_wireless_ifaces(kTwoIfaces);
  ASSERT_TRUE(ifaces);
  EXPECT_EQ(ifaces_of_radio(*ifaces, "radio0").size(), 1u);
  // Radio names are matched case-sensitively.
  EXPECT_TRUE(ifaces_of_radio(*ifaces, "RADIO0").empty());

  // Both records share the SSID, so only the mode can tell them apart.
  std::vector<UciWirelessIface> same_ssid = {
      {"a", "r", "n", "ap", "X", "none", {}, {}},
      {"s", "r", "n", "sta", "X", "none", {}, {}},
  };
  EXPECT_EQ(find_iface_by_ssid_and_mode(same_ssid, "X", WifiMode::Station)->name, "s");
  EXPECT_EQ(find_iface_by_ssid_and_mode(same_ssid, "X", WifiMode::Ap)->name, "a");
  EXPECT_FALSE(find_iface_by_ssid_and_mode(same_ssid, "x", WifiMode::Ap));
}

TEST(NetUciReplies, GetReplyValues) {
  // The newline after the reply is accepted, but a second JSON value, as in the next reply, is an
  // error.
  auto values = get_reply_values("{\"values\": {\"a\": {}}}\n");
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, "{\"a\": {}}");

  auto trailing = get_reply_values("{\"values\": {}} {}");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().display().find("trailing"), std::string::npos)
      << trailing.error().display();
  // A reply that is no object and an object without "values" give the same message.
  for (const char* reply : {"[1]", "{\"other\": 1}"}) {
    auto missing = get_reply_values(reply);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No values field in json");
  }
}

TEST(NetUciReplies, AddReplySection) {
  EXPECT_EQ(add_reply_section("{\"section\": \"cfg0a1b2c\"}\n").value(), "cfg0a1b2c");
  auto number = add_reply_section("{\"section\": 5}");
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().display().find("invalid type: integer `5`"), std::string::npos);
  EXPECT_EQ(add_reply_section("{\"name\": \"x\"}").error().display(),
            "Cannot parse new uci section name");
}

TEST(NetUciReplies, MasksWifiKeysAnywhereInJson) {
  auto masked = mask_wifi_keys(R"({"config":"wireless","values":{"ssid":"A","key":"hunter2"}})");
  EXPECT_EQ(masked.find("hunter2"), std::string::npos);
  EXPECT_NE(masked.find("\"ssid\":\"A\""), std::string::npos);
  // Text that is not JSON comes back unchanged, even when it mentions a key; a null key also stays
  // null.
  EXPECT_EQ(mask_wifi_keys("not json key=1"), "not json key=1");
  EXPECT_EQ(mask_wifi_keys(R"({"key":null})"), R"({"key":null})");
}

}  // namespace
}  // namespace dalk::net
