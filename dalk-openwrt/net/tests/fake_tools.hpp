#pragma once
// The platform's fake OpenWrt tools, called by path, with an adapter
// directory laid out like the device's sysfs.

#include <dalk/net/wifi_tools.hpp>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../../../dalk-openwrt/platform/tests/fake_platform.hpp"

namespace dalk::net::testing {

namespace fs = std::filesystem;
using openwrt::testing::read_text;
using openwrt::testing::write_text;

// The adapter's device path as the radio's path appears in it.
inline constexpr const char* kRadioPath = "platform/soc/5800d000.usbh-ehci/usb3/3-1/3-1:1.0";

class FakeTools {
 public:
  FakeTools() {
    syspath_ = (platform_.root() / "sys/devices" / kRadioPath).string() + "/";
    fs::create_directories(fs::path(syspath_) / "net" / "wlan0");
  }

  WifiTools tools() const {
    const fs::path fakes = openwrt::testing::FakePlatform::fakes();
    WifiTools t;
    t.ubus = (fakes / "bin/ubus").string();
    t.wifi = (fakes / "sbin/wifi").string();
    t.ifconfig = (fakes / "sbin/ifconfig").string();
    return t;
  }
  const std::string& syspath() const { return syspath_; }
  fs::path wireless() const { return state() / "config/wireless"; }
  const fs::path& state() const { return platform_.state(); }

  // Makes calls of `key` (e.g. "wifi.reload") fail: an exit code or "signal N".
  void fail(const std::string& key, const std::string& outcome) {
    platform_.set_outcome(key, outcome);
  }
  // Lets calls of `key` held by fail(key, "hold") go on.
  void release(const std::string& key) { platform_.clear_outcome(key); }
  // A scratch directory of the test's own.
  const fs::path& root() const { return platform_.root(); }
  void write_wireless(const std::string& text) const { write_text(wireless(), text); }
  void reply(const std::string& object_method, const std::string& json) const {
    write_text(state() / "ubus/replies" / (object_method + ".json"), json);
  }
  // Every recorded call of `tool` (its arguments).
  std::vector<std::vector<std::string>> calls(const std::string& tool) const {
    return platform_.calls_of(tool);
  }
  // The committed sections of `type` in file order: their options plus
  // ".name" for named sections.
  std::vector<nlohmann::json> committed(const std::string& type) const {
    std::vector<nlohmann::json> sections;
    bool wanted = false;
    std::istringstream lines(read_text(wireless()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string kind, name, value;
      words >> kind >> name;
      if (kind == "config") {
        wanted = name == type;
        std::string label;
        words >> label;
        if (wanted) sections.push_back(nlohmann::json::object());
        if (wanted && !label.empty()) sections.back()[".name"] = label.substr(1, label.size() - 2);
      } else if (kind == "option" && wanted) {
        std::getline(words, value);
        value = value.substr(value.find('\'') + 1);
        sections.back()[name] = value.substr(0, value.rfind('\''));
      }
    }
    return sections;
  }

 private:
  openwrt::testing::FakePlatform platform_;
  std::string syspath_;
};

// A radio for the adapter ("radio0") and the given interface sections.
inline std::string wireless_config(const std::string& ifaces,
                                   const std::string& radio_path = kRadioPath) {
  return "config wifi-device 'radio0'\n\toption type 'mac80211'\n\toption path '" + radio_path +
         "'\n\toption disabled '1'\n\n" + ifaces;
}

}  // namespace dalk::net::testing
