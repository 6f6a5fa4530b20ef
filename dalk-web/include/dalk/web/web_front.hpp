#pragma once
// The web front: the HTTP side (routes, static files, access log,
// compression, captive portal), the dispatch between it and the API side by
// content type, and the whole server put together.

#include "dalk/web/server.hpp"
#include "dalk/web/transport.hpp"

#include <functional>
#include <optional>
#include <string>

namespace dalk::web {

struct WebPaths {
  std::string web_root;    // "/www/dalk" on the device
  std::string assets_dir;  // web_root + "/assets"
  std::string var_dir;     // web_root + "/var"

  static WebPaths under(const std::string& web_root) {
    return WebPaths{web_root, web_root + "/assets", web_root + "/var"};
  }
};

// The device's set-up stage as the HTTP side sees it.
enum class SetupStage { FactoryDefault, DeviceSetup, Operational };

// What the HTTP side asks of the platform, on every request.
struct HttpPlatform {
  std::function<boost::asio::awaitable<SetupStage>()> setup_stage;
  // The stage the platform keeps, read without waiting; none when
  // setup_stage must be asked. Optional: without it every request asks.
  std::function<std::optional<SetupStage>()> kept_setup_stage;
  // Address text of the set-up WiFi interface, or none.
  std::function<boost::asio::awaitable<std::optional<std::string>>()> portal_address;
  // Whether the request carries the cookie of a session the daemon
  // confirmed moments ago for the owner's login (not the automatic one),
  // told from what the daemon keeps, never by asking the platform: such a
  // request vouches for its connection, for a file as for a call. Asked
  // only of requests with cookies. Optional: without it no request of the
  // HTTP side vouches.
  std::function<boost::asio::awaitable<bool>(const Request&)> confirmed_session;
};

// The HTTP side with its layers (access log, captive portal, compression).
// `support_archive` answers "/api/get_support_archive"; without one that
// path gets 404.
Handler http_router(const WebPaths& paths, HttpPlatform platform, Handler support_archive = {});

// True when the request's first Content-Type starts with "application/grpc".
bool route_by_content_type(const Request& request);

// "/a/" and "//a" lose their outer slashes; the target follows the path.
void normalise_path(Request& request);

// Answers every API request with grpc-status 12 (no such service).
Handler api_fallback();

// Path normalisation, then the HTTP side or the API side by content type.
Handler web_front(Handler http_side, Handler api_side);

struct WebServerParts {
  WebPaths paths;
  HttpPlatform platform;
  Handler api_side;         // api_fallback() when empty
  Handler support_archive;  // optional
};

// Assembles the web front and serves the listener until `shutdown` completes
// and the open connections have drained (bounded by options.drain_timeout).
boost::asio::awaitable<void> run_web_server(boost::asio::ip::tcp::acceptor& acceptor,
                                            WebServerParts parts, ShutdownTrigger shutdown,
                                            ServerOptions options = {});

}  // namespace dalk::web
