/*
 * Plays both ends of a connection for a handler under test: ChunkedBody feeds it the request, and
 * RecordingSink copies its answer into a Recorded. run ties the two together, drives the coroutine
 * and returns the recording. The sink also reads the body's counter when the head goes out, so a
 * test can tell whether the handler answered before taking its input. make_request, frame and
 * bytes build that input.
 */
#pragma once
// Runs handlers against an in-memory request and a response recorder, so a
// call can be checked on its raw bytes without a socket.

#include "dalk/web/transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

namespace dalk::grpc::testing {

// Hands out the body in the given pieces and counts how many were taken.
class ChunkedBody : public web::BodySource {
 public:
  explicit ChunkedBody(std::vector<std::string> chunks) : chunks_(chunks.begin(), chunks.end()) {}
  boost::asio::awaitable<std::optional<std::string>> next() override {
    // An exhausted body keeps answering nullopt and leaves the count alone, so taken counts
    // pieces, not calls.
    if (chunks_.empty()) co_return std::nullopt;
    ++taken;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return chunk;
  }
  int taken = 0;

 private:
  std::deque<std::string> chunks_;
};

struct Recorded {
  int status = 0;
  web::Headers head;
  bool head_ended_stream = false;
  std::vector<std::string> chunks;
  web::Headers trailers;
  int taken_at_head = -1;  // body pieces read when the head went out
  bool ended = false;

  std::string body() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
  // Looks in both places because a gRPC status can arrive in either; the marker keeps an absent
  // field apart from an empty one.
  std::string field(std::string_view name) const {
    if (const auto* v = head.find(name)) return *v;
    if (const auto* v = trailers.find(name)) return *v;
    return "<none>";
  }
};

class RecordingSink : public web::ResponseSink {
 public:
  RecordingSink(Recorded& out, const ChunkedBody* body) : out_(out), body_(body) {}
  boost::asio::awaitable<void> send_head(int status, web::Headers& headers, bool end) override {
    if (body_ != nullptr) out_.taken_at_head = body_->taken;
    out_.status = status;
    out_.head = headers;
    out_.head_ended_stream = end;
    out_.ended = end;
    co_return;
  }
  boost::asio::awaitable<void> send_data(std::string data) override {
    out_.chunks.push_back(std::move(data));
    co_return;
  }
  boost::asio::awaitable<void> send_end(web::Headers trailers) override {
    out_.trailers = std::move(trailers);
    out_.ended = true;
    co_return;
  }

 private:
  Recorded& out_;
  const ChunkedBody* body_;
};

inline web::Request make_request(std::string path, std::string content_type = "application/grpc",
                                 web::HttpVersion version = web::HttpVersion::Http2) {
  web::Request request;
  request.method = "POST";
  request.path = std::move(path);
  // Copied from the member, since the parameter has been moved from by now.
  request.target = request.path;
  request.version = version;
  if (!content_type.empty()) request.headers.add("content-type", std::move(content_type));
  return request;
}

// Runs the handler to completion on a private io_context.
inline Recorded run(const web::Handler& handler, web::Request& request, ChunkedBody& body) {
  request.set_body_source(&body);
  Recorded recorded;
  RecordingSink sink(recorded, &body);
  web::Response response(sink);
  // Declared after the objects the coroutine refers to, so it is destroyed before them when the
  // timeout below throws.
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await handler(request, response);
        if (!response.finished()) co_await response.finish();
      },
      boost::asio::use_future);
  io.run_for(std::chrono::seconds(10));
  if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    throw std::runtime_error("handler did not finish");
  }
  // Rethrows what the handler threw, so the exception reaches the test.
  done.get();
  return recorded;
}

inline Recorded run(const web::Handler& handler, web::Request& request,
                    std::vector<std::string> chunks) {
  ChunkedBody body(std::move(chunks));
  return run(handler, request, body);
}

// gRPC's message prefix: the flag byte, then the length in four bytes, highest first. A message of
// 258 bytes with flag 0 starts 0, 0, 0, 1, 2.
inline std::string frame(std::string_view message, unsigned char flag = 0) {
  std::string out;
  out += static_cast<char>(flag);
  const auto n = static_cast<std::uint32_t>(message.size());
  out += static_cast<char>(n >> 24);
  out += static_cast<char>(n >> 16);
  out += static_cast<char>(n >> 8);
  out += static_cast<char>(n);
  out += message;
  return out;
}

// Takes ints so that 0 and values above 127 can be listed plainly; the cast keeps the low eight
// bits.
inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

}  // namespace dalk::grpc::testing
