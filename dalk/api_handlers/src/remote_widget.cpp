/*
 * Turns a remote widget's URL into either a stored widget record or the parameters the widget
 * offers. Both ways run the same chain: check the URL, derive the metadata URL, fetch it, parse
 * the body. The record then needs its icon resolved against the metadata URL, while the parameter
 * answer needs only the params converted. A failed step ends the chain, logs the detail as a
 * warning and gives the caller a short fixed text. URL editing goes through libcurl's URL handles,
 * which own their memory and are freed on every return path.
 */
#include "remote_widget.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "common.hpp"
#include "dalk/http/client.hpp"
#include "dalk/http/url.hpp"
#include "dalk/shared/log.hpp"

namespace dalk::api_handlers {

namespace {

using namespace std::chrono_literals;

struct UrlFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// CURLU_NON_SUPPORT_SCHEME makes curl accept a scheme it has no protocol handler for, so only the
// syntax is judged here.
Result<UrlHandle> url_handle(const std::string& text) {
  UrlHandle h(curl_url());
  if (!h) return fail("out of memory");
  const CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return h;
}

std::string url_text(CURLU* h) {
  char* out = nullptr;
  // Curl allocates the text, so it is copied and then released with curl_free. Failure comes back
  // as an empty string, which a caller must tell apart itself.
  if (curl_url_get(h, CURLUPART_URL, &out, 0) != CURLUE_OK || out == nullptr) return {};
  std::string text(out);
  curl_free(out);
  return text;
}

constexpr auto kMetadataTimeout = 120s;

http::Client metadata_client() {
  http::Limits limits;
  // The limit covers the whole exchange: 120 s becomes 120000 ms.
  limits.total_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kMetadataTimeout);
  // A metadata document is small; anything near this is not one.
  limits.max_body_bytes = 1024 * 1024;
  return http::Client(limits);
}

// The body of a 2xx reply; otherwise the transport error, or none for a
// reply with another status.
struct Fetched {
  std::optional<std::string> body;
  std::optional<Error> error;
};

// The URL is taken by value because it has to live in the coroutine frame while the request is
// suspended.
boost::asio::awaitable<Fetched> fetch(std::string url) {
  const http::Client client = metadata_client();
  auto reply = co_await client.get(http::Request(std::move(url)));
  if (!reply) co_return Fetched{std::nullopt, reply.error()};
  // Both fields stay empty for a status such as 404, which is how the callers know to log without
  // an error text.
  if (reply->status < 200 || reply->status > 299) co_return Fetched{};
  co_return Fetched{std::move(reply->body), std::nullopt};
}

Checked<config::WidgetKind> unexpected_error() {
  return {std::nullopt, FieldViolations("widget_kind.remote_widget", "Unexpected error!")};
}

boost::asio::awaitable<Checked<config::WidgetKind>> remote_widget_kind(std::string widget_url) {
  // This parse only picks the more precise "Invalid URL!" answer; its result is dropped and
  // metadata_url parses the text again.
  if (auto parsed = http::Url::parse(widget_url); !parsed) {
    log::warn(kSceneTarget, "Invalid URL, stopping", {log::dbg("err", parsed.error().chain())});
    co_return Checked<config::WidgetKind>{std::nullopt,
                                          FieldViolations("widget_kind.remote_widget", "Invalid URL!")};
  }
  auto metadata = metadata_url(widget_url);
  if (!metadata) {
    log::warn(kSceneTarget, "Failed to get path segments", {log::dbg("err", metadata.error().chain())});
    co_return unexpected_error();
  }
  Fetched fetched = co_await fetch(*metadata);
  if (!fetched.body) {
    if (fetched.error) {
      log::warn(kSceneTarget, "Failed to get metadata, stopping", {log::dbg("err", fetched.error->chain())});
    } else {
      log::warn(kSceneTarget, "Failed to get metadata, stopping");
    }
    co_return unexpected_error();
  }
  auto document = config::RemoteWidgetMetadata::parse(*fetched.body);
  if (!document) {
    log::warn(kSceneTarget, "Failed to parse metadata, stopping", {log::dbg("err", document.error().chain())});
    co_return unexpected_error();
  }
  // The base is the metadata URL, not the widget URL. With metadata at "/a/metadata" the icon
  // "icon.png" becomes "/a/icon.png"; against the widget's own "/a" it would become "/icon.png".
  auto icon = resolve_reference(*metadata, document->assets.icon);
  if (!icon) {
    log::warn(kSceneTarget, "Failed to add path segments, stopping", {log::dbg("err", icon.error().chain())});
    co_return unexpected_error();
  }
  // The widget URL is moved only here, after its last other use, and is stored as the caller wrote
  // it.
  config::RemoteWidget widget{document->name, document->description, std::move(widget_url), std::move(*icon),
                              nlohmann::json(nullptr)};
  co_return Checked<config::WidgetKind>{config::WidgetKind(std::move(widget)), {}};
}

}  // namespace

Result<std::string> metadata_url(std::string_view widget_url) {
  auto parsed = http::Url::parse(widget_url);
  if (!parsed) return tl::unexpected(parsed.error());
  // A path segment can be appended only to a path that starts with a slash, so an empty or opaque
  // path is refused.
  if (parsed->path().empty() || parsed->path().front() != '/') {
    return fail("relative URL with a cannot-be-a-base base");
  }
  auto h = url_handle(parsed->text());
  if (!h) return tl::unexpected(h.error());
  const std::string& path = parsed->path();
  // The root is a case of its own because plain appending would turn "/" into "//metadata".
  const std::string new_path = path == "/" ? std::string("/metadata") : path + "/metadata";
  // Only the path part is replaced. Without CURLU_URLENCODE it is stored as given, so escapes
  // already in it are not encoded a second time.
  const CURLUcode rc = curl_url_set(h->get(), CURLUPART_PATH, new_path.c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return url_text(h->get());
}

Result<std::string> resolve_reference(const std::string& base, const std::string& reference) {
  auto h = url_handle(base);
  if (!h) return tl::unexpected(h.error());
  // On a handle that holds a URL, setting a relative one resolves it.
  const CURLUcode rc = curl_url_set(h->get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  auto text = url_text(h->get());
  // url_text signals failure by an empty string; here that becomes a proper error.
  if (text.empty()) return fail("the resolved URL has no text form");
  return text;
}

// `kind` is a bare pointer, so the message behind it must outlive the await. The remote branch
// copies the URL out of it before anything is fetched.
boost::asio::awaitable<Checked<config::WidgetKind>> convert_widget_kind(const pb::WidgetKind* kind,
                                                                        std::string field) {
  if (kind == nullptr) co_return Checked<config::WidgetKind>{std::nullopt, FieldViolations(field, "Missing value!")};
  if (kind->value_case() == pb::WidgetKind::VALUE_NOT_SET) {
    // The message is present but none of its alternatives is set; a field "kind" is reported as
    // "kind.value".
    co_return Checked<config::WidgetKind>{std::nullopt, FieldViolations(field + ".value", "Missing value!")};
  }
  if (kind->value_case() == pb::WidgetKind::kRemoteWidget) {
    co_return co_await remote_widget_kind(kind->remote_widget().widget_url());
  }
  // Kinds other than the remote one need no network and finish without suspending.
  co_return Checked<config::WidgetKind>{default_widget_kind(*kind), {}};
}

// Failures here are statuses, not field violations: InvalidArgument for a bad URL, Internal when
// no metadata URL can be built, FailedPrecondition when the document cannot be fetched or parsed.
boost::asio::awaitable<api::UnaryResult<pb::RemoteWidgetParamsResponse>> remote_widget_params(
    std::string widget_url) {
  if (auto parsed = http::Url::parse(widget_url); !parsed) {
    log::warn(kSceneTarget, "Invalid URL", {log::dbg("err", parsed.error().chain())});
    co_return api::fail(api::Code::InvalidArgument, "Invalid URL");
  }
  auto metadata = metadata_url(widget_url);
  if (!metadata) {
    log::warn(kSceneTarget, "Failed to get path segments", {log::dbg("err", metadata.error().chain())});
    co_return api::fail(api::Code::Internal, "Failed to get path segment");
  }
  Fetched fetched = co_await fetch(*metadata);
  if (!fetched.body) {
    if (fetched.error) {
      log::warn(kSceneTarget, "Failed to get metadata", {log::dbg("err", fetched.error->chain())});
    } else {
      log::warn(kSceneTarget, "Failed to get metadata");
    }
    co_return api::fail(api::Code::FailedPrecondition, "Failed to get metadata");
  }
  auto document = config::RemoteWidgetMetadata::parse(*fetched.body);
  if (!document) {
    log::warn(kSceneTarget, "Failed to parse metadata", {log::dbg("err", document.error().chain())});
    co_return api::fail(api::Code::FailedPrecondition, "Failed to parse metadata");
  }
  pb::RemoteWidgetParamsResponse response;
  *response.mutable_remote_widget_params() = struct_of(document->params);
  co_return api::reply(std::move(response));
}

}  // namespace dalk::api_handlers
