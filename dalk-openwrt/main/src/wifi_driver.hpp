#pragma once
// The WiFi driver the main sequence starts, behind the device interface.

#include "dalk/device/wifi.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/startup/shared_state.hpp"

#include <memory>
#include <string>

namespace dalk::openwrt {

// The WiFi driver over nl80211; fails only when the netlink socket cannot be
// opened (a missing radio fails each request instead).
Result<std::shared_ptr<device::WifiManager>> new_wifi_manager(const std::string& interface_dir);

}  // namespace dalk::openwrt
