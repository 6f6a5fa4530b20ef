/*
 * Exposes the password, timezone, factory reset and reboot calls over gRPC. The router maps each
 * path to a member of the SystemService interface, while the stub answers each call from its name
 * and request message and changes nothing on the device in the code here.
 */
#include "dalk/api/system_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<bool> StubSystemService::has_password(CallRequest<Empty> request) {
  // The reply is a bare bool, so the answer type must stay in step with the Call<bool> in the
  // signature.
  return answer<bool>("has_password", request.message);
}
Call<Empty> StubSystemService::create_password(CallRequest<pb::CreatePasswordRequest> request) {
  return answer<Empty>("create_password", request.message);
}
Call<Empty> StubSystemService::change_password(CallRequest<pb::ChangePasswordRequest> request) {
  return answer<Empty>("change_password", request.message);
}
Call<Empty> StubSystemService::remove_password(CallRequest<pb::RemovePasswordRequest> request) {
  return answer<Empty>("remove_password", request.message);
}
Call<pb::GetTimezoneResponse> StubSystemService::get_timezone(CallRequest<Empty> request) {
  return answer<pb::GetTimezoneResponse>("get_timezone", request.message);
}
Call<Empty> StubSystemService::set_timezone(CallRequest<pb::SetTimezoneRequest> request) {
  return answer<Empty>("set_timezone", request.message);
}
Call<pb::GetTimezoneListResponse> StubSystemService::get_timezone_list(CallRequest<Empty> request) {
  return answer<pb::GetTimezoneListResponse>("get_timezone_list", request.message);
}
Call<Empty> StubSystemService::factory_reset(CallRequest<Empty> request) {
  // Neither this call nor reboot takes parameters: the Empty message is passed on only because the
  // helper expects a request.
  return answer<Empty>("factory_reset", request.message);
}
Call<Empty> StubSystemService::reboot(CallRequest<Empty> request) {
  return answer<Empty>("reboot", request.message);
}

web::Handler system_service_router(std::shared_ptr<SystemService> handler) {
  using S = SystemService;
  using detail::method;
  // The handler is moved in, so the router takes over this function's share of it. Each path must
  // spell the proto package, service and method exactly, and a pair joined wrongly still compiles
  // when both members exist, so check the path against the member on its line.
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::has_password>("/orvane.dalk.web.SystemService/HasPassword"),
                 method<S, &S::create_password>("/orvane.dalk.web.SystemService/CreatePassword"),
                 method<S, &S::change_password>("/orvane.dalk.web.SystemService/ChangePassword"),
                 method<S, &S::remove_password>("/orvane.dalk.web.SystemService/RemovePassword"),
                 method<S, &S::get_timezone>("/orvane.dalk.web.SystemService/GetTimezone"),
                 method<S, &S::set_timezone>("/orvane.dalk.web.SystemService/SetTimezone"),
                 method<S, &S::get_timezone_list>("/orvane.dalk.web.SystemService/GetTimezoneList"),
                 method<S, &S::factory_reset>("/orvane.dalk.web.SystemService/FactoryReset"),
                 method<S, &S::reboot>("/orvane.dalk.web.SystemService/Reboot"),
             })
      .handler();
}

}  // namespace dalk::api
