/*
 * Neither function looks at its path: the sender is null, the WiFi result a success value.
 */
#include "platform_placeholders.hpp"

namespace dalk::openwrt {

startup::LedCommandSender new_platform_led_driver(const std::string&) { return nullptr; }

Result<std::shared_ptr<device::WifiManager>> new_wifi_manager(const std::string&) {
  return std::make_shared<device::UnavailableWifiManager>();
}

}  // namespace dalk::openwrt
