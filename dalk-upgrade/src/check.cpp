/*
 * Works out whether a newer release than the running firmware exists and lists the releases
 * leading up to it. The running version is parsed first, then the index is read from a file
 * address or fetched over HTTP, and the release query names the target. A pass over the index then
 * gathers what lies between the two. The detailed reason for a failed fetch goes to the log, while
 * the caller gets just an error kind.
 */
#include "dalk/upgrade/check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/text.hpp"
#include "dalk/tooling/release_query.hpp"

namespace dalk::upgrade {
namespace {

using boost::asio::awaitable;
constexpr std::string_view kTarget = "dalk::firmware";

// Requires `m.assets.board` to be set; check_for_upgrade skips entries without it. Without
// integrity data the hash is the kNoChecksum text and the size 0, which stands for unknown, not
// for an empty image.
AvailableRelease to_available(const tooling::DalkMetadata& m) {
  AvailableRelease r;
  const auto& asset = *m.assets.board;
  r.hash = asset.integrity ? asset.integrity->checksum_hex() : std::string(kNoChecksum);
  r.size_bytes = asset.integrity ? asset.integrity->size_bytes : 0;
  r.version = m.dalk_version.fmt();
  r.description = m.description;
  r.url = asset.url;
  r.release_date = m.release_date;
  return r;
}

// The index, or the reason none was obtained in its debug form.
awaitable<tl::expected<tooling::Index, std::string>> fetch_index(const http::Url& base,
                                                                 const http::Client& client) {
  using Fetched = tl::expected<tooling::Index, std::string>;
  auto address = base.with_segment("index.v1.json");
  if (!address)
    co_return Fetched(tl::unexpect,
                      fmt::format("InvalidUrl({})", debug_quoted(address.error().display())));
  tl::expected<tooling::Index, std::string> index;
  if (address->scheme() == "file") {
    const std::string path = address->path();
    auto read = [path]() -> std::optional<std::string> {
      std::ifstream in(path, std::ios::binary);
      if (!in) return std::nullopt;
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    auto bytes = co_await run_blocking(read);
    if (!bytes)
      co_return Fetched(tl::unexpect,
                        fmt::format("InvalidIndexPath({})", debug_quoted("cannot read " + path)));
    // Only a view: `bytes` must stay alive until the parse below is done.
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                            bytes->size());
    index = tooling::Index::from_json_bytes(raw);
  } else {
    http::Request request(address->text());
    request.limits = index_request_limits();
    auto response = co_await client.get(request);
    if (!response)
      co_return Fetched(tl::unexpect,
                        fmt::format("RequestFailed({})", debug_quoted(response.error().chain())));
    index = tooling::Index::from_json_text(response->body);
  }
  if (!index)
    co_return Fetched(tl::unexpect, fmt::format("FailedToParse({})", debug_quoted(index.error())));
  if (index->kind != tooling::ProductKind::Dalk)
    co_return Fetched(tl::unexpect, std::string("InvalidType"));
  co_return std::move(*index);
}

}  // namespace

http::Limits index_request_limits() {
  http::Limits limits;
  limits.connect_timeout = std::chrono::seconds(15);
  limits.low_speed_bytes = 1;
  limits.low_speed_time = std::chrono::seconds(30);
  limits.total_timeout = std::chrono::seconds(120);
  limits.max_body_bytes = 8 * 1024 * 1024;
  return limits;
}

// `client` is held by reference across the awaits, so the caller must keep it alive until the
// coroutine ends. nullopt means there is nothing newer.
awaitable<CheckResult> check_for_upgrade(std::optional<http::Url> index_url,
                                         const http::Client& client, std::string running_version) {
  // Parsed before the fetch, so a malformed version fails without a request being made.
  auto running = tooling::FirmwareVersion::parse(running_version);
  if (!running) co_return CheckResult(tl::unexpect, UpgradeCheckError::InvalidVersion);
  const http::Url base = index_url ? *index_url : tooling::index_base_url();

  auto index = co_await fetch_index(base, client);
  if (!index) {
    log::warn(kTarget, "Failed to download firmware index file, " + index.error());
    co_return CheckResult(tl::unexpect, UpgradeCheckError::IndexDownloadFailed);
  }
  const auto& releases = index->dalk_releases;
  auto answer = tooling::latest_release_newer_than(releases, *running);
  if (!answer) {
    // An index without releases counts as no upgrade, not as a failure.
    if (answer.error().kind == tooling::ReleaseQueryError::Kind::NoReleases) co_return std::nullopt;
    co_return CheckResult(tl::unexpect, UpgradeCheckError::FetchUpgradeDetails);
  }
  if (answer->empty()) co_return std::nullopt;
  const tooling::FirmwareVersion target = answer->front().dalk_version;

  std::vector<AvailableRelease> taken;
  bool collecting = false;
  // Collects in index order, from just after the running version up to and including the target.
  // With 1.0, 1.1, 1.2 in the index, 1.0 running and 1.2 as target, `taken` becomes 1.1, 1.2 and
  // the reversal puts 1.2 first.
  for (const auto& m : releases) {
    if (!m.assets.board) continue;
    if (m.dalk_version == *running) {
      collecting = true;
      continue;
    }
    if (!collecting) continue;
    taken.push_back(to_available(m));
    if (m.dalk_version == target) collecting = false;
  }
  std::reverse(taken.begin(), taken.end());
  co_return std::optional(std::move(taken));
}

}  // namespace dalk::upgrade
