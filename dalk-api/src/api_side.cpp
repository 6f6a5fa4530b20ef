#include "dalk/api/api_side.hpp"

#include "dalk/api/account_management_service.hpp"
#include "dalk/api/alarm_service.hpp"
#include "dalk/api/auth_handlers.hpp"
#include "dalk/api/configuration_service.hpp"
#include "dalk/api/cookie_jar.hpp"
#include "dalk/api/initial_setup_service.hpp"
#include "dalk/api/network_service.hpp"
#include "dalk/api/scene_management_service.hpp"
#include "dalk/api/session_layers.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/api/system_service.hpp"
#include "dalk/api/upgrade_service.hpp"
#include "dalk/grpc/layers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string_view>
#include <utility>
#include <vector>

namespace dalk::api {

namespace {

template <typename Stub, typename Service>
std::shared_ptr<Service> or_stub(std::shared_ptr<Service> handler) {
  if (handler) return handler;
  return std::make_shared<Stub>();
}

}  // namespace

web::Handler grpc_router(ApiServices s) {
  const grpc::Layer protect = [](web::Handler inner) {
    return AuthInterceptor::layer(std::move(inner));
  };
  grpc::ApiRouter router;
  router.mount(std::string(grpc::kReflectionServiceName),
               grpc::grpc_web_layer(grpc::reflection_service()));
  router.mount(std::string(kAuthenticationServiceName),
               grpc::service_stack(authentication_service_router(
                   or_stub<StubAuthenticationService>(std::move(s.authentication)))));
  router.mount(std::string(kMetadataServiceName),
               grpc::service_stack(
                   metadata_service_router(or_stub<StubMetadataService>(std::move(s.metadata)))));
  router.mount(std::string(kConfigurationServiceName),
               grpc::service_stack(configuration_service_router(or_stub<StubConfigurationService>(
                                       std::move(s.configuration))),
                                   protect));
  router.mount(
      std::string(kSceneManagementServiceName),
      grpc::service_stack(scene_management_service_router(
                              or_stub<StubSceneManagementService>(std::move(s.scene_management))),
                          protect));
  router.mount(
      std::string(kAccountManagementServiceName),
      grpc::service_stack(account_management_service_router(or_stub<StubAccountManagementService>(
                              std::move(s.account_management))),
                          protect));
  router.mount(
      std::string(kSystemServiceName),
      grpc::service_stack(system_service_router(or_stub<StubSystemService>(std::move(s.system))),
                          protect));
  router.mount(
      std::string(kNetworkServiceName),
      grpc::service_stack(network_service_router(or_stub<StubNetworkService>(std::move(s.network))),
                          protect));
  router.mount(
      std::string(kUpgradeServiceName),
      grpc::service_stack(upgrade_service_router(or_stub<StubUpgradeService>(std::move(s.upgrade))),
                          protect));
  router.mount(std::string(kInitialSetupServiceName),
               grpc::service_stack(initial_setup_service_router(
                   or_stub<StubInitialSetupService>(std::move(s.initial_setup)))));
  router.mount(std::string(kAlarmServiceName),
               grpc::service_stack(
                   alarm_service_router(or_stub<StubAlarmService>(std::move(s.alarm))), protect));
  return router.handler();
}

namespace {

// The services without a handler, by their full names.
std::vector<std::string_view> missing_services(const ApiServices& s) {
  const std::pair<bool, std::string_view> present[] = {
      {s.authentication != nullptr, kAuthenticationServiceName},
      {s.metadata != nullptr, kMetadataServiceName},
      {s.configuration != nullptr, kConfigurationServiceName},
      {s.scene_management != nullptr, kSceneManagementServiceName},
      {s.account_management != nullptr, kAccountManagementServiceName},
      {s.system != nullptr, kSystemServiceName},
      {s.network != nullptr, kNetworkServiceName},
      {s.upgrade != nullptr, kUpgradeServiceName},
      {s.initial_setup != nullptr, kInitialSetupServiceName},
      {s.alarm != nullptr, kAlarmServiceName},
  };
  std::vector<std::string_view> missing;
  for (const auto& [given, name] : present) {
    if (!given) missing.push_back(name);
  }
  return missing;
}

}  // namespace

Result<web::Handler> api_side(ApiState state) {
  if (!state.services.authentication && state.sessions) {
    state.services.authentication = std::make_shared<AuthenticationServiceImpl>(state.sessions);
  }
  if (!state.services.metadata && state.device) {
    state.services.metadata = std::make_shared<MetadataServiceImpl>(state.device);
  }
  // A service without its handler is a wiring fault: the device would answer
  // its calls UNIMPLEMENTED for as long as it runs.
  if (const auto missing = missing_services(state.services); !missing.empty()) {
    return dalk::fail(fmt::format("API services without a handler: {}", fmt::join(missing, ", ")));
  }
  web::Handler handler = grpc_router(std::move(state.services));
  if (state.sessions) {
    handler = session_layer(std::move(handler), state.sessions);
    PasswordPresence password_set;
    if (state.device) password_set = password_presence(state.device);
    handler = no_password_layer(std::move(handler), state.sessions, std::move(password_set));
  }
  return cookie_jar_layer(std::move(handler));
}

}  // namespace dalk::api
