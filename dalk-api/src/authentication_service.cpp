/*
 * Serves the authentication calls over gRPC and supplies a stub implementation of them.
 * authentication_service_router binds each path to a member of the interface, and the router
 * passes the decoded message to the handler it was given. The stub's methods hand their own name
 * and the message to answer, and read nothing from the request's extensions.
 */
#include "dalk/api/authentication_service.hpp"

#include "method.hpp"

namespace dalk::api {

Call<bool> StubAuthenticationService::is_authenticated(CallRequest<Empty> request) {
  return answer<bool>("is_authenticated", request.message);
}
Call<pb::LoginResponse> StubAuthenticationService::login(CallRequest<pb::LoginRequest> request) {
  return answer<pb::LoginResponse>("login", request.message);
}
Call<Empty> StubAuthenticationService::logout(CallRequest<Empty> request) {
  return answer<Empty>("logout", request.message);
}

// The router takes over the handler pointer, so the returned web::Handler needs nothing further
// from the caller.
web::Handler authentication_service_router(std::shared_ptr<AuthenticationService> handler) {
  using S = AuthenticationService;
  using detail::method;
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 // Open to anyone, and their messages hold a password at most.
                 method<S, &S::is_authenticated>(
                     "/orvane.dalk.web.AuthenticationService/IsAuthenticated", grpc::kTinyMessageLimit),
                 method<S, &S::login>("/orvane.dalk.web.AuthenticationService/Login", grpc::kTinyMessageLimit),
                 method<S, &S::logout>("/orvane.dalk.web.AuthenticationService/Logout", grpc::kTinyMessageLimit),
             })
      .handler();
}

}  // namespace dalk::api
