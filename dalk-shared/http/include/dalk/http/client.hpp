#pragma once
// The one outbound HTTP client: GET and POST over http or https only
// (redirects included), with a connect timeout, an abort when the transfer stalls below
// a minimum speed, and a cap on the body size. A request's own headers go
// to redirect targets on the same host only. Requests run on the blocking
// pool; cancelling the awaiting task aborts the transfer.
//
//   dalk::http::Client client;                      // default limits
//   auto r = co_await client.get(dalk::http::Request(url));
//   if (r && r->status == 200) use(r->body);

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dalk/shared/error.hpp"

namespace dalk::http {

struct Limits {
  std::chrono::milliseconds connect_timeout{15'000};
  // Abort when fewer than `low_speed_bytes` per second arrive for `low_speed_time`.
  std::uint32_t low_speed_bytes = 1;
  std::chrono::seconds low_speed_time{60};
  // Whole request, from start to the last byte; none when absent.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::uint64_t max_body_bytes = 16 * 1024 * 1024;
  std::uint32_t max_redirects = 10;
};

struct Request {
  explicit Request(std::string request_url) : url(std::move(request_url)) {}
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  // Present: the request is a POST of this body (its Content-Type goes in
  // `headers`). A 301, 302 or 303 redirect turns it into a GET of the
  // target, as browsers do; 307 and 308 send the body again.
  std::optional<std::string> post_body;
  std::optional<Limits> limits;      // the client's limits when absent
};

struct Response {
  long status = 0;
  std::string body;
};

// Receives the body piece by piece on a blocking-pool thread; returning
// false stops the transfer (the request then fails with "Write failed").
using ChunkSink = std::function<bool(std::span<const std::uint8_t>)>;
// What a reader that may have all it reads before the body ends says of
// each piece: read on; read on, as it now knows it reads the body to its
// end (a length announced past the bound then refuses the body at once);
// it has what it reads (the transfer ends there as complete); or it
// refuses the body (as a ChunkSink's false).
enum class Taken { More, ToTheEnd, Enough, Refused };
using PartSink = std::function<Taken(std::span<const std::uint8_t>)>;
// Told the final reply's status once its head has arrived, before any of
// its body; false leaves the body unread: the request ends there and gives
// that status.
using StatusCheck = std::function<bool(long status)>;
// Bytes received so far and the announced total (0 when unknown).
using Progress = std::function<void(std::uint64_t received, std::uint64_t total)>;

class Client {
 public:
  explicit Client(Limits limits = {});

  const Limits& limits() const { return limits_; }

  // The whole body in memory (of the POST when the request has a body).
  boost::asio::awaitable<Result<Response>> get(Request request) const;
  // The body streamed to `sink`; gives the final HTTP status. With
  // `wants_body`, a reply it refuses is given without reading its body.
  boost::asio::awaitable<Result<long>> stream(Request request, ChunkSink sink,
                                              StatusCheck wants_body = {}) const;
  // The body streamed to `sink` until it has what it reads (Taken::Enough:
  // the request then gives the status, the rest unread). The body's bound
  // holds for what comes before that: a length announced past it is no
  // refusal by itself, since the reader may be done first (until it says
  // it reads to the end); of a piece that crosses it the sink is handed
  // the part within, and the request fails as too large only when that
  // was not enough.
  boost::asio::awaitable<Result<long>> stream_until(Request request, PartSink sink,
                                                    StatusCheck wants_body = {}) const;
  // The body written to `path` (created or truncated); gives the status.
  boost::asio::awaitable<Result<long>> download_file(Request request, std::filesystem::path path,
                                                     Progress progress) const;

 private:
  Limits limits_;
};

// The outer text of a request that failed after the response's head had
// arrived (the body was cut off or stalled), with the transfer's error as its
// cause; is_body_failure tells such failures from ones where no reply came.
inline constexpr std::string_view kBodyReadFailed = "Failed to read the response body";
bool is_body_failure(const Error& error);

// True for "http" and "https" (any letter case): the only schemes followed.
bool is_allowed_scheme(std::string_view scheme);

}  // namespace dalk::http
