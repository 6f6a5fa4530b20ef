#pragma once
// orvane.dalk.web.SystemService: root password, time zone, factory reset, reboot. Behind the
// session check.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/system.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kSystemServiceName = "orvane.dalk.web.SystemService";

// The handler interface: one operation per method, in the schema's order.
class SystemService {
 public:
  virtual ~SystemService() = default;
  virtual Call<bool> has_password(CallRequest<Empty> request) = 0;
  virtual Call<Empty> create_password(CallRequest<pb::CreatePasswordRequest> request) = 0;
  virtual Call<Empty> change_password(CallRequest<pb::ChangePasswordRequest> request) = 0;
  virtual Call<Empty> remove_password(CallRequest<pb::RemovePasswordRequest> request) = 0;
  virtual Call<pb::GetTimezoneResponse> get_timezone(CallRequest<Empty> request) = 0;
  virtual Call<Empty> set_timezone(CallRequest<pb::SetTimezoneRequest> request) = 0;
  virtual Call<pb::GetTimezoneListResponse> get_timezone_list(CallRequest<Empty> request) = 0;
  virtual Call<Empty> factory_reset(CallRequest<Empty> request) = 0;
  virtual Call<Empty> reboot(CallRequest<Empty> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubSystemService : public SystemService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<bool> has_password(CallRequest<Empty> request) override;
  Call<Empty> create_password(CallRequest<pb::CreatePasswordRequest> request) override;
  Call<Empty> change_password(CallRequest<pb::ChangePasswordRequest> request) override;
  Call<Empty> remove_password(CallRequest<pb::RemovePasswordRequest> request) override;
  Call<pb::GetTimezoneResponse> get_timezone(CallRequest<Empty> request) override;
  Call<Empty> set_timezone(CallRequest<pb::SetTimezoneRequest> request) override;
  Call<pb::GetTimezoneListResponse> get_timezone_list(CallRequest<Empty> request) override;
  Call<Empty> factory_reset(CallRequest<Empty> request) override;
  Call<Empty> reboot(CallRequest<Empty> request) override;
};

web::Handler system_service_router(std::shared_ptr<SystemService> handler);

}  // namespace dalk::api
