#pragma once
// Stand-ins for the platform drivers that are not in this build yet. Each
// keeps the main sequence's order and failure rules; the driver that fills
// one replaces it in platform_placeholders.cpp.

#include "dalk/device/wifi.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/startup/shared_state.hpp"

#include <memory>
#include <string>

namespace dalk::openwrt {

// The LED strip's SPI driver: no strip is driven (an empty sender).
startup::LedCommandSender new_platform_led_driver(const std::string& spi_device);
// The WiFi driver over nl80211: every request answers "not available".
Result<std::shared_ptr<device::WifiManager>> new_wifi_manager(const std::string& interface_dir);

}  // namespace dalk::openwrt
