#pragma once
// The whole API side of the web front: the cookie-jar, no-password and
// session layers around the API router, which mounts server reflection and
// the ten services, each behind its request log and gRPC-Web translation,
// the seven protected ones also behind the session check.
//
//   web::WebServerParts parts;
//   parts.api_side = api::api_side(api::ApiState{sessions, device_manager, services});

#include <memory>

#include "dalk/shared/error.hpp"
#include "dalk/web/transport.hpp"

namespace dalk::device {
class DeviceManager;
}
namespace dalk::session {
class SessionStore;
}

namespace dalk::api {

class AccountManagementService;
class AlarmService;
class AuthenticationService;
class ConfigurationService;
class InitialSetupService;
class MetadataService;
class NetworkService;
class SceneManagementService;
class SystemService;
class UpgradeService;

// One handler object per service, shared by all its calls. A service left
// empty answers every method UNIMPLEMENTED.
struct ApiServices {
  std::shared_ptr<AuthenticationService> authentication;
  std::shared_ptr<MetadataService> metadata;
  std::shared_ptr<ConfigurationService> configuration;
  std::shared_ptr<SceneManagementService> scene_management;
  std::shared_ptr<AccountManagementService> account_management;
  std::shared_ptr<SystemService> system;
  std::shared_ptr<NetworkService> network;
  std::shared_ptr<UpgradeService> upgrade;
  std::shared_ptr<InitialSetupService> initial_setup;
  std::shared_ptr<AlarmService> alarm;
};

struct ApiState {
  std::shared_ptr<session::SessionStore> sessions;
  // Answers GetMetadata when `services.metadata` is empty.
  std::shared_ptr<device::DeviceManager> device;
  // Authentication defaults to the session store's login and logout.
  ApiServices services;
};

// Reflection and the ten service stacks under their prefixes; any other
// path gets grpc-status 12.
web::Handler grpc_router(ApiServices services);

// grpc_router wrapped, outside in, in the cookie jar, the no-password layer
// and the session layer. Fails, naming them, when services other than the
// two defaulted above have no handler.
Result<web::Handler> api_side(ApiState state);

}  // namespace dalk::api
