#pragma once
// The fake OpenWrt tools with their state in a fresh temporary directory,
// and an adapter directory laid out like the device's sysfs.

#include <dalk/net/wifi_tools.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dalk::net::testing {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The adapter's device path as the radio's path appears in it.
inline constexpr const char* kRadioPath = "platform/soc/5800d000.usbh-ehci/usb3/3-1/3-1:1.0";

class FakeTools {
 public:
  FakeTools() {
    char pattern[] = "/tmp/dalk-wifi-XXXXXX";
    root_ = mkdtemp(pattern);
    state_ = root_ / "state";
    fs::create_directories(state_ / "config");
    setenv("FAKE_OPENWRT_STATE", state_.c_str(), 1);
    unsetenv("FAKE_UCI_CONFIG_DIR");
    syspath_ = (root_ / "sys/devices" / kRadioPath).string() + "/";
    fs::create_directories(fs::path(syspath_) / "net" / "wlan0");
  }
  ~FakeTools() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static fs::path fakes() { return fs::path(DALK_SOURCE_DIR) / "dalk-openwrt" / "fakes"; }
  WifiTools tools() const {
    WifiTools t;
    t.ubus = (fakes() / "bin/ubus").string();
    t.wifi = (fakes() / "sbin/wifi").string();
    t.ifconfig = (fakes() / "sbin/ifconfig").string();
    return t;
  }
  const std::string& syspath() const { return syspath_; }
  fs::path wireless() const { return state_ / "config/wireless"; }
  const fs::path& state() const { return state_; }

  // Makes calls of `key` (e.g. "wifi.reload") fail: an exit code or "signal N".
  void fail(const std::string& key, const std::string& outcome) const { write_text(state_ / "exit" / key, outcome); }
  void write_wireless(const std::string& text) const { write_text(wireless(), text); }
  void reply(const std::string& object_method, const std::string& json) const {
    write_text(state_ / "ubus/replies" / (object_method + ".json"), json);
  }
  // Every recorded call of `tool` (its arguments).
  std::vector<std::vector<std::string>> calls(const std::string& tool) const {
    std::vector<std::vector<std::string>> out;
    std::istringstream lines(read_text(state_ / "calls.jsonl"));
    for (std::string line; std::getline(lines, line);) {
      auto call = nlohmann::json::parse(line).get<std::vector<std::string>>();
      if (!call.empty() && call.front() == tool) out.emplace_back(call.begin() + 1, call.end());
    }
    return out;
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
  fs::path root_;
  fs::path state_;
  std::string syspath_;
};

// A radio for the adapter ("radio0") and the given interface sections.
inline std::string wireless_config(const std::string& ifaces, const std::string& radio_path = kRadioPath) {
  return "config wifi-device 'radio0'\n\toption type 'mac80211'\n\toption path '" + radio_path +
         "'\n\toption disabled '1'\n\n" + ifaces;
}

}  // namespace dalk::net::testing
