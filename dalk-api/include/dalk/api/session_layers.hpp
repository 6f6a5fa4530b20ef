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

namespace dalk::device {
class DeviceManager;
}

namespace dalk::api {

// True when root has a password (so an empty login cannot succeed); read
// from the device's own files, without asking the session service.
using PasswordPresence = std::function<boost::asio::awaitable<bool>()>;

// The device's answer (DeviceManager::has_password); one it cannot give
// counts as no password.
PasswordPresence password_presence(std::shared_ptr<device::DeviceManager> device);

// For the HTTP side (web::HttpPlatform::confirmed_session): whether a
// request carries the cookie of a session the store confirmed moments ago
// while root has a password, so that a file's request vouches for its
// connection as a call with that session does (the automatic login's
// session vouches for nothing). Asks the platform nothing: the store
// answers from what it keeps, and the password's presence is the device's
// kept answer. Without `password_set` no request vouches.
std::function<boost::asio::awaitable<bool>(const web::Request&)> confirmed_session_check(
    std::shared_ptr<session::SessionStore> store, PasswordPresence password_set);

// A request without a live session cookie logs in with the empty password;
// that succeeds only while root has none, so the attempt (a call to the
// platform's session service) is skipped while `password_set` says root has
// one. A client that already holds a live session keeps it. Never fails the
// request.
web::Handler no_password_layer(web::Handler inner, std::shared_ptr<session::SessionStore> store,
                               PasswordPresence password_set = {});

// Finds the session named by the request's cookie, extends it, puts the
// renewed cookie into the jar and the session (session::Handle) into the
// request's extensions. Never fails the request. When the platform was too
// busy to look the session up, the request carries that mark instead
// (session_from_request then answers UNAVAILABLE). Both layers tell the
// store the request's client address, and the session layer leaves it in
// the extensions for the handlers (client_from_request).
web::Handler session_layer(web::Handler inner, std::shared_ptr<session::SessionStore> store);

class AuthInterceptor {
 public:
  // Passes a request that carries a session; otherwise the status of
  // session_from_request.
  static tl::expected<void, grpc::Status> intercept(const web::Request& request);
  // The check as a layer: a refused call is answered with the status and
  // never reaches `inner`.
  static web::Handler layer(web::Handler inner);
};

// The session the session layer attached; without one UNAUTHENTICATED
// "Missing or invalid session", or UNAVAILABLE when the platform was too
// busy to look the request's session up.
tl::expected<session::Handle, grpc::Status> session_from_request(const web::Extensions& extensions);

// The client of the request, as the session layers saw it (none for a
// request that did not pass them).
session::Client client_from_request(const web::Extensions& extensions);

// The status of a failed session operation: UNAVAILABLE with the error's
// text when the platform was busy, RESOURCE_EXHAUSTED when a login was
// throttled for its address's failures, else `code` with it.
grpc::Status session_failure_status(const session::SessionError& error, grpc::Code code);

grpc::Status missing_session_status();

}  // namespace dalk::api
