// The API side of the web front: the ten services behind the cookie jar and
// the login layers. Services whose bodies are not in this build answer
// UNIMPLEMENTED; authentication and metadata are served.
#include "dalk/api/api_side.hpp"
#include "dalk/startup/startup.hpp"

namespace dalk::startup {

web::Handler default_api_side(const StartupOutput& output) {
  api::ApiState state;
  state.sessions = output.sessions;
  state.device = output.core.manager;
  return api::api_side(std::move(state));
}

}  // namespace dalk::startup
