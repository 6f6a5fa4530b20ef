#pragma once
// What the platform needs of the firmware update and the web front, as
// plain callables so start-up can pass the real ones when they exist.

#include <dalk/shared/error.hpp>

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace dalk::device {

// The installed firmware, read once at start.
struct FirmwareIdentity {
  std::string version;
  std::string major;
  bool plus = false;  // the version contains "-plus"
  friend bool operator==(const FirmwareIdentity&, const FirmwareIdentity&) = default;
};

using FirmwareIdentityReader = std::function<Result<FirmwareIdentity>()>;
// Builds the support archive (blocking; run on the blocking pool). A stop
// request (its caller has gone) ends the build early with an error.
using SupportArchiveBuilder = std::function<Result<std::vector<std::uint8_t>>(bool encrypt, std::stop_token stop)>;

// The defaults of a platform built without them (the daemon passes the real
// ones): both fail with "... not available".
Result<FirmwareIdentity> firmware_identity_unavailable();
Result<std::vector<std::uint8_t>> support_archive_unavailable(bool encrypt, std::stop_token stop);

}  // namespace dalk::device
