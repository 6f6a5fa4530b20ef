#pragma once
// orvane.dalk.web.UpgradeService: firmware updates: check, download with progress, install,
// automatic upgrade. Behind the session check.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/upgrade.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kUpgradeServiceName = "orvane.dalk.web.UpgradeService";

// The handler interface: one operation per method, in the schema's order.
class UpgradeService {
 public:
  virtual ~UpgradeService() = default;
  virtual Call<pb::CheckForUpgradeResponse> check_for_upgrade(CallRequest<Empty> request) = 0;
  virtual StreamCall<pb::DownloadFirmwareResponse> download_firmware(
      CallRequest<pb::DownloadFirmwareRequest> request) = 0;
  virtual Call<Empty> upgrade(CallRequest<pb::UpgradeRequest> request) = 0;
  virtual Call<Empty> set_auto_upgrade(CallRequest<pb::SetAutoUpgradeRequest> request) = 0;
  virtual Call<pb::GetAutoUpgradeResponse> get_auto_upgrade(CallRequest<Empty> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubUpgradeService : public UpgradeService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<pb::CheckForUpgradeResponse> check_for_upgrade(CallRequest<Empty> request) override;
  StreamCall<pb::DownloadFirmwareResponse> download_firmware(
      CallRequest<pb::DownloadFirmwareRequest> request) override;
  Call<Empty> upgrade(CallRequest<pb::UpgradeRequest> request) override;
  Call<Empty> set_auto_upgrade(CallRequest<pb::SetAutoUpgradeRequest> request) override;
  Call<pb::GetAutoUpgradeResponse> get_auto_upgrade(CallRequest<Empty> request) override;
};

web::Handler upgrade_service_router(std::shared_ptr<UpgradeService> handler);

}  // namespace dalk::api
