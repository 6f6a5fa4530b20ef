#include "dalk/api/session_layers.hpp"

#include <utility>

#include "dalk/api/cookie_jar.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/grpc/call.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::api {

namespace {

constexpr std::string_view kAuthTarget = "dalk::web::grpc::auth";

using SharedHandler = std::shared_ptr<const web::Handler>;
using Store = std::shared_ptr<session::SessionStore>;

// What the no-password layer learnt of the request's session, so that the
// session layer behind it does not ask the platform again: the session
// found (and so extended) or just created, or none, and whether it proves
// a login of the owner's.
struct SessionLookup {
  std::optional<session::SessionRenewal> renewal;
  bool vouches = false;
  bool platform_busy = false;
};

// Left in the extensions when the platform was too busy to look up the
// session the request names: the request is not known to be anonymous.
struct SessionUnchecked {};

bool refused_as_busy(const session::SessionError& error) {
  return error.kind() == session::SessionError::Kind::PlatformBusy;
}

session::Client client_of(const web::Request& request) {
  return session::Client{request.peer ? request.peer->ip : std::string()};
}

boost::asio::awaitable<void> log_in_without_password(SharedHandler inner, Store store,
                                                     const PasswordPresence& password_set,
                                                     web::Request& request,
                                                     web::Response& response) {
  CookieJarHandle jar = cookies_from_request(request.extensions);
  session::CookieList cookies = jar->list();
  SessionLookup lookup;
  session::Client client = client_of(request);
  auto existing = co_await store->renew_from_cookies(std::move(cookies), client);
  if (!existing) lookup.platform_busy = refused_as_busy(existing.error());
  // On a protected device every anonymous request would otherwise cost a
  // refused login at the platform.
  bool protected_device = false;
  if (password_set) protected_device = co_await password_set();
  if (existing) {
    lookup.renewal = std::move(*existing);
    // While root has no password anyone's session comes from the automatic
    // login: it proves nothing of the caller.
    lookup.vouches = protected_device;
  }
  if (!existing && !protected_device) {
    // Accepted only while root has no password; a refusal is the normal
    // case on a protected device and is not worth a log line.
    auto login = co_await store->login(std::string(), std::move(client));
    if (login) {
      jar->add(Cookie::from(*login));
      // A session just created needs no lookup: its timeout is the login's.
      lookup.renewal = session::SessionRenewal{session::Handle{login->value, true}, *login};
    } else if (refused_as_busy(login.error())) {
      // Without a busy platform this client would have been logged in.
      lookup.platform_busy = true;
    }
  }
  request.extensions.insert<SessionLookup>(std::move(lookup));
  co_await (*inner)(request, response);
}

boost::asio::awaitable<void> attach_session(SharedHandler inner, Store store, web::Request& request,
                                            web::Response& response) {
  CookieJarHandle jar = cookies_from_request(request.extensions);
  std::optional<session::SessionRenewal> renewal;
  bool vouches = true;
  bool platform_busy = false;
  session::Client client = client_of(request);
  if (SessionLookup* known = request.extensions.get<SessionLookup>()) {
    renewal = std::move(known->renewal);
    vouches = known->vouches;
    platform_busy = known->platform_busy;
    request.extensions.remove<SessionLookup>();
  } else {
    session::CookieList cookies = jar->list();
    auto found = co_await store->renew_from_cookies(std::move(cookies), client);
    // None, or the platform failed: the request goes on without a session
    // and its cookie is left alone.
    if (found) renewal = std::move(*found);
    else platform_busy = refused_as_busy(found.error());
  }
  request.extensions.insert<session::Client>(std::move(client));
  if (!renewal && platform_busy) request.extensions.insert<SessionUnchecked>(SessionUnchecked{});
  if (renewal) {
    jar->add(Cookie::from(renewal->cookie));
    request.extensions.insert<session::Handle>(std::move(renewal->handle));
    // A caller that came back with its login keeps its connection when the
    // server is full (a session made for this very request proves nothing).
    if (vouches) request.vouch_for_connection();
  }
  co_await (*inner)(request, response);
}

// Method, target, version and header names; the values of the headers that
// carry credentials are left out.
std::string describe_request(const web::Request& request) {
  std::string out =
      request.method + " " + request.target + " " + std::string(web::version_text(request.version));
  out += " headers:";
  bool first = true;
  for (const auto& field : request.headers) {
    out += first ? " " : ", ";
    first = false;
    out += field.name;
    if (web::iequals(field.name, "cookie") || web::iequals(field.name, "authorization")) continue;
    out += ": " + field.value;
  }
  return out;
}

boost::asio::awaitable<void> check_access(SharedHandler inner, web::Request& request,
                                          web::Response& response) {
  if (auto allowed = AuthInterceptor::intercept(request); !allowed) {
    co_await grpc::send_status(response, allowed.error());
    co_return;
  }
  co_await (*inner)(request, response);
}

boost::asio::awaitable<bool> confirmed_login(const Store& store, const PasswordPresence& password_set,
                                             const web::Request& request) {
  // Only a session the store already knows of: no query per file.
  const CookieJar jar(request.headers);
  if (!store->confirmed_moments_ago(jar.list())) co_return false;
  const bool protected_device = co_await password_set();
  co_return protected_device;
}

}  // namespace

PasswordPresence password_presence(std::shared_ptr<device::DeviceManager> device) {
  return [device = std::move(device)]() -> boost::asio::awaitable<bool> {
    auto present = co_await device->has_password();
    co_return present && *present;
  };
}

std::function<boost::asio::awaitable<bool>(const web::Request&)> confirmed_session_check(Store store,
                                                                                      PasswordPresence password_set) {
  if (!store || !password_set) return {};
  // The check lives as long as the HTTP side that holds it.
  return [store = std::move(store), password_set = std::move(password_set)](const web::Request& request) {
    return confirmed_login(store, password_set, request);
  };
}

web::Handler no_password_layer(web::Handler inner, Store store, PasswordPresence password_set) {
  auto shared = std::make_shared<const web::Handler>(std::move(inner));
  return [shared, store = std::move(store), password_set = std::move(password_set)](web::Request& request,
                                                                                    web::Response& response) {
    return log_in_without_password(shared, store, password_set, request, response);
  };
}

web::Handler session_layer(web::Handler inner, Store store) {
  auto shared = std::make_shared<const web::Handler>(std::move(inner));
  return [shared, store = std::move(store)](web::Request& request, web::Response& response) {
    return attach_session(shared, store, request, response);
  };
}

grpc::Status missing_session_status() {
  return grpc::Status(grpc::Code::Unauthenticated, "Missing or invalid session");
}

grpc::Status session_failure_status(const session::SessionError& error, grpc::Code code) {
  // A throttled login is a quota of the caller's own, not a busy device:
  // RESOURCE_EXHAUSTED, which clients do not retry on their own as they
  // may UNAVAILABLE.
  if (error.kind() == session::SessionError::Kind::LoginThrottled) {
    return grpc::Status(grpc::Code::ResourceExhausted, error.display());
  }
  return grpc::Status(refused_as_busy(error) ? grpc::Code::Unavailable : code, error.display());
}

tl::expected<void, grpc::Status> AuthInterceptor::intercept(const web::Request& request) {
  if (log::enabled(log::Level::Debug, kAuthTarget)) {
    log::debug(kAuthTarget, "Intercepting request: " + describe_request(request));
  }
  auto session = session_from_request(request.extensions);
  if (!session) return tl::unexpected(std::move(session.error()));
  return {};
}

web::Handler AuthInterceptor::layer(web::Handler inner) {
  auto shared = std::make_shared<const web::Handler>(std::move(inner));
  return [shared](web::Request& request, web::Response& response) {
    return check_access(shared, request, response);
  };
}

tl::expected<session::Handle, grpc::Status> session_from_request(
    const web::Extensions& extensions) {
  if (const session::Handle* handle = extensions.get<session::Handle>()) return *handle;
  if (extensions.get<SessionUnchecked>() != nullptr) {
    const session::SessionError busy(session::SessionError::Kind::PlatformBusy);
    return tl::unexpected(grpc::Status(grpc::Code::Unavailable, busy.display()));
  }
  return tl::unexpected(missing_session_status());
}

session::Client client_from_request(const web::Extensions& extensions) {
  if (const session::Client* client = extensions.get<session::Client>()) return *client;
  return session::Client{};
}

}  // namespace dalk::api
