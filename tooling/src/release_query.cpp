/*
 * Picks the update steps from an index and supplies the address the index lives under. The
 * selection keeps releases with a board image, refuses repeated version names, finds the newest
 * and then compares it with the running version; the refusal comes first so that the newest is
 * unambiguous. Build date, commit and suffix play no part, as the comparisons use version names
 * alone.
 */
#include "dalk/tooling/release_query.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifndef DALK_UPDATE_INDEX_BASE
#define DALK_UPDATE_INDEX_BASE "https://download.orvane.example/orvane-tavlo"
#endif

namespace dalk::tooling {

const http::Url& index_base_url() {
  static const http::Url url = [] {
    auto parsed = http::Url::parse(DALK_UPDATE_INDEX_BASE);
    if (!parsed) {
      std::fputs("hardcoded url is invalid\n", stderr);
      std::abort();
    }
    return *parsed;
  }();
  return url;
}

tl::expected<std::vector<DalkMetadata>, ReleaseQueryError> latest_release_newer_than(
    const std::vector<DalkMetadata>& releases, const FirmwareVersion& running) {
  std::vector<const DalkMetadata*> candidates;
  for (const auto& r : releases) {
    if (r.assets.board) candidates.push_back(&r);
  }
  if (candidates.empty()) return tl::unexpected(ReleaseQueryError{});

  // `reported` keeps a name that occurs three times from being listed twice.
  std::vector<VersionName> met, reported;
  for (const auto* c : candidates) {
    const VersionName& name = c->dalk_version.version;
    if (std::find(met.begin(), met.end(), name) == met.end()) {
      met.push_back(name);
    } else if (std::find(reported.begin(), reported.end(), name) == reported.end()) {
      reported.push_back(name);
    }
  }
  if (!reported.empty())
    return tl::unexpected(ReleaseQueryError{ReleaseQueryError::Kind::DuplicateVersions, reported});

  const auto* newest =
      *std::max_element(candidates.begin(), candidates.end(), [](const auto* a, const auto* b) {
        return a->dalk_version.version < b->dalk_version.version;
      });
  const VersionName& n = newest->dalk_version.version;
  const VersionName& r = running.version;
  std::vector<DalkMetadata> out;
  if (n == r) return out;
  if (n < r) {
    out.push_back(*newest);
    return out;
  }
  for (const auto* c : candidates) {
    const VersionName& v = c->dalk_version.version;
    // From 24.05 with 24.08 major, 24.11 and 25.01, the result is 24.08 and 25.01: the newest is
    // kept even when it is not major.
    if (r < v && v <= n && (c->is_major || v == n)) out.push_back(*c);
  }
  std::sort(out.begin(), out.end(), [](const DalkMetadata& a, const DalkMetadata& b) {
    return a.dalk_version.version < b.dalk_version.version;
  });
  return out;
}

}  // namespace dalk::tooling
