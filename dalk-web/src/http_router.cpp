// The HTTP side's routes: the web application's files, the two set-up pages
// and the support-archive slot.

#include "http_side.hpp"
#include "static_files.hpp"
#include "dalk/shared/utf8.hpp"

#include <memory>

namespace dalk::web::detail {

namespace {

constexpr std::string_view kNoCache = "no-cache, no-store, must-revalidate";

boost::asio::awaitable<void> not_found(Response& response) {
  co_await response.send(404, "");
}

boost::asio::awaitable<void> redirect_home(Response& response) {
  response.headers.set("location", "/");
  co_await response.send(308, "");
}

struct Routes {
  WebPaths paths;
  HttpPlatform platform;
  Handler support_archive;
  std::shared_ptr<StaticFileCache> files = std::make_shared<StaticFileCache>();

  // The file, or 404 with an empty body.
  boost::asio::awaitable<void> send_file(const std::string& base, const std::string& relative,
                                         const Request& request, Response& response) const {
    const auto encoding = choose_encoding(request.headers);
    const bool found = co_await files->serve(base, relative, encoding, response);
    if (!found) co_await not_found(response);
  }

  boost::asio::awaitable<void> serve_index(const Request& request, Response& response) const {
    // The 404 of an installation without index.html gets the header too.
    response.headers.set("cache-control", std::string(kNoCache));
    co_await send_file(paths.web_root, "index.html", request, response);
  }

  // The captive portal has just asked; the routes need not ask again.
  boost::asio::awaitable<SetupStage> stage_of(const Request& request) const {
    if (const SetupStage* known = request.extensions.get<SetupStage>()) co_return *known;
    co_return co_await platform.setup_stage();
  }

  boost::asio::awaitable<void> handle(Request& request, Response& response) const {
    if (request.method != "GET" && request.method != "HEAD") {
      response.headers.set("allow", "GET,HEAD");
      co_await response.send(405, "");
      co_return;
    }
    const std::string& path = request.path;
    if (path == "/") {
      co_await serve_index(request, response);
    } else if (path == "/init_connect") {
      const SetupStage stage = co_await stage_of(request);
      if (stage == SetupStage::FactoryDefault) {
        co_await send_file(paths.web_root, "index-connect.html", request, response);
      } else {
        co_await redirect_home(response);
      }
    } else if (path == "/init_setup") {
      const SetupStage stage = co_await stage_of(request);
      if (stage == SetupStage::DeviceSetup) {
        co_await send_file(paths.web_root, "index.html", request, response);
      } else {
        co_await redirect_home(response);
      }
    } else if (path == "/api/get_support_archive") {
      if (support_archive) {
        co_await support_archive(request, response);
      } else {
        co_await not_found(response);
      }
    } else if (path.starts_with("/var/") && path.size() > 5) {
      co_await serve_dir(paths.var_dir, std::string_view(path).substr(5), request, response);
    } else if (path.starts_with("/assets/") && path.size() > 8) {
      co_await serve_dir(paths.assets_dir, std::string_view(path).substr(8), request, response);
    } else if (path.size() > 1 && path.front() == '/') {
      auto relative = percent_decode(std::string_view(path).substr(1));
      if (!relative) {
        co_await bad_path(response);
        co_return;
      }
      // A path of the application's own client-side routes gets the page.
      const auto encoding = choose_encoding(request.headers);
      const bool found = co_await files->serve(paths.web_root, *relative, encoding, response);
      if (!found) co_await serve_index(request, response);
    } else {
      co_await not_found(response);
    }
  }

  static boost::asio::awaitable<void> bad_path(Response& response) {
    co_await response.send(400, "Invalid URL: the path is not valid UTF-8 text",
                           "text/plain; charset=utf-8");
  }

  boost::asio::awaitable<void> serve_dir(const std::string& dir, std::string_view rest,
                                         const Request& request, Response& response) const {
    auto relative = percent_decode(rest);
    if (!relative) {
      co_await bad_path(response);
      co_return;
    }
    co_await send_file(dir, *relative, request, response);
  }
};

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // Strict UTF-8: overlong forms and surrogates would let two spellings
  // name one file.
  if (!utf8::is_valid(out)) return std::nullopt;
  return out;
}

}  // namespace dalk::web::detail

namespace dalk::web {

Handler http_router(const WebPaths& paths, HttpPlatform platform, Handler support_archive) {
  using namespace detail;
  auto routes = std::make_shared<Routes>(Routes{paths, platform, std::move(support_archive)});
  // The routes live as long as the handler that holds them.
  Handler inner = [routes](Request& request, Response& response) -> boost::asio::awaitable<void> {
    return routes->handle(request, response);
  };
  return access_log_layer(captive_portal_layer(std::move(platform), compression_layer(std::move(inner))));
}

}  // namespace dalk::web
