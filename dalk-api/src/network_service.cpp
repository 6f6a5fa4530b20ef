/*
 * Serves the network and Wi-Fi calls over gRPC and supplies a stub implementation of them.
 * network_service_router ties each path to a member of the NetworkService interface and runs it on
 * the handler it was given. The stub passes the method's name and the message to answer and keeps
 * nothing between calls, so a configuration that was set is not remembered here for a later get.
 */
#include "dalk/api/network_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<pb::NetworkInfoResponse> StubNetworkService::get_network_info(CallRequest<Empty> request) {
  return answer<pb::NetworkInfoResponse>("get_network_info", request.message);
}
Call<pb::NetworkConfig> StubNetworkService::get_network_config(CallRequest<Empty> request) {
  return answer<pb::NetworkConfig>("get_network_config", request.message);
}
// Takes the same message type that get_network_config returns, so a client can read the
// configuration, change it and send it back.
Call<Empty> StubNetworkService::set_network_config(CallRequest<pb::NetworkConfig> request) {
  return answer<Empty>("set_network_config", request.message);
}
Call<pb::WifiStatusResponse> StubNetworkService::get_wifi_status(CallRequest<Empty> request) {
  return answer<pb::WifiStatusResponse>("get_wifi_status", request.message);
}
Call<pb::WifiSavedNetworksResponse> StubNetworkService::get_wifi_saved_networks(
    CallRequest<Empty> request) {
  return answer<pb::WifiSavedNetworksResponse>("get_wifi_saved_networks", request.message);
}
Call<Empty> StubNetworkService::set_wifi(CallRequest<pb::SetWifiRequest> request) {
  return answer<Empty>("set_wifi", request.message);
}
Call<pb::ScanWifiResponse> StubNetworkService::scan_wifi(CallRequest<Empty> request) {
  return answer<pb::ScanWifiResponse>("scan_wifi", request.message);
}

// Every row leaves the message size at method's default; a call that needs its own limit passes it
// as the second argument.
web::Handler network_service_router(std::shared_ptr<NetworkService> handler) {
  using S = NetworkService;
  using detail::method;
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::get_network_info>("/orvane.dalk.web.NetworkService/GetNetworkInfo"),
                 method<S, &S::get_network_config>(
                     "/orvane.dalk.web.NetworkService/GetNetworkConfig"),
                 method<S, &S::set_network_config>(
                     "/orvane.dalk.web.NetworkService/SetNetworkConfig"),
                 method<S, &S::get_wifi_status>("/orvane.dalk.web.NetworkService/GetWifiStatus"),
                 method<S, &S::get_wifi_saved_networks>(
                     "/orvane.dalk.web.NetworkService/GetWifiSavedNetworks"),
                 method<S, &S::set_wifi>("/orvane.dalk.web.NetworkService/SetWifi"),
                 method<S, &S::scan_wifi>("/orvane.dalk.web.NetworkService/ScanWifi"),
             })
      .handler();
}

}  // namespace dalk::api
