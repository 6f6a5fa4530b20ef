/*
 * Implements the API's network service on top of the DeviceManager. Reads go straight to the
 * device and are turned into replies by the helpers of network_requests. Writes are checked first,
 * then wrapped in a static coroutine and passed to owned_change, which runs it under
 * ChangeOf::Network. The WiFi calls additionally require the Operational state; the general
 * network calls do not. Both kinds of write share that one change key, so a WiFi join and a
 * network configuration never overlap.
 */
#include <optional>
#include <string>
#include <utility>

#include "dalk/api/network_service.hpp"
#include "dalk/api/owned_change.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "network_requests.hpp"

namespace dalk::api_settings {
namespace {

using api::Call;
using api::CallRequest;
using api::Code;
using api::Empty;
using device::DeviceState;
namespace pb = orvane::dalk::web;

constexpr std::string_view kNetworkServiceTarget = "dalk::api::network";

// The network the device is set to use: the first enabled one configured.
boost::asio::awaitable<std::optional<std::string>> ssid_in_use(device::DeviceManager& device) {
  // A failed read and a list without an enabled, configured network both give nullopt; the caller
  // cannot tell them apart and has no name to restore in either case.
  auto networks = co_await device.wifi_network();
  if (!networks) co_return std::nullopt;
  for (const auto& network : *networks) {
    // List order decides when several networks are enabled. An enabled entry without a
    // configuration is passed over, as it has no SSID to give.
    if (network.enabled && network.configuration) co_return network.configuration->ssid;
  }
  co_return std::nullopt;
}

class NetworkServiceImpl final : public api::NetworkService {
 public:
  NetworkServiceImpl(std::shared_ptr<device::DeviceManager> device, ShowWifiSsid show_ssid)
      : device_(std::move(device)), show_ssid_(std::move(show_ssid)) {}

  Call<pb::NetworkInfoResponse> get_network_info(CallRequest<Empty>) override {
    // Hostname, address and MAC are all needed: the first one that fails ends the call, so a
    // client never sees a partly filled reply.
    auto hostname = co_await device_->hostname();
    if (!hostname) co_return api::fail(Code::Internal, "Failed to get hostname");
    auto ip = co_await device_->wifi_interface_info();
    if (!ip) co_return api::fail(Code::Internal, "Failed to get ip address");
    auto mac = device_->wifi_mac_address_text();
    if (!mac) co_return api::fail(Code::Internal, "Failed to get mac address");
    pb::NetworkInfoResponse reply;
    reply.set_mac_address(*mac);
    reply.set_ip_address(ip->to_string());
    reply.set_hostname(*hostname);
    co_return api::reply(std::move(reply));
  }

  Call<pb::NetworkConfig> get_network_config(CallRequest<Empty>) override {
    auto config = co_await device_->get_network_config();
    if (!config) {
      log::warn(kNetworkServiceTarget, "Failed to get network config");
      co_return api::fail(Code::Internal, "Failed to get network config");
    }
    co_return api::reply(to_network_config(*config));
  }

  Call<Empty> set_network_config(CallRequest<pb::NetworkConfig> request) override {
    // Checked before the change is handed over, so a malformed request is answered without waiting
    // for a turn behind other changes.
    auto config = check_network_config(request.message);
    if (!config) co_return api::fail(config.error());
    co_return co_await api::owned_change(ChangeOf::Network, request.extensions, "set network config",
                                         apply_network_config(device_, std::move(*config)));
  }

  Call<pb::WifiStatusResponse> get_wifi_status(CallRequest<Empty>) override {
    if (auto refused = co_await ensure_device_state(*device_, DeviceState::Operational)) co_return api::fail(*refused);
    auto link = co_await device_->wifi_link_state();
    if (!link) {
      log::warn(kNetworkServiceTarget, "Failed to get WiFi status: " + link.error().display());
      co_return api::fail(Code::Internal, "Failed to get WiFi status");
    }
    // The reply has the same shape as an entry of get_wifi_saved_networks, because both go through
    // to_wifi_status.
    pb::WifiStatusResponse reply;
    *reply.mutable_status() = to_wifi_status(link->status);
    co_return api::reply(std::move(reply));
  }

  Call<pb::WifiSavedNetworksResponse> get_wifi_saved_networks(CallRequest<Empty>) override {
    if (auto refused = co_await ensure_device_state(*device_, DeviceState::Operational)) co_return api::fail(*refused);
    auto saved = co_await device_->wifi_network();
    if (!saved) {
      log::warn(kNetworkServiceTarget, "Failed to get WiFi status: " + saved.error().display());
      co_return api::fail(Code::Internal, "Failed to get WiFi status");
    }
    pb::WifiSavedNetworksResponse reply;
    // No saved networks gives a successful, empty reply rather than an error.
    for (const auto& status : *saved) *reply.add_status() = to_wifi_status(status);
    co_return api::reply(std::move(reply));
  }

  Call<Empty> set_wifi(CallRequest<pb::SetWifiRequest> request) override {
    // The state guard comes before the field checks, so in another state the client hears about
    // the state even if the request is malformed too. The guard is not repeated inside the change.
    if (auto refused = co_await ensure_device_state(*device_, DeviceState::Operational)) co_return api::fail(*refused);
    auto credentials = to_wifi_credentials(request.message);
    if (!credentials) co_return api::fail(credentials.error());
    // The device pointer and the screen callback are copied into the coroutine, not reached
    // through `this`, so the join can outlive this call.
    auto change = join_wifi(device_, show_ssid_, std::move(*credentials));
    co_return co_await api::owned_change(ChangeOf::Network, request.extensions, "set wifi", std::move(change));
  }

  Call<pb::ScanWifiResponse> scan_wifi(CallRequest<Empty>) override {
    if (auto refused = co_await ensure_device_state(*device_, DeviceState::Operational)) co_return api::fail(*refused);
    co_return co_await scan_wifi_response(*device_);
  }

 private:
  // The changes below are handed to the change owner: one at a time with
  // the other WiFi and network changes, to their end in a task of their
  // own: a caller that goes away must not leave the device half set.

  static Call<Empty> apply_network_config(std::shared_ptr<device::DeviceManager> device,
                                          device::StaNetworkConfig config) {
    // `config` is a by-value parameter and so lives in the coroutine's own frame for as long as
    // the device call takes.
    if (auto set = co_await device->set_network_config(config); !set) {
      log::warn(kNetworkServiceTarget, "Failed to set network config: " + set.error().display());
      co_return api::fail(Code::Internal, "Failed to set network config");
    }
    co_return api::empty_reply();
  }

  // Joins the network; the device puts its previous settings back when the
  // new ones get no address, and the screen names that network again.
  static Call<Empty> join_wifi(std::shared_ptr<device::DeviceManager> device, ShowWifiSsid show_ssid,
                               device::WifiCredentials credentials) {
    // Read once the change runs: a change before it may have just moved the device.
    std::optional<std::string> previous = co_await ssid_in_use(*device);
    // The new name is shown before the connection is tried, so `previous` must be read ahead of
    // this line. The callback may be empty, hence the test here and below.
    if (show_ssid) show_ssid(credentials.ssid);
    auto joined = co_await device->connect_wifi(credentials.ssid, std::move(credentials.password),
                                                credentials.encryption);
    if (!joined) {
      // `previous` is absent when no network was in use or the read failed; then there is no name
      // to put back.
      if (show_ssid && previous) show_ssid(*previous);
      // Here the manager's own error text goes to the client, unlike the fixed texts of the other
      // calls, so its wording is visible outside.
      co_return api::fail(Code::Internal, joined.error().display());
    }
    co_return api::empty_reply();
  }

  // Shared ownership matters: running changes hold their own copies and keep the device manager
  // alive without this service.
  std::shared_ptr<device::DeviceManager> device_;
  ShowWifiSsid show_ssid_;
};

}  // namespace

std::shared_ptr<api::NetworkService> network_service(std::shared_ptr<device::DeviceManager> device,
                                                     ShowWifiSsid show_ssid) {
  return std::make_shared<NetworkServiceImpl>(std::move(device), std::move(show_ssid));
}

}  // namespace dalk::api_settings
