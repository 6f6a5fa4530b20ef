#pragma once
// Which releases of the device's index the running firmware may move to:
// never past a major release (the stepping-stone rule).

#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "dalk/http/url.hpp"
#include "dalk/tooling/update_index.hpp"

namespace dalk::tooling {

// The built-in base address of the update index (HTTPS, path
// /orvane-tavlo), parsed once. The host is set at build time.
const http::Url& index_base_url();

struct ReleaseQueryError {
  enum class Kind { NoReleases, DuplicateVersions } kind = Kind::NoReleases;
  std::vector<VersionName> duplicates;  // DuplicateVersions: each repeated name once
};

// Releases with this board's image whose version name lies above the running
// one up to the newest, keeping only major releases and the newest, lowest
// first; empty when the newest equals the running version; the newest alone
// when the running version is above every release.
tl::expected<std::vector<DalkMetadata>, ReleaseQueryError> latest_release_newer_than(
    const std::vector<DalkMetadata>& releases, const FirmwareVersion& running);

}  // namespace dalk::tooling
