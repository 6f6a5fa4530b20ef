// The alarm service: the defaults of a new alarm, the stored alarms, and the
// four changes, which the alarm editing runs (copy, schedule, save, swap).

#include <fmt/format.h>

#include <array>
#include <utility>

#include "dalk/alarm/editing.hpp"
#include "dalk/api/alarm_service.hpp"
#include "dalk/api/field_checks.hpp"
#include "dalk/api_handlers/handlers.hpp"
#include "dalk/config/ids.hpp"
#include "dalk/config/sounds.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::api_handlers {

namespace {

namespace pb = orvane::dalk::web;
using api::Call;
using api::CallRequest;
using api::Code;
using api::Empty;
using api::FieldViolations;
using boost::asio::awaitable;

// Translates between stored alarms and API messages and guards the changes to them. A writing call
// checks its fields, then that a manager exists, and then builds the change from the alarm
// editing, awaits it through run_to_end and turns the result into a reply with answer. Listing
// copies the alarms out of the shared configuration and needs no manager. The percent checks at
// the end stand apart from the alarms.
pb::Alarm alarm_message(const config::AlarmData& alarm) {
  pb::Alarm out;
  out.set_id(alarm.id);
  out.set_name(alarm.name);
  // Both parts are padded to two digits, so hour 7 and minute 5 give "07:05".
  out.set_time(fmt::format("{:02}:{:02}", alarm.time.hour, alarm.time.minute));
  out.set_enabled(alarm.enabled);
  for (config::Weekday day : alarm.repeat) out.add_repeat(static_cast<pb::Weekday>(config::weekday_number(day)));
  if (alarm.sound) {
    out.mutable_sound()->set_id(std::string(config::sound_id(*alarm.sound)));
    out.mutable_sound()->set_name(std::string(config::sound_display_name(*alarm.sound)));
  }
  auto* snooze = out.mutable_snooze_options();
  // One of the two kinds is set in every message: stored alarms without snooze options are sent as
  // off, not as an unset field.
  if (!alarm.snooze_options) {
    snooze->mutable_off();
  } else {
    // The API values lie one above the stored ones, so stored 0 is sent as 1. Both enums must keep
    // the same order for this cast, and the one for the duration, to hold.
    snooze->mutable_snooze()->set_limit(static_cast<pb::SnoozeLimit>(static_cast<int>(alarm.snooze_options->limit) + 1));
    snooze->mutable_snooze()->set_duration(
        static_cast<pb::SnoozeDuration>(static_cast<int>(alarm.snooze_options->duration) + 1));
  }
  return out;
}

// The fields that AddAlarm and SetAlarm share, checked in request order.
// Days that name no weekday cannot be stored and are left out.
template <typename Request>
FieldViolations check_alarm_fields(const Request& m, config::AlarmData& alarm) {
  // The alarm is filled in even when a check fails, so the caller must drop it unless the returned
  // violations are empty.
  FieldViolations violations;
  auto time = api::parse_alarm_time(m.time());
  violations.append(time.violations);
  // A request without a sound id is passed as nullopt, which keeps it distinct from an empty id.
  auto sound = api::parse_sound_id(m.has_sound_id() ? std::optional<std::string>(m.sound_id()) : std::nullopt);
  violations.append(sound.violations);
  auto snooze = api::parse_snooze_options(m.snooze_options());
  violations.append(snooze.violations);
  alarm.name = m.name();
  alarm.enabled = m.enabled();
  if (time.value) alarm.time = *time.value;
  alarm.sound = sound.value;
  alarm.snooze_options = snooze.value;
  for (int day : m.repeat()) {
    // The request counts days from 1 and the stored enum from 0, so 1 becomes 0 and 7 becomes 6,
    // while 0 or 8 is skipped without a violation.
    if (day >= 1 && day <= 7) alarm.repeat.insert(static_cast<config::Weekday>(day - 1));
  }
  return violations;
}

// Tells a request that names a snooze kind, off included, from one that lacks the message or
// leaves its kind unset. The callers test this before the field checks and answer it with a
// general status.
template <typename Request>
bool has_snooze_kind(const Request& m) {
  return m.has_snooze_options() && m.snooze_options().kind_case() != pb::SnoozeOptionsWrapper::KIND_NOT_SET;
}

// The code is carried over by its number, so the alarm editing and the API must number their
// status codes alike.
api::UnaryResult<Empty> answer(const alarm::AlarmResult& result) {
  if (result) return api::empty_reply();
  const auto status = alarm::status_of(result.error());
  return api::fail(static_cast<Code>(status.code), std::string(status.message));
}

class AlarmServiceImpl final : public api::AlarmService {
 public:
  AlarmServiceImpl(SharedConfig config, std::optional<alarm::AlarmManager> manager)
      : config_(std::move(config)), manager_(std::move(manager)) {}

  Call<pb::AlarmInfoResponse> get_alarm_info(CallRequest<Empty>) override {
    pb::AlarmInfoResponse response;
    // Suggests every day from Monday to Sunday; the loop counts in int because an enum has no
    // increment.
    for (int day = pb::WEEKDAY_MONDAY; day <= pb::WEEKDAY_SUNDAY; ++day) response.add_repeat(static_cast<pb::Weekday>(day));
    response.set_sound_id("GreenCandleMorning");
    auto* snooze = response.mutable_snooze_options()->mutable_snooze();
    snooze->set_limit(pb::SNOOZE_LIMIT_3);
    snooze->set_duration(pb::SNOOZE_DURATION_5_MINUTES);
    co_return api::reply(std::move(response));
  }

  Call<pb::ListAlarmsResponse> list_alarms(CallRequest<Empty>) override {
    std::vector<config::AlarmData> alarms;
    {
      // The alarms are copied inside this block so that the read lock is gone before the messages
      // are built. A document without an alarm list gives an empty reply.
      auto config = co_await config_->read();
      alarms = config->config.alarms.value_or(std::vector<config::AlarmData>{});
    }
    pb::ListAlarmsResponse response;
    for (const auto& alarm : alarms) *response.add_alarms() = alarm_message(alarm);
    co_return api::reply(std::move(response));
  }

  Call<Empty> add_alarm(CallRequest<pb::AddAlarmRequest> request) override {
    const auto& m = request.message;
    if (!has_snooze_kind(m)) co_return api::fail(api::unchecked_field_violations());
    config::AlarmData alarm;
    FieldViolations violations = check_alarm_fields(m, alarm);
    if (!violations.empty()) co_return api::fail(violations.to_status());
    // Tested after the fields, so a faulty request gets its violations even while the alarms are
    // not running.
    if (!manager_) co_return api::fail(not_running());
    // The id is made here, as a new alarm has none yet; set_alarm takes it from the request
    // instead.
    alarm.id = config::new_id();
    auto change = alarm::add_alarm(*manager_, config_, std::move(alarm));
    co_return answer(co_await run_to_end("add alarm", std::move(change)));
  }

  Call<Empty> set_alarm(CallRequest<pb::SetAlarmRequest> request) override {
    const auto& m = request.message;
    if (!has_snooze_kind(m)) co_return api::fail(api::unchecked_field_violations());
    FieldViolations violations;
    auto id = api::validate_alarm_id(m.id());
    violations.append(id.violations);
    config::AlarmData alarm;
    // Appended after the id's violation, so the id comes first in the reply. The alarm starts from
    // defaults, not from the stored one, so the request has to carry every field.
    violations.append(check_alarm_fields(m, alarm));
    if (!violations.empty()) co_return api::fail(violations.to_status());
    if (!manager_) co_return api::fail(not_running());
    // The id has a value here because the violations, which include those of its check, were
    // empty.
    alarm.id = *id.value;
    auto change = alarm::update_alarm(*manager_, config_, std::move(alarm));
    co_return answer(co_await run_to_end("update alarm", std::move(change)));
  }

  Call<Empty> delete_alarm(CallRequest<std::string> request) override {
    auto id = api::validate_alarm_id(request.message);
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    if (!manager_) co_return api::fail(not_running());
    auto change = alarm::remove_alarm(*manager_, config_, *id.value);
    co_return answer(co_await run_to_end("remove alarm", std::move(change)));
  }

  Call<Empty> set_alarm_enabled(CallRequest<pb::SetAlarmEnabledRequest> request) override {
    auto id = api::validate_alarm_id(request.message.id());
    if (!id.violations.empty()) co_return api::fail(id.violations.to_status());
    if (!manager_) co_return api::fail(not_running());
    // Passes on only the id and the flag, so the alarm's other fields need no check.
    auto change = alarm::set_alarm_enabled(*manager_, config_, *id.value, request.message.enabled());
    co_return answer(co_await run_to_end("set alarm enabled", std::move(change)));
  }

 private:
  static api::Status not_running() { return api::Status(Code::Unavailable, "Alarms are not running"); }

  SharedConfig config_;
  // Empty when the alarms did not start; each writing call must test it before the dereference.
  std::optional<alarm::AlarmManager> manager_;
};

// The value is unsigned, so only the upper bound needs a test: 100 passes, and 101 for brightness
// gives "Invalid brightness. Value must be within a range [0-100]".
grpc::Status percent_check(std::uint32_t pct, std::string_view what) {
  if (pct <= 100) return grpc::Status();
  return grpc::Status(Code::InvalidArgument, fmt::format("Invalid {}. Value must be within a range [{}-{}]", what, 0, 100));
}

}  // namespace

std::shared_ptr<api::AlarmService> alarm_service(SharedConfig config, std::optional<alarm::AlarmManager> manager) {
  return std::make_shared<AlarmServiceImpl>(std::move(config), std::move(manager));
}

grpc::Status check_brightness_pct(std::uint32_t pct) { return percent_check(pct, "brightness"); }
grpc::Status check_volume_pct(std::uint32_t pct) { return percent_check(pct, "sound volume"); }

}  // namespace dalk::api_handlers
