#pragma once
// orvane.dalk.web.NetworkService: network identity, address configuration, WiFi status and joining.
// Behind the session check.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/network.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kNetworkServiceName = "orvane.dalk.web.NetworkService";

// The handler interface: one operation per method, in the schema's order.
class NetworkService {
 public:
  virtual ~NetworkService() = default;
  virtual Call<pb::NetworkInfoResponse> get_network_info(CallRequest<Empty> request) = 0;
  virtual Call<pb::NetworkConfig> get_network_config(CallRequest<Empty> request) = 0;
  virtual Call<Empty> set_network_config(CallRequest<pb::NetworkConfig> request) = 0;
  virtual Call<pb::WifiStatusResponse> get_wifi_status(CallRequest<Empty> request) = 0;
  virtual Call<pb::WifiSavedNetworksResponse> get_wifi_saved_networks(
      CallRequest<Empty> request) = 0;
  virtual Call<Empty> set_wifi(CallRequest<pb::SetWifiRequest> request) = 0;
  virtual Call<pb::ScanWifiResponse> scan_wifi(CallRequest<Empty> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubNetworkService : public NetworkService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<pb::NetworkInfoResponse> get_network_info(CallRequest<Empty> request) override;
  Call<pb::NetworkConfig> get_network_config(CallRequest<Empty> request) override;
  Call<Empty> set_network_config(CallRequest<pb::NetworkConfig> request) override;
  Call<pb::WifiStatusResponse> get_wifi_status(CallRequest<Empty> request) override;
  Call<pb::WifiSavedNetworksResponse> get_wifi_saved_networks(CallRequest<Empty> request) override;
  Call<Empty> set_wifi(CallRequest<pb::SetWifiRequest> request) override;
  Call<pb::ScanWifiResponse> scan_wifi(CallRequest<Empty> request) override;
};

web::Handler network_service_router(std::shared_ptr<NetworkService> handler);

}  // namespace dalk::api
