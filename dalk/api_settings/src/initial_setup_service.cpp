/*
 * Answers the calls of the first set-up, which has two stages: scanning for and joining a WiFi
 * while the device is in FactoryDefault, then fetching the proposed settings and submitting the
 * chosen ones in DeviceSetup. Each call first asks ensure_device_state and is refused at the wrong
 * stage. set_wifi claims a shared flag and only starts the join, whose outcome appears on the
 * set-up state and not in the reply. setup_device checks the fields, then runs setup_change
 * through api::owned_change and answers with its result.
 */
#include <atomic>
#include <string>
#include <utility>

#include "conversions.hpp"
#include "dalk/api/field_checks.hpp"
#include "dalk/api/initial_setup_service.hpp"
#include "dalk/api/owned_change.hpp"
#include "dalk/api/session_layers.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/initial_setup/setup_device.hpp"
#include "dalk/initial_setup/wifi_setup_task.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "network_requests.hpp"
#include "timezones.hpp"

namespace dalk::api_settings {
namespace {

using api::Call;
using api::CallRequest;
using api::Code;
using api::Empty;
using device::DeviceState;
namespace pb = orvane::dalk::web;

constexpr std::string_view kInitialSetupServiceTarget = "dalk::api::initial_setup";

// The switch has no default label, so a compiler can warn when a new failure kind is not handled.
// AutoUpgradeFailed leaves the switch to reach the final return, which also gives the function a
// value on every path.
api::SetupDeviceError::Kind api_kind(initial_setup::SetupDeviceFailure::Kind kind) {
  using F = initial_setup::SetupDeviceFailure::Kind;
  using K = api::SetupDeviceError::Kind;
  switch (kind) {
    case F::InProgress: return K::SetupInProgress;
    case F::TimezoneFailed: return K::SetTimezone;
    case F::PasswordFailed: return K::SetPassword;
    case F::SaveFailed: return K::SaveConfig;
    case F::DeviceStateFailed: return K::UpdateDeviceState;
    case F::AutoUpgradeFailed: break;
  }
  return K::EnableAutoUpgrade;
}

// The checked set-up request; every bad field is reported at once, in the
// order time zone, time format, date format, number format.
tl::expected<initial_setup::SetupSettings, api::Status> to_setup_settings(const pb::SettingsRequest& r) {
  // Each check adds to this list instead of returning, which lets a page mark all its bad fields
  // after one request.
  api::FieldViolations violations;
  auto zone = time::Timezone::from_name(r.timezone_id());
  if (!zone) violations.add("timezone", "invalid timezone variant");
  auto time_system = to_time_system(r.time_format());
  if (!time_system) violations.add("time_format", "time_format cannot be unspecified");
  auto date_format = to_date_format(r.date_format());
  if (!date_format) violations.add("date_format", "date_format cannot be unspecified");
  auto number_format = to_number_format(r.number_format());
  if (!number_format) violations.add("number_format", "number_format cannot be unspecified");
  // Past this line all four results are known to hold a value, which the dereferences below rely
  // on.
  if (!violations.empty()) return api::fail(violations.to_status());

  initial_setup::SetupSettings settings;
  settings.timezone = *zone;
  // An empty password means "no password", as an absent one.
  if (r.has_password() && !r.password().empty()) settings.password = r.password();
  settings.time_system = *time_system;
  settings.date_format = *date_format;
  settings.number_format = *number_format;
  settings.data_collection = r.data_collection();
  return settings;
}

class InitialSetupServiceImpl final : public api::InitialSetupService {
 public:
  explicit InitialSetupServiceImpl(InitialSetupSettings s) : s_(std::move(s)) {}

  Call<Empty> set_wifi(CallRequest<pb::SetWifiRequest> request) override {
    if (auto refused = co_await ensure_device_state(*s_.handles.manager, DeviceState::FactoryDefault)) {
      co_return api::fail(*refused);
    }
    auto credentials = to_wifi_credentials(request.message);
    // Checked before the flag is claimed: a return after the claim would leave it set and block
    // later joins.
    if (!credentials) co_return api::fail(credentials.error());
    bool idle = false;
    // Test and claim are one atomic step, so of two simultaneous requests only one turns false
    // into true. The other finds true and is refused.
    if (!in_progress_->compare_exchange_strong(idle, true)) {
      co_return api::fail(Code::FailedPrecondition, "WiFi setup is in progress");
    }
    const auto ex = co_await boost::asio::this_coro::executor;
    // Admitted as a change of the network before this reply, or refused
    // with nothing done; the page follows the outcome on the set-up state.
    auto started = initial_setup::start_wifi_initial_setup(
        ex, api::client_from_request(request.extensions).address, std::move(*credentials), s_.handles.state,
        s_.handles.manager, in_progress_, s_.reboot_delay);
    // A refusal is answered with the status made from its reason; an accepted start is answered
    // with an empty reply while the join is still to be followed.
    if (!started) co_return api::fail(api::change_refused_status(started.error()));
    co_return api::empty_reply();
  }

  Call<pb::ScanWifiResponse> scan_wifi(CallRequest<Empty>) override {
    if (auto refused = co_await ensure_device_state(*s_.handles.manager, DeviceState::FactoryDefault)) {
      co_return api::fail(*refused);
    }
    co_return co_await scan_wifi_response(*s_.handles.manager);
  }

  Call<pb::SettingsDataResponse> get_settings_data(CallRequest<Empty>) override {
    if (auto refused = co_await ensure_device_state(*s_.handles.manager, DeviceState::DeviceSetup)) {
      co_return api::fail(*refused);
    }
    pb::SettingsDataResponse reply;
    // The proposals are fixed values and not read from the configuration. Time, date and number
    // format must come back as valid numbers in setup_device, which does not fill in missing ones.
    reply.set_time_format(pb::TIME_FORMAT_24_HOUR);
    add_all_timezones(*reply.mutable_timezones());
    reply.set_timezone_id("Etc/GMT");
    reply.set_date_format(pb::DATE_FORMAT_DD_MM_YYYY_DOT);
    reply.set_number_format(pb::NUMBER_FORMAT_SPACE_GROUP_COMMA_DECIMAL);
    reply.mutable_data_collection()->set_value(true);
    co_return api::reply(std::move(reply));
  }

  Call<Empty> setup_device(CallRequest<pb::SettingsRequest> request) override {
    // Refuses a call at the wrong stage before its fields are looked at; setup_change repeats the
    // test when its turn comes.
    if (auto refused = co_await ensure_device_state(*s_.handles.manager, DeviceState::DeviceSetup)) {
      co_return api::fail(*refused);
    }
    auto settings = to_setup_settings(request.message);
    if (!settings) co_return api::fail(settings.error());
    // A page without a session (or whose session the platform was too busy
    // to look up) keeps none past a chosen password.
    auto session = api::session_from_request(request.extensions);
    // Without a session the caller gets an empty Handle, so code that uses it has to allow for
    // that.
    initial_setup::SetupCaller caller{session ? std::move(*session) : session::Handle{},
                                      api::client_from_request(request.extensions)};
    // The change takes the settings, the caller and a copy of the handles by value, as it may have
    // to wait for its turn.
    auto change = setup_change(std::move(*settings), s_.handles, std::move(caller));
    co_return co_await api::owned_change(ChangeOf::Setup, request.extensions, "setup device", std::move(change));
  }

 private:
  // The set-up as a change of the device (through the change owner, one at
  // a time). A set-up that waited for another one finds the stage moved on
  // and changes nothing.
  static Call<Empty> setup_change(initial_setup::SetupSettings settings, initial_setup::SetupHandles handles,
                                  initial_setup::SetupCaller caller) {
    if (auto refused = co_await ensure_device_state(*handles.manager, DeviceState::DeviceSetup)) {
      co_return api::fail(*refused);
    }
    auto done = co_await initial_setup::setup_device(std::move(settings), handles, std::move(caller));
    if (done) co_return api::empty_reply();
    // Translated into the API's error type for its log text and its kind. The client learns only
    // whether another set-up is running, as FAILED_PRECONDITION, or that saving failed, as
    // INTERNAL; the exact step and cause stay in the log.
    const api::SetupDeviceError error(api_kind(done.error().kind), done.error().cause);
    log::warn(kInitialSetupServiceTarget, "Error while setting device, " + error.display());
    if (error.kind() == api::SetupDeviceError::Kind::SetupInProgress) {
      co_return api::fail(Code::FailedPrecondition, "Device setup is in progress");
    }
    co_return api::fail(Code::Internal, "Error while saving device settings");
  }

  InitialSetupSettings s_;
  // True from the moment set_wifi claims it. It is shared and not a plain member because
  // start_wifi_initial_setup receives it too, and the join goes on after the request has been
  // answered.
  std::shared_ptr<std::atomic<bool>> in_progress_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

// Each service made here has its own flag, so joins exclude each other only within one service
// object.
std::shared_ptr<api::InitialSetupService> initial_setup_service(InitialSetupSettings settings) {
  return std::make_shared<InitialSetupServiceImpl>(std::move(settings));
}

}  // namespace dalk::api_settings
