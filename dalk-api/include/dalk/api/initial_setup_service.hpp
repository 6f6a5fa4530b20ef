#pragma once
// orvane.dalk.web.InitialSetupService: the first-time set-up. Answers without a session; each
// method checks the device's set-up stage instead.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/initial_setup.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kInitialSetupServiceName = "orvane.dalk.web.InitialSetupService";

// The handler interface: one operation per method, in the schema's order.
class InitialSetupService {
 public:
  virtual ~InitialSetupService() = default;
  virtual Call<Empty> set_wifi(CallRequest<pb::SetWifiRequest> request) = 0;
  virtual Call<pb::ScanWifiResponse> scan_wifi(CallRequest<Empty> request) = 0;
  virtual Call<pb::SettingsDataResponse> get_settings_data(CallRequest<Empty> request) = 0;
  virtual Call<Empty> setup_device(CallRequest<pb::SettingsRequest> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubInitialSetupService : public InitialSetupService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<Empty> set_wifi(CallRequest<pb::SetWifiRequest> request) override;
  Call<pb::ScanWifiResponse> scan_wifi(CallRequest<Empty> request) override;
  Call<pb::SettingsDataResponse> get_settings_data(CallRequest<Empty> request) override;
  Call<Empty> setup_device(CallRequest<pb::SettingsRequest> request) override;
};

web::Handler initial_setup_service_router(std::shared_ptr<InitialSetupService> handler);

}  // namespace dalk::api
