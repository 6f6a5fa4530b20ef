#pragma once
// The update check: fetch the index (HTTP, or a local file for a "file"
// base), find this device's release to move to, and list the releases from
// the running build up to it, newest first.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "dalk/http/client.hpp"
#include "dalk/http/url.hpp"
#include "dalk/tooling/firmware_version.hpp"
#include "dalk/upgrade/errors.hpp"

namespace dalk::upgrade {

struct AvailableRelease {
  std::string hash;  // 64 lower-case hex digits; 64 zeros for an image without checksum
  std::string version;
  std::string description;
  std::string url;
  tooling::CalendarDate release_date;
  std::uint32_t size_bytes = 0;
  friend bool operator==(const AvailableRelease&, const AvailableRelease&) = default;
};

inline constexpr std::string_view kNoChecksum =
    "0000000000000000000000000000000000000000000000000000000000000000";

// No list: no upgrade. A list (possibly empty) of releases, newest first.
using CheckResult = tl::expected<std::optional<std::vector<AvailableRelease>>, UpgradeCheckError>;

// The limits of the index request: connect timeout, stall abort, a total
// bound and a body cap far above an index of the maker's size.
http::Limits index_request_limits();

// `index_url` absent: the built-in base address.
boost::asio::awaitable<CheckResult> check_for_upgrade(std::optional<http::Url> index_url,
                                                      const http::Client& client,
                                                      std::string running_version);

}  // namespace dalk::upgrade
