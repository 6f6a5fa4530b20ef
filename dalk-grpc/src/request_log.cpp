/*
 * Logs one event per gRPC call when its response head goes out. `request_log_layer` wraps a
 * handler; for each call `logged` notes path, peer and start time, then runs the handler against a
 * `LogSink` that logs the head and forwards everything to the real response. The gRPC code is read
 * from that head, so a head without `grpc-status` is logged as OK.
 */
#include "dalk/grpc/layers.hpp"
#include "dalk/grpc/status.hpp"

#include "dalk/shared/log.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

namespace dalk::grpc {

// Returns 0 when the field is absent or isn't a plain signed 32-bit decimal, so a malformed value
// can't be told from OK.
int grpc_code_of(const web::Headers& head) {
  const std::string* value = head.find("grpc-status");
  if (value == nullptr || value->empty()) return 0;
  for (char c : *value) {
    // Rejects anything outside visible ASCII, so `1 ` with a trailing space yields 0, not 1.
    if (c < 0x21 || c > 0x7E) return 0;
  }
  std::string_view text = *value;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    magnitude = magnitude * 10 + (c - '0');
    // One above the int32 maximum is let through so that `-2147483648` parses; the positive case
    // is rejected after the sign is applied. Checking at each digit also keeps the 64-bit value
    // from overflowing on long input.
    if (magnitude > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return 0;
  }
  const std::int64_t code = negative ? -magnitude : magnitude;
  if (code > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<int>(code);
}

// 1499 ns gives `0.000001` and 1500 ns gives `0.000002`; negative durations count as zero.
std::string latency_text(std::int64_t nanoseconds) {
  // Whole microseconds, rounded to the nearest, in integers: no floating
  // point formatting on every call.
  const std::int64_t micros = (std::max<std::int64_t>(nanoseconds, 0) + 500) / 1000;
  return fmt::format(FMT_COMPILE("{}.{:06}"), micros / 1'000'000, micros % 1'000'000);
}

namespace {

struct CallRecord {
  std::string method;
  std::string client_ip;
  std::chrono::steady_clock::time_point start;
};

void log_call(const CallRecord& record, int http_status, const web::Headers& head) {
  // Tested first so that a disabled log level costs no clock read or formatting.
  if (!log::enabled(log::Level::Info, kRequestLogTarget)) return;
  const auto elapsed = std::chrono::steady_clock::now() - record.start;
  const std::string latency =
      latency_text(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  const int code = grpc_code_of(head);
  if (code == 0) {
    log::info(kRequestLogTarget, "gRPC request",
              {log::disp("client_ip", record.client_ip), log::disp("method", record.method),
               log::disp("status", "OK"), log::dbg("http_status", std::to_string(http_status)),
               log::str("latency", latency)});
  } else {
    log::info(kRequestLogTarget, "gRPC request error",
              {log::disp("client_ip", record.client_ip), log::disp("method", record.method),
               log::disp("status", code_name(code)), log::dbg("grpc_code", std::to_string(code)),
               log::dbg("http_status", std::to_string(http_status)), log::str("latency", latency)});
  }
}

// Passes the response through, logging at the moment its head goes out.
class LogSink : public web::ResponseSink {
 public:
  LogSink(web::Response& outer, const web::Request& request, CallRecord record)
      : outer_(outer), request_(request), record_(std::move(record)) {}

  boost::asio::awaitable<void> send_head(int status, web::Headers& headers, bool end_of_stream) override {
    // A call the client abandoned has no answer to log, whatever the layers
    // inside made of their cancelled waits.
    if (!request_.cancelled()) log_call(record_, status, headers);
    outer_.status = status;
    // Must come after the logging above, since the move takes the fields that `log_call` reads.
    outer_.headers = std::move(headers);
    if (end_of_stream) {
      co_await outer_.finish();
    } else {
      co_await outer_.send_head();
    }
  }
  boost::asio::awaitable<void> send_data(std::string data) override {
    co_await outer_.write(std::move(data));
  }
  boost::asio::awaitable<void> send_end(web::Headers trailers) override {
    co_await outer_.finish(std::move(trailers));
  }

 private:
  // Both references belong to the caller of `logged` and must outlive the sink, which lives in
  // that coroutine's frame.
  web::Response& outer_;
  const web::Request& request_;
  CallRecord record_;
};

// Takes the shared pointer by value: the coroutine frame then holds its own share, and the inner
// handler outlives each suspension even if the layer is destroyed.
boost::asio::awaitable<void> logged(std::shared_ptr<const web::Handler> inner, web::Request& request,
                                    web::Response& response) {
  CallRecord record{request.path.empty() ? std::string("/") : request.path,
                    request.peer ? request.peer->text() : std::string("-"),
                    std::chrono::steady_clock::now()};
  LogSink sink(response, request, std::move(record));
  web::Response inner_response(sink);
  co_await (*inner)(request, inner_response);
  // Covers a handler that returns without ending its response.
  if (!inner_response.finished()) co_await inner_response.finish();
}

}  // namespace

web::Handler request_log_layer(web::Handler inner) {
  auto shared = std::make_shared<const web::Handler>(std::move(inner));
  return [inner = std::move(shared)](web::Request& request, web::Response& response) {
    return logged(inner, request, response);
  };
}

}  // namespace dalk::grpc
