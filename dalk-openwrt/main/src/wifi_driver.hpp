#pragma once
// The WiFi driver the main sequence starts.

#include "dalk/net/wifi_manager.hpp"
#include "dalk/shared/error.hpp"

#include <filesystem>
#include <memory>
#include <string>

namespace dalk::openwrt {

// The WiFi driver over nl80211; fails only when the netlink socket cannot be
// opened (a missing radio fails each request instead). A join of the device
// in use keeps what it must put back in `put_back_record` until it has ended.
Result<std::shared_ptr<net::OpenWrtWifiManager>> new_wifi_manager(
    const std::string& interface_dir, const std::filesystem::path& put_back_record);

}  // namespace dalk::openwrt
