#pragma once
// What the daemon reads of the board once at start: the time zone and where
// the USB WiFi adapter sits.

#include "dalk/time/timezone.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace dalk::openwrt {

// The system's zone files; tests point them into a temporary directory.
struct ZoneFiles {
  std::filesystem::path localtime = "/etc/localtime";
  std::filesystem::path timezone = "/etc/timezone";
};

// The zone named by the /etc/localtime link (below a zoneinfo directory) or
// by /etc/timezone; "Etc/GMT" when neither names a zone of the table.
time::Timezone detect_timezone(const ZoneFiles& files = {});

inline constexpr std::string_view kWifiPort = "/sys/devices/platform/soc/5800d000.usbh-ehci/usb3/3-1/";
inline constexpr std::string_view kHublessWifiDir = "/sys/devices/platform/soc/5800d000.usbh-ehci/usb3/3-1/3-1:1.0/";
inline constexpr std::string_view kHubbedWifiDir =
    "/sys/devices/platform/soc/5800d000.usbh-ehci/usb3/3-1/3-1.1/3-1.1:1.0/";

// The WiFi interface directory: the hubless one when the port's "idVendor"
// reads exactly "0bda", the hubbed one otherwise (also when unreadable).
// `port` is where idVendor is read; the texts logged and returned are the
// device's.
std::string detect_wifi_device_path(const std::filesystem::path& port = std::string(kWifiPort));

}  // namespace dalk::openwrt
