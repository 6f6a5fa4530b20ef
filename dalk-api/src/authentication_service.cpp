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

web::Handler authentication_service_router(std::shared_ptr<AuthenticationService> handler) {
  using S = AuthenticationService;
  using detail::method;
  return grpc::ServiceRouter<S>(
             std::move(handler),
             {
                 method<S, &S::is_authenticated>(
                     "/orvane.dalk.web.AuthenticationService/IsAuthenticated"),
                 method<S, &S::login>("/orvane.dalk.web.AuthenticationService/Login"),
                 method<S, &S::logout>("/orvane.dalk.web.AuthenticationService/Logout"),
             })
      .handler();
}

}  // namespace dalk::api
