// Assembly of the web front: path normalisation, the dispatch by content
// type, the API fallback, the access log, the captive portal and the
// session's vouching for a connection.

#include "http_side.hpp"

#include "dalk/shared/log.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <chrono>

namespace dalk::web {

namespace detail {

namespace {

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7e) {
      if (c != '\t') return false;
    }
  }
  return true;
}

// Logs the access line when the response head is ready. The request's
// fields are read then, from the request itself: the layers inside the
// access log leave them as they came.
class AccessLogSink final : public ResponseSink {
 public:
  AccessLogSink(ResponseSink& next, const Request& request,
                std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
      : next_(next), request_(request), start_(start) {}

  std::chrono::steady_clock::time_point start() const { return start_; }

  boost::asio::awaitable<void> send_head(int status, Headers& headers, bool end) override {
    log_line(status, headers);
    co_await next_.send_head(status, headers, end);
  }
  // The rest passes through as it is: the next sink's own operations, with
  // no frame of this one in between.
  boost::asio::awaitable<void> send_data(std::string data) override {
    return next_.send_data(std::move(data));
  }
  boost::asio::awaitable<void> send_end(Headers trailers) override {
    return next_.send_end(std::move(trailers));
  }
  boost::asio::awaitable<void> flush() override { return next_.flush(); }
  boost::asio::awaitable<void> send_last(std::string data, Headers trailers) override {
    return next_.send_last(std::move(data), std::move(trailers));
  }
  boost::asio::awaitable<void> send_last_shared(std::shared_ptr<const std::string> data,
                                                Headers trailers) override {
    return next_.send_last_shared(std::move(data), std::move(trailers));
  }
  boost::asio::awaitable<void> send_whole_shared(int status, Headers& headers,
                                                 std::shared_ptr<const std::string> data) override {
    log_line(status, headers);
    return next_.send_whole_shared(status, headers, std::move(data));
  }

 private:
  // "192.0.2.2:51234 GET /a?b HTTP/1.1 200 4096 - 0.000031", built in one
  // buffer on the stack: the texts are copied once, into the log's buffer.
  void log_line(int status, const Headers& headers) const {
    const auto latency = format_latency(std::chrono::steady_clock::now() - start_);
    const std::string* length = headers.find("content-length");
    std::string_view length_text = "0";
    if (length != nullptr && visible_ascii(*length)) length_text = *length;
    fmt::memory_buffer line;
    auto out = std::back_inserter(line);
    if (const auto& peer = request_.peer) {
      if (peer->v6) {
        fmt::format_to(out, FMT_COMPILE("[{}]:{}"), peer->ip, peer->port);
      } else {
        fmt::format_to(out, FMT_COMPILE("{}:{}"), peer->ip, peer->port);
      }
    }
    fmt::format_to(out, FMT_COMPILE(" {} {} {} {} {} - {}"), request_.method, request_.target,
                   version_text(request_.version), status, length_text, latency);
    log::info(kHttpLogTarget, std::string_view(line.data(), line.size()));
  }

  ResponseSink& next_;
  const Request& request_;
  std::chrono::steady_clock::time_point start_;
};

constexpr std::string_view kProbeSuffixes[] = {".com", ".net", ".info", ".us", ".network"};

// Host part of an authority: no user info, no port.
std::string host_of(std::string_view authority) {
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

}  // namespace

std::string format_latency(std::chrono::nanoseconds elapsed) {
  auto count = elapsed.count();
  if (count < 0) count = 0;
  // Whole microseconds, rounded to the nearest, in integers: no floating
  // point formatting on every request.
  const auto micros = (count + 500) / 1000;
  return fmt::format(FMT_COMPILE("{}.{:06}"), micros / 1'000'000, micros % 1'000'000);
}

namespace {
// The rest of an answer whose head is still to come: its line is logged
// from this frame's sink when the head goes out.
boost::asio::awaitable<void> logged(boost::asio::awaitable<void> answer, std::chrono::steady_clock::time_point start,
                                    Request& request, Response& response) {
  AccessLogSink sink(response.sink(), request, start);
  SinkSwap swap(response, sink);
  co_await std::move(answer);
  if (!response.finished()) co_await response.finish();
}
}  // namespace

Handler access_log_layer(Handler next) {
  // Not a coroutine itself: a request passes on to the next handler's frame
  // without one of its own. The handlers live as long as the server.
  return [next = std::move(next)](Request& request, Response& response) -> boost::asio::awaitable<void> {
    // Checked first: with the line filtered out nothing of it is recorded or formatted.
    if (!log::enabled(log::Level::Info, kHttpLogTarget)) return next(request, response);
    // The next handler is called with the sink in place. An answer handed
    // over whole at once (a kept file) has passed its head through the sink
    // during the call, so its line is logged and what is left is the
    // transport's write. Any other answer has not begun (a coroutine starts
    // when awaited, and looks up the response's sink then): it runs in a
    // frame that holds the sink for it.
    AccessLogSink sink(response.sink(), request);
    auto call = [&] {
      SinkSwap swap(response, sink);
      return next(request, response);
    };
    boost::asio::awaitable<void> answer = call();
    if (response.head_sent()) return answer;
    return logged(std::move(answer), sink.start(), request, response);
  };
}

namespace {
boost::asio::awaitable<void> vouched_then(const std::function<boost::asio::awaitable<bool>(const Request&)>& confirmed,
                                          const Handler& next, Request& request, Response& response) {
  const bool vouches = co_await confirmed(request);
  if (vouches) request.vouch_for_connection();
  co_await next(request, response);
}
}  // namespace

Handler session_vouch_layer(std::function<boost::asio::awaitable<bool>(const Request&)> confirmed, Handler next) {
  if (!confirmed) return next;
  // Not a coroutine itself: a request without cookies names no session and
  // goes on in the next handler's frame. The handlers live as long as the
  // server.
  return [confirmed = std::move(confirmed), next = std::move(next)](
             Request& request, Response& response) -> boost::asio::awaitable<void> {
    if (request.headers.find("cookie") == nullptr) return next(request, response);
    return vouched_then(confirmed, next, request, response);
  };
}

namespace {
// The portal's answer when the stage is not known to be operational.
// `known`: the stage the platform keeps, when it keeps one.
boost::asio::awaitable<void> portal(const HttpPlatform& platform, const Handler& next,
                                    std::optional<SetupStage> known, Request& request, Response& response) {
  SetupStage stage = SetupStage::Operational;
  if (known) {
    stage = *known;
  } else {
    stage = co_await platform.setup_stage();
  }
  if (stage == SetupStage::Operational) {
    co_await next(request, response);
    co_return;
  }
  // For the set-up pages' routes; an operational device's routes ask
  // again in the rare case they need it, rather than every request
  // paying for the record.
  request.extensions.insert<SetupStage>(stage);
  const std::string_view path = request.path.empty() ? std::string_view("/") : request.path;
  std::string_view other_page = stage == SetupStage::FactoryDefault ? "/init_setup" : "/init_connect";
  bool redirect = path == "/" || path == other_page;
  if (!redirect) {
    const std::string* host = request.headers.find("host");
    if (host != nullptr && visible_ascii(*host)) {
      for (auto suffix : kProbeSuffixes) {
        if (host->ends_with(suffix)) {
          redirect = true;
          break;
        }
      }
    }
  }
  if (!redirect) {
    co_await next(request, response);
    co_return;
  }
  std::string_view page = stage == SetupStage::FactoryDefault ? "/init_connect" : "/init_setup";
  auto address = co_await platform.portal_address();
  std::string host = address ? *address : host_of(request.authority);
  // The target follows the stage, so the browser must not keep it; a
  // probe's POST is meant to become the page's GET.
  response.status = 302;
  response.headers.set("location", fmt::format("http://{}{}", host, page));
  response.headers.set("cache-control", "no-store");
  co_await response.finish();
}
}  // namespace

Handler captive_portal_layer(HttpPlatform platform, Handler next) {
  // Not a coroutine itself: on an operational device whose stage is kept a
  // request goes on in the next handler's frame, with no wait for the
  // platform. The handlers live as long as the server.
  return [platform = std::move(platform), next = std::move(next)](
             Request& request, Response& response) -> boost::asio::awaitable<void> {
    std::optional<SetupStage> known;
    if (platform.kept_setup_stage) known = platform.kept_setup_stage();
    if (known == SetupStage::Operational) return next(request, response);
    return portal(platform, next, known, request, response);
  };
}

}  // namespace detail

bool route_by_content_type(const Request& request) {
  constexpr std::string_view kGrpc = "application/grpc";
  const std::string* type = request.headers.find("content-type");
  return type != nullptr && type->size() >= kGrpc.size() && type->compare(0, kGrpc.size(), kGrpc) == 0;
}

void normalise_path(Request& request) {
  std::string& path = request.path;
  if (path.ends_with('/') || path.starts_with("//")) {
    auto first = path.find_first_not_of('/');
    if (first == std::string::npos) {
      path = "/";
    } else {
      auto last = path.find_last_not_of('/');
      path = "/" + path.substr(first, last - first + 1);
    }
  }
  // The target shown in logs follows the path; the query stays as it came.
  std::string_view target = request.target;
  if (target.starts_with(path)) {
    // Already "path" or "path?query": nothing to rebuild.
    std::string_view rest = target.substr(path.size());
    if (rest.empty() || (rest.front() == '?' && rest.substr(1) == request.query)) return;
  }
  std::string prefix;
  if (!target.empty() && target.front() != '/') {
    auto scheme_end = target.find("://");
    if (scheme_end != std::string_view::npos) {
      auto path_start = target.find_first_of("/?", scheme_end + 3);
      prefix = std::string(target.substr(0, path_start));
    }
  }
  bool has_query = target.find('?') != std::string_view::npos;
  request.target = prefix + path + (has_query ? "?" + request.query : std::string());
}

Handler api_fallback() {
  return [](Request&, Response& response) -> boost::asio::awaitable<void> {
    response.status = 200;
    response.headers.set("content-type", "application/grpc");
    response.headers.set("grpc-status", "12");
    co_await response.finish();
  };
}

Handler web_front(Handler http_side, Handler api_side) {
  // Not a coroutine: the request goes on in the chosen side's frame.
  return [http_side = std::move(http_side), api_side = std::move(api_side)](
             Request& request, Response& response) -> boost::asio::awaitable<void> {
    normalise_path(request);
    if (route_by_content_type(request)) return api_side(request, response);
    return http_side(request, response);
  };
}

boost::asio::awaitable<void> run_web_server(boost::asio::ip::tcp::acceptor& acceptor,
                                            WebServerParts parts, ShutdownTrigger shutdown,
                                            ServerOptions options) {
  Handler http_side = http_router(parts.paths, parts.platform, std::move(parts.support_archive));
  Handler api_side = parts.api_side ? std::move(parts.api_side) : api_fallback();
  co_await serve(acceptor, web_front(std::move(http_side), std::move(api_side)), std::move(shutdown),
                 options);
}

}  // namespace dalk::web
