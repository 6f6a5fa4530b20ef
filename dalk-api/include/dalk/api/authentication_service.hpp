#pragma once
// orvane.dalk.web.AuthenticationService: login state, login and logout. Answers without a session.

#include <memory>
#include <string_view>

#include "dalk/api/handler.hpp"
#include "dalk/web/transport.hpp"
#include "web/authentication.pb.h"

namespace dalk::api {

namespace pb = orvane::dalk::web;

inline constexpr std::string_view kAuthenticationServiceName =
    "orvane.dalk.web.AuthenticationService";

// The handler interface: one operation per method, in the schema's order.
class AuthenticationService {
 public:
  virtual ~AuthenticationService() = default;
  virtual Call<bool> is_authenticated(CallRequest<Empty> request) = 0;
  virtual Call<pb::LoginResponse> login(CallRequest<pb::LoginRequest> request) = 0;
  virtual Call<Empty> logout(CallRequest<Empty> request) = 0;
};

// Answers every method UNIMPLEMENTED (after telling the observer).
class StubAuthenticationService : public AuthenticationService, protected StubHandler {
 public:
  using StubHandler::StubHandler;
  Call<bool> is_authenticated(CallRequest<Empty> request) override;
  Call<pb::LoginResponse> login(CallRequest<pb::LoginRequest> request) override;
  Call<Empty> logout(CallRequest<Empty> request) override;
};

web::Handler authentication_service_router(std::shared_ptr<AuthenticationService> handler);

}  // namespace dalk::api
