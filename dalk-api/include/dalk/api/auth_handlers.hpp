#pragma once
// The bodies of AuthenticationService and MetadataService.

#include <cstdint>
#include <memory>

#include "dalk/api/authentication_service.hpp"
#include "dalk/api/metadata_service.hpp"
#include "dalk/device/session_store.hpp"

namespace dalk::device {
class DeviceManager;
}

namespace dalk::api {

// The login lifetime reported to clients; the same one the store asks the
// platform for.
inline constexpr std::uint32_t kLoginTimeoutSeconds = 3600;

class AuthenticationServiceImpl final : public AuthenticationService {
 public:
  explicit AuthenticationServiceImpl(std::shared_ptr<session::SessionStore> sessions)
      : sessions_(std::move(sessions)) {}

  // True exactly when the session layer attached a session.
  Call<bool> is_authenticated(CallRequest<Empty> request) override;
  // Logs root in with the password as received; the reply sets the cookie.
  Call<pb::LoginResponse> login(CallRequest<pb::LoginRequest> request) override;
  // Ends the request's session and removes its cookie.
  Call<Empty> logout(CallRequest<Empty> request) override;

 private:
  std::shared_ptr<session::SessionStore> sessions_;
};

class MetadataServiceImpl final : public MetadataService {
 public:
  explicit MetadataServiceImpl(std::shared_ptr<device::DeviceManager> device)
      : device_(std::move(device)) {}

  // The installed firmware version, or INTERNAL "Failed to detect current version".
  Call<pb::Metadata> get_metadata(CallRequest<pb::GetMetadataRequest> request) override;

 private:
  std::shared_ptr<device::DeviceManager> device_;
};

}  // namespace dalk::api
