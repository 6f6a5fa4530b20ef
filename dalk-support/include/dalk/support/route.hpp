#pragma once
// The download route "/api/get_support_archive": the same login as the API
// (including the automatic login while root has no password), one build at
// a time, served as an attachment.

#include <chrono>
#include <cstdint>
#include <dalk/device/device_manager.hpp>
#include <dalk/web/transport.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dalk::session {
class SessionStore;
}

namespace dalk::support {

// Builds the encrypted archive (DeviceManager::build_support_archive(true)).
using ArchiveBuild =
    std::function<boost::asio::awaitable<device::ManagerResult<std::vector<std::uint8_t>>>()>;

// The route's handler, wrapped in the API's cookie jar, no-password and
// session layers. Without a session: 401 "Missing or invalid session".
// While another build runs: 429.
web::Handler support_archive_route(ArchiveBuild build,
                                   std::shared_ptr<session::SessionStore> store);

// "support_archive__20250102T030405+0000.zip.enc" for that instant (UTC).
std::string archive_file_name(std::chrono::system_clock::time_point now);

}  // namespace dalk::support
