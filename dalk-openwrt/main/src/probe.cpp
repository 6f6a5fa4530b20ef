/*
 * Answers two questions about the board from small system files, and falls back to a default when
 * a file is missing or says something else. The zone comes from a link's target or a text file and
 * is then looked up by name; the WiFi directory follows from a vendor id.
 */
#include "dalk/openwrt/probe.hpp"

#include "dalk/shared/log.hpp"

#include <array>
#include <fstream>
#include <optional>
#include <sstream>

namespace dalk::openwrt {

namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file gives nullopt, an empty one an empty string.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

constexpr std::string_view kSpace = " \t\n\r\f\v";

std::optional<std::string> zone_name(const ZoneFiles& files) {
  std::error_code ec;
  const std::string target = std::filesystem::read_symlink(files.localtime, ec).string();
  // Reading the link fails when localtime is missing or a regular file; /etc/timezone is asked
  // then, as it is for a link pointing elsewhere.
  if (!ec) {
    constexpr std::array<std::string_view, 4> kZoneinfo{"/usr/share/zoneinfo/", "../usr/share/zoneinfo/",
                                                        "/etc/zoneinfo/", "../etc/zoneinfo/"};
    for (std::string_view prefix : kZoneinfo) {
      // "/usr/share/zoneinfo/Europe/Berlin" gives "Europe/Berlin".
      if (target.starts_with(prefix)) return target.substr(prefix.size());
    }
  }
  auto text = read_text(files.timezone);
  if (!text) return std::nullopt;
  // For text that is all white space find_last_not_of returns npos, and npos + 1 wraps to 0, so
  // everything is erased.
  text->erase(text->find_last_not_of(kSpace) + 1);
  return text;
}

}  // namespace

time::Timezone detect_timezone(const ZoneFiles& files) {
  if (auto name = zone_name(files)) {
    if (auto zone = time::Timezone::from_name(*name)) return *zone;
  }
  return time::Timezone();
}

std::string detect_wifi_device_path(const std::filesystem::path& port) {
  constexpr std::string_view kTarget = "dalk_openwrt";
  std::string vendor = read_text(port / "idVendor").value_or("");
  vendor.erase(vendor.find_last_not_of(kSpace) + 1);
  // With nothing but white space the string is already empty here, and the size, 0, stands in for
  // npos.
  vendor.erase(0, vendor.find_first_not_of(kSpace) == std::string::npos ? vendor.size()
                                                                         : vendor.find_first_not_of(kSpace));
  log::info(kTarget, "Detecting WiFi: " + std::string(kWifiPort) + "idVendor = " + vendor);
  std::string chosen;
  if (vendor == "0bda") {
    chosen = std::string(kHublessWifiDir);
    log::info(kTarget, "Hubless board detected, WiFi at " + chosen);
  } else {
    chosen = std::string(kHubbedWifiDir);
    log::info(kTarget, "Hubbed board detected, WiFi at " + chosen);
  }
  log::info(kTarget, "Using WiFi device path: " + chosen);
  return chosen;
}

}  // namespace dalk::openwrt
