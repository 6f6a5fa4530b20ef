/*
 * Lets gRPC-Web clients call handlers that speak only native gRPC. `translate` picks the mode from
 * the content type, relabels the request as native and, for text calls, reads the body through
 * `Base64Body`. The handler then writes to a `WebSink`, which turns its head, data and trailers
 * into the gRPC-Web form. Native calls pass through unchanged, but only over HTTP/2.
 */
#include "dalk/grpc/layers.hpp"
#include "dalk/grpc/status.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <memory>

namespace dalk::grpc {

namespace {

enum class WebKind { None, Binary, Text };

// Matches the exact strings only: a content type with parameters or other letter case counts as
// `None`.
WebKind web_kind(const std::string* content_type) {
  if (content_type == nullptr) return WebKind::None;
  const std::string& ct = *content_type;
  if (ct == "application/grpc-web" || ct == "application/grpc-web+proto") return WebKind::Binary;
  if (ct == "application/grpc-web-text" || ct == "application/grpc-web-text+proto") return WebKind::Text;
  return WebKind::None;
}

// Request body of a gRPC-Web text call: base64 in, bytes out, decoded by
// whole 4-character groups as the pieces arrive.
class Base64Body : public web::BodySource {
 public:
  explicit Base64Body(web::BodySource* inner) : inner_(inner) {}

  boost::asio::awaitable<std::optional<std::string>> next() override {
    while (true) {
      std::optional<std::string> chunk;
      if (inner_ != nullptr) chunk = co_await inner_->next();
      if (!chunk) {
        // Up to three characters can remain at the end of the body. They are decoded as an
        // unpadded tail and cleared, so the following call reports the end.
        if (pending_.empty()) co_return std::nullopt;
        std::string out;
        if (!base64_decode(pending_, out)) throw_bad_body();
        pending_.clear();
        co_return out;
      }
      pending_ += *chunk;
      const std::size_t whole = pending_.size() / 4 * 4;
      // Too few characters for a group, so read on instead of returning an empty piece. With
      // pieces of 3 and 5 characters, the first only waits and the second completes two groups.
      if (whole == 0) continue;
      std::string out;
      if (!base64_decode(std::string_view(pending_).substr(0, whole), out)) throw_bad_body();
      pending_.erase(0, whole);
      co_return out;
    }
  }

  // `bytes` decoded take at least four characters for every three, less
  // those already waiting here.
  bool expect(std::uint64_t bytes) override {
    // For 5 bytes this is 4 + 3 = 7 characters; with 3 already pending, the inner source is asked
    // for 4.
    const std::uint64_t characters = bytes / 3 * 4 + (bytes % 3 == 0 ? 0 : bytes % 3 + 1);
    return inner_ == nullptr || characters <= pending_.size() || inner_->expect(characters - pending_.size());
  }

 private:
  [[noreturn]] static void throw_bad_body() {
    throw boost::system::system_error(boost::asio::error::invalid_argument);
  }
  web::BodySource* inner_;
  std::string pending_;
};

// Frames the inner native gRPC response as gRPC-Web: trailers become the
// body's last frame (flag 0x80), text replies are base64.
class WebSink : public web::ResponseSink {
 public:
  WebSink(web::Response& outer, WebKind kind) : outer_(outer), kind_(kind) {}

  boost::asio::awaitable<void> send_head(int status, web::Headers& headers, bool end_of_stream) override {
    outer_.status = status;
    outer_.headers = std::move(headers);
    // Replies of another content type keep theirs.
    if (const std::string* ct = outer_.headers.find("content-type");
        ct != nullptr && ct->starts_with("application/grpc")) {
      outer_.headers.set("content-type", kind_ == WebKind::Text ? "application/grpc-web-text+proto"
                                                                : "application/grpc-web+proto");
    }
    if (end_of_stream) {
      // A response that ends with its head keeps its status in the header fields; no trailer frame
      // is written.
      co_await outer_.finish();
    } else {
      co_await outer_.send_head();
    }
  }

  boost::asio::awaitable<void> send_data(std::string data) override {
    std::string encoded = encode(std::move(data));
    co_await outer_.write(std::move(encoded));
  }

  boost::asio::awaitable<void> send_end(web::Headers trailers) override {
    std::string block;
    for (const auto& field : trailers) {
      // Names are written in lower case, each field as `name:value` and CRLF without a space after
      // the colon.
      for (char c : field.name) block += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      block += ':';
      block += field.value;
      block += "\r\n";
    }
    std::string frame;
    const auto length = static_cast<std::uint32_t>(block.size());
    // Flag byte, then the length in big-endian order. The block `grpc-status:0` with its CRLF is
    // 15 bytes, so the frame starts 80 00 00 00 0F.
    frame += static_cast<char>(0x80);
    frame += static_cast<char>(length >> 24);
    frame += static_cast<char>(length >> 16);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length);
    frame += block;
    std::string encoded = encode(std::move(frame));
    co_await outer_.write(std::move(encoded));
    co_await outer_.finish();
  }

 private:
  std::string encode(std::string data) const {
    // Each piece is encoded and padded on its own, so padding may appear mid-body; `base64_decode`
    // accepts that.
    if (kind_ == WebKind::Text) return base64_encode(data, true);
    return data;
  }
  web::Response& outer_;
  WebKind kind_;
};

boost::asio::awaitable<void> translate(std::shared_ptr<const web::Handler> inner, web::Request& request,
                                       web::Response& response) {
  const WebKind kind = web_kind(request.headers.find("content-type"));
  if (kind == WebKind::None) {
    if (request.version == web::HttpVersion::Http2) {
      co_await (*inner)(request, response);
    } else {
      co_await response.send(400, "");
    }
    co_return;
  }
  if (request.method != "POST") {
    co_await response.send(405, "");
    co_return;
  }
  // Set before the inner handler runs, which then sees a native call.
  request.headers.set("content-type", "application/grpc");
  web::BodySource* original = request.body_source();
  std::unique_ptr<Base64Body> text_body;
  if (kind == WebKind::Text) {
    text_body = std::make_unique<Base64Body>(original);
    request.set_body_source(text_body.get());
  }
  // Puts the original body source back on every exit, exceptions included. It is declared after
  // `text_body` and so destroyed before it, which keeps the request from pointing at a dead
  // decoder.
  struct Restore {
    web::Request& request;
    web::BodySource* original;
    ~Restore() { request.set_body_source(original); }
  } restore{request, original};

  WebSink sink(response, kind);
  web::Response inner_response(sink);
  co_await (*inner)(request, inner_response);
  if (!inner_response.finished()) co_await inner_response.finish();
}

}  // namespace

// The inner handler is shared by all calls; each `translate` coroutine holds its own share of it
// while it runs.
web::Handler grpc_web_layer(web::Handler inner) {
  auto shared = std::make_shared<const web::Handler>(std::move(inner));
  return [inner = std::move(shared)](web::Request& request, web::Response& response) {
    return translate(inner, request, response);
  };
}

}  // namespace dalk::grpc
