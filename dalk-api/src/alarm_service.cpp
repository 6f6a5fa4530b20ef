#include "dalk/api/alarm_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<pb::AlarmInfoResponse> StubAlarmService::get_alarm_info(CallRequest<Empty> request) {
  return answer<pb::AlarmInfoResponse>("get_alarm_info", request.message);
}
Call<pb::ListAlarmsResponse> StubAlarmService::list_alarms(CallRequest<Empty> request) {
  return answer<pb::ListAlarmsResponse>("list_alarms", request.message);
}
Call<Empty> StubAlarmService::add_alarm(CallRequest<pb::AddAlarmRequest> request) {
  return answer<Empty>("add_alarm", request.message);
}
Call<Empty> StubAlarmService::set_alarm(CallRequest<pb::SetAlarmRequest> request) {
  return answer<Empty>("set_alarm", request.message);
}
Call<Empty> StubAlarmService::delete_alarm(CallRequest<std::string> request) {
  return answer<Empty>("delete_alarm", request.message);
}
Call<Empty> StubAlarmService::set_alarm_enabled(CallRequest<pb::SetAlarmEnabledRequest> request) {
  return answer<Empty>("set_alarm_enabled", request.message);
}

web::Handler alarm_service_router(std::shared_ptr<AlarmService> handler) {
  using S = AlarmService;
  using detail::method;
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::get_alarm_info>("/orvane.dalk.web.AlarmService/GetAlarmInfo"),
                 method<S, &S::list_alarms>("/orvane.dalk.web.AlarmService/ListAlarms"),
                 method<S, &S::add_alarm>("/orvane.dalk.web.AlarmService/AddAlarm"),
                 method<S, &S::set_alarm>("/orvane.dalk.web.AlarmService/SetAlarm"),
                 method<S, &S::delete_alarm>("/orvane.dalk.web.AlarmService/DeleteAlarm"),
                 method<S, &S::set_alarm_enabled>("/orvane.dalk.web.AlarmService/SetAlarmEnabled"),
             })
      .handler();
}

}  // namespace dalk::api
