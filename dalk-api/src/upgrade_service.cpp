/*
 * Exposes firmware checks, downloads, upgrades and the auto-upgrade setting over gRPC. Downloading
 * is a call of its own, separate from upgrade, and the only one here that streams its replies.
 */
#include "dalk/api/upgrade_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<pb::CheckForUpgradeResponse> StubUpgradeService::check_for_upgrade(
    CallRequest<Empty> request) {
  return answer<pb::CheckForUpgradeResponse>("check_for_upgrade", request.message);
}
StreamCall<pb::DownloadFirmwareResponse> StubUpgradeService::download_firmware(
    CallRequest<pb::DownloadFirmwareRequest> request) {
  // The type given is that of one streamed item, not of the whole answer, so a download can send
  // several DownloadFirmwareResponse messages.
  return answer_stream<pb::DownloadFirmwareResponse>("download_firmware", request.message);
}
Call<Empty> StubUpgradeService::upgrade(CallRequest<pb::UpgradeRequest> request) {
  return answer<Empty>("upgrade", request.message);
}
Call<Empty> StubUpgradeService::set_auto_upgrade(CallRequest<pb::SetAutoUpgradeRequest> request) {
  return answer<Empty>("set_auto_upgrade", request.message);
}
Call<pb::GetAutoUpgradeResponse> StubUpgradeService::get_auto_upgrade(CallRequest<Empty> request) {
  return answer<pb::GetAutoUpgradeResponse>("get_auto_upgrade", request.message);
}

web::Handler upgrade_service_router(std::shared_ptr<UpgradeService> handler) {
  using S = UpgradeService;
  using detail::method;
  // Streaming and single-reply members share one table: method is given only the member pointer,
  // so the kind of call has to come from that member's signature. Changing a return type from Call
  // to StreamCall therefore changes how clients must call the path.
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::check_for_upgrade>(
                     "/orvane.dalk.web.UpgradeService/CheckForUpgrade"),
                 method<S, &S::download_firmware>(
                     "/orvane.dalk.web.UpgradeService/DownloadFirmware"),
                 method<S, &S::upgrade>("/orvane.dalk.web.UpgradeService/Upgrade"),
                 method<S, &S::set_auto_upgrade>("/orvane.dalk.web.UpgradeService/SetAutoUpgrade"),
                 method<S, &S::get_auto_upgrade>("/orvane.dalk.web.UpgradeService/GetAutoUpgrade"),
             })
      .handler();
}

}  // namespace dalk::api
