#include "dalk/support/route.hpp"

#include <fmt/chrono.h>

#include <atomic>
#include <dalk/api/cookie_jar.hpp>
#include <dalk/api/session_layers.hpp>

namespace dalk::support {

std::string archive_file_name(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  return fmt::format("support_archive__{:%Y%m%dT%H%M%S}+0000.zip.enc", seconds);
}

namespace {

// Clears the busy flag however the handler leaves (also on cancellation).
struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag.store(false); }
};

}  // namespace

web::Handler support_archive_route(ArchiveBuild build,
                                   std::shared_ptr<session::SessionStore> store) {
  // A build holds the whole archive in memory and runs for tens of seconds;
  // a second one at the same time is refused rather than queued.
  auto busy = std::make_shared<std::atomic<bool>>(false);
  web::Handler inner = [build = std::move(build), busy](
                           web::Request& request,
                           web::Response& response) -> boost::asio::awaitable<void> {
    if (auto session = api::session_from_request(request.extensions); !session) {
      // Not looked up for a busy platform: the client may try again.
      const int status = session.error().code == grpc::Code::Unavailable ? 503 : 401;
      co_await response.send(status, session.error().message, "text/plain; charset=utf-8");
      co_return;
    }
    if (busy->exchange(true)) {
      co_await response.send(429, "A support archive is already being built",
                             "text/plain; charset=utf-8");
      co_return;
    }
    BusyGuard guard{*busy};
    const std::string file_name = archive_file_name(std::chrono::system_clock::now());
    // A client that gives up cancels this handler, which stops the build.
    request.watch_peer();
    auto archive = co_await build();
    if (!archive) {
      co_await response.send(500, archive.error().display(), "text/plain; charset=utf-8");
      co_return;
    }
    response.headers.set("content-disposition",
                         fmt::format("attachment; filename=\"{}\"", file_name));
    std::string body(archive->begin(), archive->end());
    archive->clear();
    archive->shrink_to_fit();
    co_await response.send(200, std::move(body), "application/octet-stream");
  };
  return api::cookie_jar_layer(
      api::no_password_layer(api::session_layer(std::move(inner), store), store));
}

}  // namespace dalk::support
