/*
 * Serves the first-time setup calls over gRPC and supplies a stub implementation of them.
 * initial_setup_service_router maps each path to an interface member and calls it on the given
 * handler. The stub's methods pass their name and message to answer and enforce no order between
 * Wi-Fi and device setup.
 */
#include "dalk/api/initial_setup_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<Empty> StubInitialSetupService::set_wifi(CallRequest<pb::SetWifiRequest> request) {
  return answer<Empty>("set_wifi", request.message);
}
Call<pb::ScanWifiResponse> StubInitialSetupService::scan_wifi(CallRequest<Empty> request) {
  return answer<pb::ScanWifiResponse>("scan_wifi", request.message);
}
Call<pb::SettingsDataResponse> StubInitialSetupService::get_settings_data(
    CallRequest<Empty> request) {
  return answer<pb::SettingsDataResponse>("get_settings_data", request.message);
}
Call<Empty> StubInitialSetupService::setup_device(CallRequest<pb::SettingsRequest> request) {
  return answer<Empty>("setup_device", request.message);
}

// NetworkService has SetWifi and ScanWifi too; the service name in the path keeps the two pairs
// apart.
web::Handler initial_setup_service_router(std::shared_ptr<InitialSetupService> handler) {
  using S = InitialSetupService;
  using detail::method;
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::set_wifi>("/orvane.dalk.web.InitialSetupService/SetWifi"),
                 method<S, &S::scan_wifi>("/orvane.dalk.web.InitialSetupService/ScanWifi"),
                 method<S, &S::get_settings_data>(
                     "/orvane.dalk.web.InitialSetupService/GetSettingsData"),
                 method<S, &S::setup_device>("/orvane.dalk.web.InitialSetupService/SetupDevice"),
             })
      .handler();
}

}  // namespace dalk::api
