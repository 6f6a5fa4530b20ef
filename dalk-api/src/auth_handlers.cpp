#include "dalk/api/auth_handlers.hpp"

#include "dalk/api/cookie_jar.hpp"
#include "dalk/api/session_layers.hpp"
#include "dalk/device/device_manager.hpp"

namespace dalk::api {

namespace {

boost::asio::awaitable<UnaryResult<pb::LoginResponse>> log_in(
    std::shared_ptr<session::SessionStore> sessions, CookieJarHandle jar, std::string password,
    session::Client client) {
  auto cookie = co_await sessions->login(std::move(password), std::move(client));
  if (!cookie) co_return fail(session_failure_status(cookie.error(), Code::Unauthenticated));
  jar->add(Cookie::from(*cookie));
  pb::LoginResponse response;
  response.set_token(cookie->value);
  response.set_timeout_s(kLoginTimeoutSeconds);
  co_return reply(std::move(response));
}

boost::asio::awaitable<UnaryResult<Empty>> log_out(std::shared_ptr<session::SessionStore> sessions,
                                                   CookieJarHandle jar, session::Handle handle,
                                                   session::Client client) {
  auto removal = co_await sessions->logout(std::move(handle), std::move(client));
  if (!removal) co_return fail(session_failure_status(removal.error(), Code::Internal));
  jar->remove(Cookie::from(*removal));
  co_return empty_reply();
}

Call<bool> answer_now(bool value) { co_return reply(value); }

}  // namespace

Call<bool> AuthenticationServiceImpl::is_authenticated(CallRequest<Empty> request) {
  auto session = session_from_request(request.extensions);
  // Not looked up for a busy platform: neither yes nor no.
  if (!session && session.error().code == Code::Unavailable) return answer_with<bool>(session.error());
  return answer_now(session.has_value());
}

Call<pb::LoginResponse> AuthenticationServiceImpl::login(CallRequest<pb::LoginRequest> request) {
  CookieJarHandle jar = cookies_from_request(request.extensions);
  session::Client client = client_from_request(request.extensions);
  client.password_login = true;
  // The store makes the session in a task of its own once its turn at the
  // platform came; the wait for that turn is left as soon as the caller is.
  return log_in(sessions_, std::move(jar), std::move(*request.message.mutable_password()), std::move(client));
}

Call<Empty> AuthenticationServiceImpl::logout(CallRequest<Empty> request) {
  CookieJarHandle jar = cookies_from_request(request.extensions);
  auto handle = session_from_request(request.extensions);
  if (!handle) return answer_with<Empty>(handle.error());
  // The store ends the session in a task of its own once its turn at the
  // platform came; the wait for that turn is left as soon as the caller is.
  return log_out(sessions_, std::move(jar), std::move(*handle), client_from_request(request.extensions));
}

namespace {
Call<pb::Metadata> read_version(std::shared_ptr<device::DeviceManager> device) {
  auto firmware = co_await device->firmware_info();
  if (!firmware) co_return fail(Code::Internal, "Failed to detect current version");
  pb::Metadata metadata;
  metadata.set_version(firmware->version);
  co_return reply(std::move(metadata));
}
}  // namespace

Call<pb::Metadata> MetadataServiceImpl::get_metadata(CallRequest<pb::GetMetadataRequest>) {
  return read_version(device_);
}

}  // namespace dalk::api
