#include "wifi_driver.hpp"

#include "dalk/net/wifi_manager.hpp"

namespace dalk::openwrt {

Result<std::shared_ptr<device::WifiManager>> new_wifi_manager(const std::string& interface_dir) {
  auto manager = net::OpenWrtWifiManager::create(interface_dir);
  if (!manager) return tl::unexpected(manager.error());
  return std::shared_ptr<device::WifiManager>(std::move(*manager));
}

}  // namespace dalk::openwrt
