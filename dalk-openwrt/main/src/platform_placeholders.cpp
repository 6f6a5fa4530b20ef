#include "platform_placeholders.hpp"

namespace dalk::openwrt {

startup::LedCommandSender new_platform_led_driver(const std::string&) { return nullptr; }

Result<std::shared_ptr<device::WifiManager>> new_wifi_manager(const std::string&) {
  return std::make_shared<device::UnavailableWifiManager>();
}

startup::ButtonDriverFactory new_button_driver_factory() {
  return std::make_shared<std::function<Result<std::shared_ptr<startup::ButtonDriver>>()>>(
      []() -> Result<std::shared_ptr<startup::ButtonDriver>> { return fail("button driver not available"); });
}

}  // namespace dalk::openwrt
