#pragma once
// The login layers of the API side, outside in: the no-password layer (logs
// the caller in by itself while root has no password), the session layer
// (attaches the request's valid session and renews it), and the access check
// in front of the protected services.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <tl/expected.hpp>

#include "dalk/device/session_store.hpp"
#include "dalk/grpc/status.hpp"
#include "dalk/web/transport.hpp"

namespace dalk::api {

// True when root has a password (so an empty login cannot succeed); read
// from the device's own files, without asking the session service.
using PasswordPresence = std::function<boost::asio::awaitable<bool>()>;

// A request without a live session cookie logs in with the empty password;
// that succeeds only while root has none, so the attempt (a call to the
// platform's session service) is skipped while `password_set` says root has
// one. A client that already holds a live session keeps it. Never fails the
// request.
web::Handler no_password_layer(web::Handler inner, std::shared_ptr<session::SessionStore> store,
                               PasswordPresence password_set = {});

// Finds the session named by the request's cookie, extends it, puts the
// renewed cookie into the jar and the session (session::Handle) into the
// request's extensions. Never fails the request.
web::Handler session_layer(web::Handler inner, std::shared_ptr<session::SessionStore> store);

class AuthInterceptor {
 public:
  // Passes a request that carries a session; otherwise UNAUTHENTICATED
  // "Missing or invalid session".
  static tl::expected<void, grpc::Status> intercept(const web::Request& request);
  // The check as a layer: a refused call is answered with the status and
  // never reaches `inner`.
  static web::Handler layer(web::Handler inner);
};

// The session the session layer attached, or UNAUTHENTICATED
// "Missing or invalid session".
tl::expected<session::Handle, grpc::Status> session_from_request(const web::Extensions& extensions);

grpc::Status missing_session_status();

}  // namespace dalk::api
