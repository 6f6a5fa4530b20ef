#pragma once
// Network and WiFi requests turned into the platform's records, and back:
// field checks, the device-stage guard, scan results and WiFi status.

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

#include <optional>

#include "dalk/api/handler.hpp"
#include "dalk/device/device_state.hpp"
#include "dalk/device/network_config.hpp"
#include "dalk/device/wifi.hpp"
#include "web/network.pb.h"

namespace dalk::device {
class DeviceManager;
}

namespace dalk::api_settings {

// FAILED_PRECONDITION "Function is only available when the device is in
// '<required>' state. Current state is '<current>'." in another stage.
boost::asio::awaitable<std::optional<api::Status>> ensure_device_state(device::DeviceManager& device,
                                                                       device::DeviceState required);

// The connect parameters; the password stays absent or empty as received.
tl::expected<device::WifiCredentials, api::Status> to_wifi_credentials(const orvane::dalk::web::SetWifiRequest& r);

// "Protocol must be specified!" without a protocol; violations for texts
// that are not dotted-decimal IPv4 addresses.
tl::expected<device::StaNetworkConfig, api::Status> check_network_config(const orvane::dalk::web::NetworkConfig& r);
orvane::dalk::web::NetworkConfig to_network_config(const device::StaNetworkConfig& config);

orvane::dalk::web::SignalStrength signal_strength(std::int32_t dbm);
orvane::dalk::web::WifiStatus to_wifi_status(const device::WifiStatus& status);

// The scan as the API lists it: the platform's order, no-reading entries
// (signal 0) dropped.
boost::asio::awaitable<api::UnaryResult<orvane::dalk::web::ScanWifiResponse>> scan_wifi_response(
    device::DeviceManager& device);

}  // namespace dalk::api_settings
