// The API router in memory: every method path of the ten services reaches
// its handler operation with the decoded request, the session check guards
// the seven protected services, and replies go out byte for byte.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "dalk/api/account_management_service.hpp"
#include "dalk/shared/text.hpp"
#include "dalk/api/alarm_service.hpp"
#include "dalk/api/api_side.hpp"
#include "dalk/api/auth_handlers.hpp"
#include "dalk/api/configuration_service.hpp"
#include "dalk/api/initial_setup_service.hpp"
#include "dalk/api/network_service.hpp"
#include "dalk/api/preview_stream.hpp"
#include "dalk/api/scene_management_service.hpp"
#include "dalk/api/system_service.hpp"
#include "dalk/api/upgrade_service.hpp"
#include "dalk/shared/log_setup.hpp"
#include "memory_transport.hpp"

namespace dalk::api {
namespace {

using grpc::testing::bytes;
using grpc::testing::frame;
using grpc::testing::make_request;
using grpc::testing::run;
namespace gp = google::protobuf;

// One row of the table that drives the routing and session tests below: the request path, the
// operation name the stub reports for it, and whether a call without a session must be refused.
struct Route {
  const char* path;
  // Names repeat across services: "set_wifi" and "scan_wifi" each stand for a NetworkService and
  // an InitialSetupService method, so a row is identified by its path and not by this name.
  const char* operation;
  // False for the InitialSetupService, AuthenticationService and MetadataService rows, whose
  // methods must answer a client that has no session yet.
  bool protected_service;
};

// Every method of the ten services, in the schemas' order.
const std::vector<Route> kRoutes = {
    {"/orvane.dalk.web.ConfigurationService/SetBrightness", "set_brightness", true},
    {"/orvane.dalk.web.ConfigurationService/GetDisplaySettings", "get_display_settings", true},
    {"/orvane.dalk.web.ConfigurationService/SetBrightnessNightmode", "set_brightness_nightmode",
     true},
    {"/orvane.dalk.web.ConfigurationService/SetNightmodeEnabled", "set_nightmode_enabled", true},
    {"/orvane.dalk.web.ConfigurationService/SetNightmodeInterval", "set_nightmode_interval", true},
    {"/orvane.dalk.web.ConfigurationService/GetSoundVolumeSettings", "get_sound_volume_settings",
     true},
    {"/orvane.dalk.web.ConfigurationService/SetSoundVolume", "set_sound_volume", true},
    {"/orvane.dalk.web.ConfigurationService/SetSoundVolumeNightmode", "set_sound_volume_nightmode",
     true},
    {"/orvane.dalk.web.ConfigurationService/ListSounds", "list_sounds", true},
    {"/orvane.dalk.web.ConfigurationService/PlaySound", "play_sound", true},
    {"/orvane.dalk.web.ConfigurationService/GetGeneralSettingsData", "get_general_settings_data",
     true},
    {"/orvane.dalk.web.ConfigurationService/SetTimeFormat", "set_time_format", true},
    {"/orvane.dalk.web.ConfigurationService/SetDateFormat", "set_date_format", true},
    {"/orvane.dalk.web.ConfigurationService/SetNumberFormat", "set_number_format", true},
    {"/orvane.dalk.web.ConfigurationService/SetDataCollection", "set_data_collection", true},
    {"/orvane.dalk.web.ConfigurationService/ShowSecondsInStatusBar", "show_seconds_in_status_bar",
     true},
    {"/orvane.dalk.web.ConfigurationService/SetFirstDayOfWeek", "set_first_day_of_week", true},
    {"/orvane.dalk.web.ConfigurationService/SetTemperatureUnit", "set_temperature_unit", true},
    {"/orvane.dalk.web.ConfigurationService/GetLedSettings", "get_led_settings", true},
    {"/orvane.dalk.web.ConfigurationService/SetLedEnabled", "set_led_enabled", true},
    {"/orvane.dalk.web.SceneManagementService/GetScenes", "get_scenes", true},
    {"/orvane.dalk.web.SceneManagementService/GetScene", "get_scene", true},
    {"/orvane.dalk.web.SceneManagementService/AddFullscreenScene", "add_fullscreen_scene", true},
    {"/orvane.dalk.web.SceneManagementService/AddCombinedScene", "add_combined_scene", true},
    {"/orvane.dalk.web.SceneManagementService/UpdateScene", "update_scene", true},
    {"/orvane.dalk.web.SceneManagementService/MoveScene", "move_scene", true},
    {"/orvane.dalk.web.SceneManagementService/CloneScene", "clone_scene", true},
    {"/orvane.dalk.web.SceneManagementService/RemoveScene", "remove_scene", true},
    {"/orvane.dalk.web.SceneManagementService/PreviewScene", "preview_scene", true},
    {"/orvane.dalk.web.SceneManagementService/AddWidget", "add_widget", true},
    {"/orvane.dalk.web.SceneManagementService/UpdateWidget", "update_widget", true},
    {"/orvane.dalk.web.SceneManagementService/RemoveWidget", "remove_widget", true},
    {"/orvane.dalk.web.SceneManagementService/GetRemoteWidgetParams", "get_remote_widget_params",
     true},
    {"/orvane.dalk.web.SceneManagementService/GetRecentRemoteWidgets", "get_recent_remote_widgets",
     true},
    {"/orvane.dalk.web.SceneManagementService/GetSceneCycling", "get_scene_cycling", true},
    {"/orvane.dalk.web.SceneManagementService/SetSceneCycling", "set_scene_cycling", true},
    {"/orvane.dalk.web.AccountManagementService/AddAccount", "add_account", true},
    {"/orvane.dalk.web.AccountManagementService/RemoveAccount", "remove_account", true},
    {"/orvane.dalk.web.AccountManagementService/EditAccount", "edit_account", true},
    {"/orvane.dalk.web.AccountManagementService/GetAllAccounts", "get_all_accounts", true},
    {"/orvane.dalk.web.AccountManagementService/ConnectApp", "connect_app", true},
    {"/orvane.dalk.web.SystemService/HasPassword", "has_password", true},
    {"/orvane.dalk.web.SystemService/CreatePassword", "create_password", true},
    {"/orvane.dalk.web.SystemService/ChangePassword", "change_password", true},
    {"/orvane.dalk.web.SystemService/RemovePassword", "remove_password", true},
    {"/orvane.dalk.web.SystemService/GetTimezone", "get_timezone", true},
    {"/orvane.dalk.web.SystemService/SetTimezone", "set_timezone", true},
    {"/orvane.dalk.web.SystemService/GetTimezoneList", "get_timezone_list", true},
    {"/orvane.dalk.web.SystemService/FactoryReset", "factory_reset", true},
    {"/orvane.dalk.web.SystemService/Reboot", "reboot", true},
    {"/orvane.dalk.web.NetworkService/GetNetworkInfo", "get_network_info", true},
    {"/orvane.dalk.web.NetworkService/GetNetworkConfig", "get_network_config", true},
    {"/orvane.dalk.web.NetworkService/SetNetworkConfig", "set_network_config", true},
    {"/orvane.dalk.web.NetworkService/GetWifiStatus", "get_wifi_status", true},
    {"/orvane.dalk.web.NetworkService/GetWifiSavedNetworks", "get_wifi_saved_networks", true},
    {"/orvane.dalk.web.NetworkService/SetWifi", "set_wifi", true},
    {"/orvane.dalk.web.NetworkService/ScanWifi", "scan_wifi", true},
    {"/orvane.dalk.web.UpgradeService/CheckForUpgrade", "check_for_upgrade", true},
    {"/orvane.dalk.web.UpgradeService/DownloadFirmware", "download_firmware", true},
    {"/orvane.dalk.web.UpgradeService/Upgrade", "upgrade", true},
    {"/orvane.dalk.web.UpgradeService/SetAutoUpgrade", "set_auto_upgrade", true},
    {"/orvane.dalk.web.UpgradeService/GetAutoUpgrade", "get_auto_upgrade", true},
    {"/orvane.dalk.web.InitialSetupService/SetWifi", "set_wifi", false},
    {"/orvane.dalk.web.InitialSetupService/ScanWifi", "scan_wifi", false},
    {"/orvane.dalk.web.InitialSetupService/GetSettingsData", "get_settings_data", false},
    {"/orvane.dalk.web.InitialSetupService/SetupDevice", "setup_device", false},
    {"/orvane.dalk.web.AlarmService/GetAlarmInfo", "get_alarm_info", true},
    {"/orvane.dalk.web.AlarmService/ListAlarms", "list_alarms", true},
    {"/orvane.dalk.web.AlarmService/AddAlarm", "add_alarm", true},
    {"/orvane.dalk.web.AlarmService/SetAlarm", "set_alarm", true},
    {"/orvane.dalk.web.AlarmService/DeleteAlarm", "delete_alarm", true},
    {"/orvane.dalk.web.AlarmService/SetAlarmEnabled", "set_alarm_enabled", true},
    {"/orvane.dalk.web.AuthenticationService/IsAuthenticated", "is_authenticated", false},
    {"/orvane.dalk.web.AuthenticationService/Login", "login", false},
    {"/orvane.dalk.web.AuthenticationService/Logout", "logout", false},
    {"/orvane.dalk.web.MetadataService/GetMetadata", "get_metadata", false},
};

// Collects what the stub handlers report, as pairs of operation name and request text in call
// order. The observer it hands out holds a plain pointer to this object, so a Calls must outlive
// the router built with it; the tests declare it before the router for that reason.
class Calls {
 public:
  // The returned function appends to seen_ under the lock and can be shared by many handlers,
  // which then all write to one list.
  CallObserver observer() {
    return [this](std::string_view operation, std::string request) {
      std::lock_guard lock(mu_);
      seen_.emplace_back(std::string(operation), std::move(request));
    };
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mu_);
    // The exchange leaves the list empty, so a take() covers just the calls since the one before.
    // The loops over kRoutes rely on this to match calls to the current path.
    return std::exchange(seen_, {});
  }

 private:
  // Guards seen_ in both the observer and take(), so a report cannot land in the middle of the
  // exchange.
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

// Fills all ten handler slots with stubs that share one observer. A slot left out here would make
// api_side refuse the set in the first test.
ApiServices stubs(const CallObserver& observer) {
  ApiServices s;
  s.authentication = std::make_shared<StubAuthenticationService>(observer);
  s.metadata = std::make_shared<StubMetadataService>(observer);
  s.configuration = std::make_shared<StubConfigurationService>(observer);
  s.scene_management = std::make_shared<StubSceneManagementService>(observer);
  s.account_management = std::make_shared<StubAccountManagementService>(observer);
  s.system = std::make_shared<StubSystemService>(observer);
  s.network = std::make_shared<StubNetworkService>(observer);
  s.upgrade = std::make_shared<StubUpgradeService>(observer);
  s.initial_setup = std::make_shared<StubInitialSetupService>(observer);
  s.alarm = std::make_shared<StubAlarmService>(observer);
  return s;
}

// A request of the method's input type with its field 1 set, and the text
// the handler should see for it.
std::pair<std::string, std::string> sample_request(std::string_view path) {
  // Turns a request path into the full name the descriptor pool uses:
  // "/orvane.dalk.web.SystemService/Reboot" loses its first slash, then the next line swaps the
  // other for a dot, giving "orvane.dalk.web.SystemService.Reboot". The path must contain that
  // second slash, since the result of find is used as an index unchecked.
  std::string name(path.substr(1));
  name[name.find('/')] = '.';
  // The generated pool knows the services whose generated code is linked into the test, so a
  // misspelt path in the table ends in the exception below instead of a request of the wrong type.
  const gp::MethodDescriptor* method = gp::DescriptorPool::generated_pool()->FindMethodByName(name);
  if (method == nullptr) throw std::runtime_error("no method " + name);
  // The prototype belongs to the factory and is immutable; New() makes a separate message of the
  // same type that the caller owns, hence the unique_ptr.
  std::unique_ptr<gp::Message> message(
      gp::MessageFactory::generated_factory()->GetPrototype(method->input_type())->New());
  const gp::Reflection* r = message->GetReflection();
  // An input type without a field 1, such as an empty message, skips this block and is sent as
  // zero bytes.
  if (const gp::FieldDescriptor* f = method->input_type()->FindFieldByNumber(1)) {
    // Reflection has separate calls for repeated and singular fields, and using the wrong kind is
    // a fatal error in protobuf, so this must be settled before the value is set.
    if (f->is_repeated()) {
      // The enum is set by number, so 7 need not be one of the named values: an open (proto3) enum
      // keeps it through encoding and decoding.
      if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_ENUM) r->AddEnumValue(message.get(), f, 7);
      if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_STRING) r->AddString(message.get(), f, "x");
      if (f->cpp_type() == gp::FieldDescriptor::CPPTYPE_MESSAGE) r->AddMessage(message.get(), f);
    } else {
      // The values are chosen to differ from the type's default. A plain proto3 field holding 0,
      // false or "" is not written to the wire, and the test could then not tell a decoded field
      // from a missing one.
      switch (f->cpp_type()) {
        case gp::FieldDescriptor::CPPTYPE_STRING:
          r->SetString(message.get(), f, "x");
          break;
        case gp::FieldDescriptor::CPPTYPE_ENUM:
          r->SetEnumValue(message.get(), f, 7);
          break;
        case gp::FieldDescriptor::CPPTYPE_INT32:
          r->SetInt32(message.get(), f, 7);
          break;
        case gp::FieldDescriptor::CPPTYPE_UINT32:
          r->SetUInt32(message.get(), f, 7);
          break;
        case gp::FieldDescriptor::CPPTYPE_BOOL:
          r->SetBool(message.get(), f, true);
          break;
        case gp::FieldDescriptor::CPPTYPE_MESSAGE:
          // Merely asking for the mutable submessage marks it as present, so it is sent as a tag
          // with length zero, although nothing inside it is set.
          r->MutableMessage(message.get(), f);
          break;
        // Other field types stay unset; the request is still valid, only without content in field
        // 1.
        default:
          break;
      }
    }
  }
  const std::string type = method->input_type()->full_name();
  std::string seen = describe(*message);
  // Methods that take a wrapper type hand their handler the bare value, so the stub reports "7"
  // and not the description of a message with a value field. The three texts match the values set
  // above, and strings are reported in quotes.
  if (type == "google.protobuf.UInt32Value") seen = "7";
  if (type == "google.protobuf.BoolValue") seen = "true";
  if (type == "google.protobuf.StringValue") seen = "\"x\"";
  // Body and expected text come from the same message, so a schema change moves both together.
  return {message->SerializeAsString(), seen};
}

// The message travels percent-encoded, for example "no%20space" for "no space"; decoding it lets
// the expectations use plain text.
std::string message_of(const grpc::testing::Recorded& recorded) {
  return dalk::percent_decode(recorded.field("grpc-message"));
}

// The API side of the device is assembled whole or not at all: a service
// left without its handler stops the start, naming it.
TEST(ApiSide, AServiceWithoutItsHandlerIsAnError) {
  Calls calls;
  ApiState whole;
  whole.services = stubs(calls.observer());
  EXPECT_TRUE(api_side(whole));

  // The copy shares its handlers with the first state through shared pointers. Resetting them here
  // empties only the copy's slots.
  ApiState partial = whole;
  partial.services.network.reset();
  partial.services.alarm.reset();
  partial.services.metadata.reset();  // defaulted only with a device to ask
  auto refused = api_side(partial);
  ASSERT_FALSE(refused);
  // The names come out as metadata, network, alarm although the slots were reset as network,
  // alarm, metadata: the order is that of api_side's own check, and one error lists all the gaps.
  EXPECT_EQ(refused.error().chain(),
            "API services without a handler: orvane.dalk.web.MetadataService, orvane.dalk.web.NetworkService, "
            "orvane.dalk.web.AlarmService");
}

TEST(ApiRouter, EveryMethodPathReachesItsOperationWithTheDecodedRequest) {
  // Catches a row lost from the table, which the loop by itself would not notice. The rows add up
  // as 20 configuration, 16 scene, 5 account, 9 system, 7 network, 5 upgrade, 4 setup, 6 alarm, 3
  // authentication and 1 metadata.
  ASSERT_EQ(kRoutes.size(), 76u);
  Calls calls;
  const web::Handler router = grpc_router(stubs(calls.observer()));
  for (const Route& route : kRoutes) {
    auto [body, seen] = sample_request(route.path);
    auto request = make_request(route.path);
    // The session check looks for a handle among the request's extensions. Attaching one directly
    // takes the place of a login; the unprotected rows get it too and do not need it.
    request.extensions.insert(session::Handle{"s1", true});
    auto recorded = run(router, request, {frame(body)});
    // A gRPC call that fails still has HTTP status 200; the outcome is in grpc-status, where 12 is
    // UNIMPLEMENTED, the answer of a stub.
    EXPECT_EQ(recorded.status, 200) << route.path;
    EXPECT_EQ(recorded.field("grpc-status"), "12") << route.path;
    // The text matters as much as the code: the fallback for unknown paths also answers 12, but
    // without this message, so only the two checks together show that a handler replied.
    EXPECT_EQ(message_of(recorded), "Not implemented") << route.path;
    // Compares the whole list, so a call that reached two handlers, or one handler twice, fails as
    // well as a call that reached none.
    EXPECT_EQ(calls.take(),
              (std::vector<std::pair<std::string, std::string>>{{route.operation, seen}}))
        << route.path;
  }
}

TEST(ApiRouter, SessionCheckGuardsTheSevenProtectedServices) {
  Calls calls;
  const web::Handler router = grpc_router(stubs(calls.observer()));
  for (const Route& route : kRoutes) {
    auto request = make_request(route.path);
    // An empty message is valid for every protobuf input type and decodes to the defaults, so one
    // body serves all the rows.
    auto recorded = run(router, request, {frame("")});
    // Taken before the branch so that the list is emptied for protected and open rows alike; a
    // leftover call would be counted against the next path.
    const auto seen = calls.take();
    if (route.protected_service) {
      // 16 is UNAUTHENTICATED. Together with the empty call list below it shows that the request
      // was turned away before the handler ran.
      EXPECT_EQ(recorded.field("grpc-status"), "16") << route.path;
      EXPECT_EQ(message_of(recorded), "Missing or invalid session") << route.path;
      EXPECT_TRUE(seen.empty()) << route.path;
    } else {
      EXPECT_EQ(recorded.field("grpc-status"), "12") << route.path;
      // Without a session the open services still reach their stub, which reports one call and
      // answers 12.
      EXPECT_EQ(seen.size(), 1u) << route.path;
    }
  }
  // Unknown methods of a protected service are refused before the router.
  auto unknown = make_request("/orvane.dalk.web.SystemService/reboot");
  // Paths are case-sensitive, so "reboot" matches no route. Had the fallback answered, the status
  // would be 12; 16 shows that the check goes by the service and comes first.
  EXPECT_EQ(run(router, unknown, {frame("")}).field("grpc-status"), "16");
}

TEST(ApiRouter, UnknownPathsGetTheFallback) {
  Calls calls;
  const web::Handler router = grpc_router(stubs(calls.observer()));
  // The near misses are a method in lower case, a trailing slash, a longer method name and an
  // unknown service. None belongs to a protected service, since there the missing session would
  // give 16 before the fallback is reached.
  for (const char* path :
       {"/orvane.dalk.web.AuthenticationService/login",
        "/orvane.dalk.web.MetadataService/GetMetadata/",
        "/orvane.dalk.web.InitialSetupService/SetWifiX", "/orvane.dalk.web.NoSuchService/Call"}) {
    auto request = make_request(path);
    auto recorded = run(router, request, {frame("")});
    EXPECT_EQ(recorded.field("grpc-status"), "12") << path;
    // The stubs answer the same code with "Not implemented", so this is the line that tells the
    // fallback from a handler.
    EXPECT_EQ(recorded.field("grpc-message"), "<none>") << path;
    EXPECT_TRUE(recorded.body().empty()) << path;
  }
  // Checked once after the loop, which is enough because nothing took from the list in between.
  EXPECT_TRUE(calls.take().empty());
}

TEST(ApiRouter, BareWrapperRequestsArrivePlain) {
  Calls calls;
  const web::Handler router = grpc_router(stubs(calls.observer()));
  struct Case {
    const char* path;
    std::string body;
    const char* seen;
  };
  // In the first body 0x08 is the tag of field 1 as a varint. The five bytes after it give 0x64 =
  // 100 from the first and 0x10 shifted by 28 bits = 2^32 from the last; cut to 32 bits, 100
  // remains. An empty body means the default of the type, so "0" or "false". In the last body 0x28
  // is field 5, which the wrapper does not have, so the string stays empty.
  const std::vector<Case> cases = {
      // 2^32 + 100: the low 32 bits
      {"/orvane.dalk.web.ConfigurationService/SetBrightness",
       bytes({0x08, 0xE4, 0x80, 0x80, 0x80, 0x10}), "100"},
      {"/orvane.dalk.web.ConfigurationService/SetSoundVolume", "", "0"},
      {"/orvane.dalk.web.ConfigurationService/SetLedEnabled", "", "false"},
      {"/orvane.dalk.web.AlarmService/DeleteAlarm", bytes({0x0A, 0x02, 'a', '1'}), "\"a1\""},
      {"/orvane.dalk.web.SceneManagementService/GetScene", bytes({0x28, 0x01}),
       "\"\""},  // unknown field skipped
  };
  for (const Case& c : cases) {
    auto request = make_request(c.path);
    request.extensions.insert(session::Handle{"s1", true});
    // The reply is ignored: the stubs answer "not implemented" here too, and what counts is the
    // request they reported.
    run(router, request, {frame(c.body)});
    const auto seen = calls.take();
    // Has to be an ASSERT, because the next line indexes the list and must not run when it is
    // empty.
    ASSERT_EQ(seen.size(), 1u) << c.path;
    EXPECT_EQ(seen[0].second, c.seen) << c.path;
  }
}

// Handlers with fixed replies, for the byte-exact encodings.
struct CannedAuthentication : StubAuthenticationService {
  Call<pb::LoginResponse> login(CallRequest<pb::LoginRequest>) override {
    pb::LoginResponse response;
    // 3600 is 28 * 128 + 16, so its varint is 0x90 0x1C: the low seven bits 0x10 with the
    // continuation bit, then 28. With the tag 0x10 for field 2 the reply is 10 90 1C.
    response.set_timeout_s(3600);
    co_return reply(std::move(response));
  }
};
struct CannedMetadata : StubMetadataService {
  Call<pb::Metadata> get_metadata(CallRequest<pb::GetMetadataRequest>) override {
    pb::Metadata metadata;
    metadata.set_version("1.2.3");
    co_return reply(std::move(metadata));
  }
};
struct CannedSystem : StubSystemService {
  // The handler returns a plain bool and the router wraps it in a message, so true goes out as 08
  // 01.
  Call<bool> has_password(CallRequest<Empty>) override { co_return reply(true); }
  Call<pb::GetTimezoneResponse> get_timezone(CallRequest<Empty>) override {
    pb::GetTimezoneResponse response;
    // Makes the submessage present but empty, which is encoded as 0A 00. Without this line the
    // reply would have no bytes at all.
    response.mutable_timezone();
    co_return reply(std::move(response));
  }
};
struct CannedInitialSetup : StubInitialSetupService {
  Call<pb::SettingsDataResponse> get_settings_data(CallRequest<Empty>) override {
    pb::SettingsDataResponse response;
    // False is the default and is not written, but setting it creates the surrounding submessage.
    // The reply is therefore 32 00, field 6 with length zero, and a client can tell "off" from
    // "not given".
    response.mutable_data_collection()->set_value(false);
    co_return reply(std::move(response));
  }
};
struct CannedNetwork : StubNetworkService {
  Call<pb::NetworkConfig> get_network_config(CallRequest<Empty>) override {
    pb::NetworkConfig config;
    config.mutable_dhcp();
    co_return reply(std::move(config));
  }
  Call<pb::WifiStatusResponse> get_wifi_status(CallRequest<Empty>) override {
    pb::WifiStatusResponse status;
    // The same rule as for data collection: the status is present, its false flag is not written,
    // and 0A 00 remains.
    status.mutable_status()->set_enabled(false);
    co_return reply(std::move(status));
  }
};
struct CannedAlarm : StubAlarmService {
  Call<pb::AlarmInfoResponse> get_alarm_info(CallRequest<Empty>) override {
    pb::AlarmInfoResponse info;
    // A packed repeated enum is one field with a total length, so the seven days become 1A 07
    // followed by 01 to 07 in the order added.
    for (int day = 1; day <= 7; ++day) info.add_repeat(static_cast<pb::Weekday>(day));
    info.set_sound_id("GreenCandleMorning");
    // The two enums below are sent by their schema numbers, 2 and 1 in the expected bytes, not by
    // the 3 and 5 in their names.
    auto* snooze = info.mutable_snooze_options()->mutable_snooze();
    snooze->set_limit(pb::SNOOZE_LIMIT_3);
    snooze->set_duration(pb::SNOOZE_DURATION_5_MINUTES);
    co_return reply(std::move(info));
  }
  Call<pb::ListAlarmsResponse> list_alarms(CallRequest<Empty>) override {
    pb::ListAlarmsResponse alarms;
    // Three levels, each present only because of the one inside it: alarm (0A 04), snooze options
    // in field 7 (3A 02), and the empty "off" choice in field 2 (12 00).
    alarms.add_alarms()->mutable_snooze_options()->mutable_off();
    co_return reply(std::move(alarms));
  }
};
struct CannedConfiguration : StubConfigurationService {
  Call<pb::GeneralSettingsDataResponse> get_general_settings_data(CallRequest<Empty>) override {
    pb::GeneralSettingsDataResponse settings;
    settings.mutable_data_collection()->set_value(false);
    co_return reply(std::move(settings));
  }
  Call<pb::DisplaySettingsResponse> get_display_settings(CallRequest<Empty>) override {
    pb::DisplaySettingsResponse display;
    display.mutable_brightness();
    co_return reply(std::move(display));
  }
  Call<pb::ListSoundsResponse> list_sounds(CallRequest<Empty>) override {
    pb::ListSoundsResponse sounds;
    // The seven letters of the id take 0A 07 in front, and the sound around them is 2 + 7 = 9
    // bytes long, hence 0A 09 0A 07.
    sounds.add_sounds()->set_id("PriceUp");
    co_return reply(std::move(sounds));
  }
};
// Hands out its items, all ready at once, then ends or fails.
class ListStream : public ReplyStream<pb::DownloadFirmwareResponse> {
 public:
  explicit ListStream(std::vector<Item> items) : items_(std::move(items)) {}
  boost::asio::awaitable<std::optional<Item>> next() override {
    // An empty optional marks the end of the stream. The index is not moved here, so further calls
    // after the end give the same answer.
    if (at_ == items_.size()) co_return std::nullopt;
    co_return items_[at_++];
  }
  // Tells the reader that next() will not wait, which lets the router gather several frames before
  // it sends. It stays true at the end as well, since the end is also known at once.
  bool ready() const override { return true; }

 private:
  std::vector<Item> items_;
  // Index of the next item to hand out; it runs from 0 to items_.size() and never past it.
  std::size_t at_ = 0;
};

struct CannedUpgrade : StubUpgradeService {
  // Hash "fail": one progress item, then a status.
  StreamCall<pb::DownloadFirmwareResponse> download_firmware(
      CallRequest<pb::DownloadFirmwareRequest> request) override {
    std::vector<ListStream::Item> items;
    pb::DownloadFirmwareResponse zero;
    // A progress item with nothing set inside it: present, but of length zero on the wire.
    zero.mutable_download_progress();
    items.emplace_back(zero);
    if (request.message.hash() == "fail") {
      // An item is either a message or a status. A status becomes the call's trailers and not a
      // frame, so the progress item before it still reaches the client.
      items.emplace_back(tl::unexpected(Status(Code::FailedPrecondition, "no space")));
    } else {
      pb::DownloadFirmwareResponse total;
      total.mutable_download_progress()->set_total_mb(5.0F);
      items.emplace_back(total);
      pb::DownloadFirmwareResponse finished;
      finished.mutable_download_finished()->set_hash("h");
      items.emplace_back(finished);
    }
    StreamReply<pb::DownloadFirmwareResponse> reply;
    // The stream owns its items, because the router reads them after this coroutine and its local
    // vector are gone.
    reply.stream = std::make_unique<ListStream>(std::move(items));
    co_return reply;
  }
  Call<pb::GetAutoUpgradeResponse> get_auto_upgrade(CallRequest<Empty>) override {
    // A message with no field set encodes to nothing, so the client gets a frame whose length is
    // zero, not an empty body.
    co_return reply(pb::GetAutoUpgradeResponse());
  }
};
struct CannedAccounts : StubAccountManagementService {
  Call<std::string> connect_app(CallRequest<pb::ConnectAppRequest>) override {
    co_return reply(std::string("abc"));
  }
  Call<pb::GetAllAccountsResponse> get_all_accounts(CallRequest<Empty>) override {
    co_return reply(pb::GetAllAccountsResponse());
  }
};

TEST(ApiRouter, RepliesByteForByte) {
  ApiServices s;
  s.authentication = std::make_shared<CannedAuthentication>();
  s.metadata = std::make_shared<CannedMetadata>();
  s.system = std::make_shared<CannedSystem>();
  s.network = std::make_shared<CannedNetwork>();
  s.alarm = std::make_shared<CannedAlarm>();
  s.configuration = std::make_shared<CannedConfiguration>();
  s.upgrade = std::make_shared<CannedUpgrade>();
  s.account_management = std::make_shared<CannedAccounts>();
  s.initial_setup = std::make_shared<CannedInitialSetup>();
  // The scene management slot is left empty: grpc_router builds with gaps that api_side would
  // refuse, and none of the cases below calls a scene method.
  const web::Handler router = grpc_router(std::move(s));
  // The expected alarm reply in field order: the seven packed days in field 3, the sound id in
  // field 4 with length 0x12 = 18, and the snooze options in field 5, six bytes that wrap a
  // four-byte submessage with the two enum numbers.
  const std::string alarm_info = bytes({0x1A, 0x07, 1, 2, 3, 4, 5, 6, 7, 0x22, 0x12}) +
                                 "GreenCandleMorning" +
                                 bytes({0x2A, 0x06, 0x0A, 0x04, 0x08, 0x02, 0x10, 0x01});
  struct Case {
    const char* path;
    std::string request;
    std::string reply;
  };
  // A tag byte is the field number times 8 plus the wire type, 0 for a varint and 2 for data with
  // a length: 0x0A is field 1 with a length, 0x22 is field 4. Empty request strings are sent as a
  // frame of length zero.
  const std::vector<Case> cases = {
      {"/orvane.dalk.web.AuthenticationService/Login", "", bytes({0x10, 0x90, 0x1C})},
      {"/orvane.dalk.web.MetadataService/GetMetadata", bytes({0x08, 0x01}),
       bytes({0x0A, 0x05}) + "1.2.3"},
      {"/orvane.dalk.web.SystemService/HasPassword", "", bytes({0x08, 0x01})},
      {"/orvane.dalk.web.NetworkService/GetNetworkConfig", "", bytes({0x0A, 0x00})},
      {"/orvane.dalk.web.NetworkService/GetWifiStatus", "", bytes({0x0A, 0x00})},
      {"/orvane.dalk.web.AlarmService/GetAlarmInfo", "", alarm_info},
      {"/orvane.dalk.web.ConfigurationService/GetGeneralSettingsData", "", bytes({0x22, 0x00})},
      {"/orvane.dalk.web.ConfigurationService/GetDisplaySettings", "", bytes({0x0A, 0x00})},
      {"/orvane.dalk.web.UpgradeService/GetAutoUpgrade", "", ""},
      {"/orvane.dalk.web.AccountManagementService/ConnectApp", "", bytes({0x0A, 0x03}) + "abc"},
      {"/orvane.dalk.web.AccountManagementService/GetAllAccounts", "", ""},
      {"/orvane.dalk.web.SystemService/GetTimezone", "", bytes({0x0A, 0x00})},
      {"/orvane.dalk.web.InitialSetupService/GetSettingsData", "", bytes({0x32, 0x00})},
      {"/orvane.dalk.web.ConfigurationService/ListSounds", "",
       bytes({0x0A, 0x09, 0x0A, 0x07}) + "PriceUp"},
      {"/orvane.dalk.web.AlarmService/ListAlarms", "", bytes({0x0A, 0x04, 0x3A, 0x02, 0x12, 0x00})},
  };
  for (const Case& c : cases) {
    auto request = make_request(c.path);
    request.extensions.insert(session::Handle{"s1", true});
    auto recorded = run(router, request, {frame(c.request)});
    // Compares the frame header too, so a wrong length or compression flag fails the case, not
    // just a wrong message.
    EXPECT_EQ(recorded.body(), frame(c.reply)) << c.path;
    // The lookup yields a null pointer when the trailer is missing; the empty text then fails the
    // comparison for this path and the loop goes on.
    EXPECT_EQ(recorded.trailers.find("grpc-status") ? *recorded.trailers.find("grpc-status") : "",
              "0")
        << c.path;
  }
}

TEST(ApiRouter, DownloadStreamFramesItsItemsThenItsStatus) {
  ApiServices s;
  s.upgrade = std::make_shared<CannedUpgrade>();
  const web::Handler router = grpc_router(std::move(s));
  auto request = make_request("/orvane.dalk.web.UpgradeService/DownloadFirmware");
  request.extensions.insert(session::Handle{"s1", true});
  // The hash is "x", so the handler takes its normal branch with two progress items and a finished
  // one.
  auto recorded = run(router, request, {frame(bytes({0x0A, 0x01, 'x'}))});
  // Ready together, the three frames travel in one chunk.
  ASSERT_EQ(recorded.chunks.size(), 1u);
  // In the second frame 0x15 is field 2 as a 32-bit value, and 5.0 as a float is 0x40A00000, sent
  // low byte first as 00 00 A0 40. With its tag that makes the length 5.
  EXPECT_EQ(recorded.chunks[0], frame(bytes({0x0A, 0x00})) +
                                    frame(bytes({0x0A, 0x05, 0x15, 0x00, 0x00, 0xA0, 0x40})) +
                                    frame(bytes({0x12, 0x03, 0x0A, 0x01, 'h'})));
  EXPECT_EQ(*recorded.trailers.find("grpc-status"), "0");

  auto failing = make_request("/orvane.dalk.web.UpgradeService/DownloadFirmware");
  failing.extensions.insert(session::Handle{"s1", true});
  auto failed = run(router, failing, {frame(bytes({0x0A, 0x04, 'f', 'a', 'i', 'l'}))});
  // The frame sent before the failure stays valid; the error adds no frame of its own.
  EXPECT_EQ(failed.body(), frame(bytes({0x0A, 0x00})));
  // 9 is FAILED_PRECONDITION, the code the handler put into its last item.
  EXPECT_EQ(*failed.trailers.find("grpc-status"), "9");
  // Read without message_of on purpose of seeing the wire form, in which the space must be
  // percent-encoded.
  EXPECT_EQ(*failed.trailers.find("grpc-message"), "no%20space");
}

TEST(ApiRouter, IsAuthenticatedAnswersFromTheAttachedSession) {
  ApiServices s;
  // The implementation gets a null pointer, so the test is limited to IsAuthenticated, which
  // answers from the handle attached to the request. Other methods should not be called on this
  // router.
  s.authentication = std::make_shared<AuthenticationServiceImpl>(nullptr);
  const web::Handler router = grpc_router(std::move(s));
  auto anonymous = make_request("/orvane.dalk.web.AuthenticationService/IsAuthenticated");
  auto recorded = run(router, anonymous, {frame("")});
  // "Not authenticated" is false, the default, so the message is empty and only the frame header
  // is sent; with a session the value true appears as 08 01.
  EXPECT_EQ(recorded.body(), frame(""));
  EXPECT_EQ(recorded.field("grpc-status"), "0");
  auto known = make_request("/orvane.dalk.web.AuthenticationService/IsAuthenticated");
  known.extensions.insert(session::Handle{"s1", true});
  EXPECT_EQ(run(router, known, {frame("")}).body(), frame(bytes({0x08, 0x01})));
}

TEST(ApiRouter, AccessCheckLogsWithoutCredentials) {
  // The process id keeps test processes that run at the same time from writing to one another's
  // file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("dalk-api-auth-" + std::to_string(::getpid()) + ".log");
  ::setenv("DALK_LOG", "debug", 1);
  log::Options options;
  options.output = log::Options::Output::File;
  options.file = file;
  ASSERT_TRUE(log::init(options));
  // No handlers are needed: the request carries no attached session, so it is refused by the check
  // before any service is used.
  const web::Handler router = grpc_router(ApiServices());
  auto request = make_request("/orvane.dalk.web.SystemService/Reboot");
  // Both credentials contain the word "secret", so the single search at the end covers the cookie
  // and the authorization header.
  request.headers.add("cookie", "session_id=secret-session");
  request.headers.add("authorization", "Bearer secret-token");
  run(router, request, {frame("")});
  log::flush();  // the logger writes in batches
  std::ifstream in(file);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The text is already in memory, so the file can go before the expectations, and a failing one
  // leaves nothing behind.
  std::filesystem::remove(file);
  // The content type is logged with its value, but cookie and authorization by name alone.
  EXPECT_NE(
      log.find("Intercepting request: POST /orvane.dalk.web.SystemService/Reboot HTTP/2.0 headers: "
               "content-type: application/grpc, cookie, authorization"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST(ApiPreviewStream, YieldsEmptyMessagesUntilDroppedThenEndsThePreview) {
  int ended = 0;
  // The callback runs when the stream is destroyed and writes to ended, which is declared first so
  // that it still exists then. The short interval keeps the three pulls quick.
  auto stream = std::make_unique<PreviewStream>([&] { ++ended; }, std::chrono::milliseconds(1));
  boost::asio::io_context io;
  int items = 0;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          auto item = co_await stream->next();
          // Two layers are checked: the optional is empty when the stream has ended, and the item
          // inside may hold an error in place of a message.
          if (item && item->has_value()) ++items;
        }
      },
      boost::asio::detached);
  // Returns as soon as the coroutine is done; the ten seconds only bound the wait if an item never
  // arrives.
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(items, 3);
  // Pulling items, and even the end of the coroutine that pulled them, must not end the preview
  // while the stream object lives.
  EXPECT_EQ(ended, 0);
  stream.reset();
  // The count is read right after the reset, so the callback must have run during destruction, and
  // exactly once.
  EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace dalk::api
