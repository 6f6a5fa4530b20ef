/*
 * Declares the alarm operations as an abstract interface, with a stub for use where no real
 * handler exists and a function that wraps either one as a web::Handler. Calls arrive as a
 * CallRequest and are answered through a Call of the reply type. The interface and the stub must
 * change together, since a pure virtual operation without an override would make the stub
 * abstract.
 */
#pragma once
// orvane.dalk.web.AlarmService: alarms. Behind the session check.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/alarm.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kAlarmServiceName = "orvane.dalk.web.AlarmService";

// The handler interface: one operation per method, in the schema's order.
class AlarmService {
 public:
  virtual ~AlarmService() = default;
  virtual Call<pb::AlarmInfoResponse> get_alarm_info(CallRequest<Empty> request) = 0;
  virtual Call<pb::ListAlarmsResponse> list_alarms(CallRequest<Empty> request) = 0;
  // The reply is Empty, so it carries no data about the alarm just added.
  virtual Call<Empty> add_alarm(CallRequest<pb::AddAlarmRequest> request) = 0;
  virtual Call<Empty> set_alarm(CallRequest<pb::SetAlarmRequest> request) = 0;
  virtual Call<Empty> delete_alarm(CallRequest<std::string> request) = 0;
  // Separate from set_alarm, with a request type of its own.
  virtual Call<Empty> set_alarm_enabled(CallRequest<pb::SetAlarmEnabledRequest> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubAlarmService : public AlarmService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<pb::AlarmInfoResponse> get_alarm_info(CallRequest<Empty> request) override;
  Call<pb::ListAlarmsResponse> list_alarms(CallRequest<Empty> request) override;
  Call<Empty> add_alarm(CallRequest<pb::AddAlarmRequest> request) override;
  Call<Empty> set_alarm(CallRequest<pb::SetAlarmRequest> request) override;
  Call<Empty> delete_alarm(CallRequest<std::string> request) override;
  Call<Empty> set_alarm_enabled(CallRequest<pb::SetAlarmEnabledRequest> request) override;
};

web::Handler alarm_service_router(std::shared_ptr<AlarmService> handler);

}  // namespace dalk::api
