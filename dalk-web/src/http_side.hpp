#pragma once
// Pieces of the HTTP side, visible to the tests.

#include "dalk/web/web_front.hpp"

#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

namespace dalk::web::detail {

inline constexpr std::string_view kHttpLogTarget = "dalk::web::http_server";

enum class Encoding { Identity, Deflate, Gzip, Brotli, Zstd };

// The encoding the client prefers among the ones offered, from all its
// Accept-Encoding fields; nullopt when nothing usable is listed.
std::optional<Encoding> choose_encoding(const Headers& request_headers);

// The media type for a path's extension (the last component's text after its
// last "."), "application/octet-stream" when there is none or it is unknown.
std::string_view mime_type_for(std::string_view path);

// Percent-decoding; nullopt when the result is not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// "0.004211": seconds with exactly six decimals.
std::string format_latency(std::chrono::nanoseconds elapsed);

// True when a body of this type and size is worth compressing: text-like
// types of at least the minimum size (not pictures other than SVG, not
// fonts, archives, media or other binary data).
bool worth_compressing(std::string_view content_type, std::size_t size);
// The whole of `data` in one encoding (not Identity).
std::string compress_whole(Encoding encoding, std::string_view data);
// Headers of a body sent in `encoding`: content-encoding and vary set,
// content-length and accept-ranges gone.
void mark_encoded(Headers& headers, Encoding encoding);

Handler access_log_layer(Handler next);
// A request that carries the cookie of a session `confirmed` names vouches
// for its connection before `next` answers it.
Handler session_vouch_layer(std::function<boost::asio::awaitable<bool>(const Request&)> confirmed, Handler next);
Handler captive_portal_layer(HttpPlatform platform, Handler next);
// A handler behind the compression layer: it is told the encoding the
// client takes (chosen once per request) and may answer with a body already
// in it (the file cache keeps encoded forms).
using EncodingAwareHandler =
    std::function<boost::asio::awaitable<void>(Request&, Response&, std::optional<Encoding>)>;
// The answer of a request that the handler behind can give at once with its
// body in its final form for the encoding (a kept file, kept encoded when it
// is worth it), which the compression layer then lets go by without a sink
// or frame of its own; none, having left the response as it was, when the
// request is to go the usual way.
using AtOnceAnswer = std::function<std::optional<boost::asio::awaitable<void>>(const Request&, Response&,
                                                                             std::optional<Encoding>)>;
Handler compression_layer(EncodingAwareHandler next, AtOnceAnswer at_once = {});

}  // namespace dalk::web::detail
