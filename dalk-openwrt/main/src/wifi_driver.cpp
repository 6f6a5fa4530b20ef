/*
 * Passes the record's path to the WiFi manager as an option and returns the manager or its
 * creation error.
 */
#include "wifi_driver.hpp"

namespace dalk::openwrt {

Result<std::shared_ptr<net::OpenWrtWifiManager>> new_wifi_manager(
    const std::string& interface_dir, const std::filesystem::path& put_back_record) {
  net::WifiManagerOptions options;
  options.put_back_record = put_back_record;
  return net::OpenWrtWifiManager::create(interface_dir, std::move(options));
}

}  // namespace dalk::openwrt
