// The HTTP side's routes: the web application's files, the two set-up pages
// and the support-archive slot.

#include "http_side.hpp"
#include "static_files.hpp"
#include "dalk/shared/text.hpp"
#include "dalk/shared/utf8.hpp"

#include <memory>

namespace dalk::web::detail {

namespace {

constexpr std::string_view kNoCache = "no-cache, no-store, must-revalidate";
constexpr std::string_view kNoStore = "no-store";

boost::asio::awaitable<void> not_found(Response& response) {
  co_await response.send(404, "");
}

// Temporary and never kept: the set-up pages open again after a factory
// reset, and a browser that kept a redirect from them would loop between
// this one and the portal's.
boost::asio::awaitable<void> redirect_home(Response& response) {
  response.headers.set("location", "/");
  response.headers.set_copy("cache-control", kNoStore);
  co_await response.send(307, "");
}

// A set-up page is shown only in its own stage of the set-up; in any other
// the browser is sent home.
struct SetupPage {
  std::string_view path;
  SetupStage shown_in;
  const char* file;
};
constexpr SetupPage kSetupPages[] = {
    {"/init_connect", SetupStage::FactoryDefault, "index-connect.html"},
    {"/init_setup", SetupStage::DeviceSetup, "index.html"},
};
// Its answer follows the stage, so a browser asks again every time: a copy
// kept from the set-up would show the page after the stage moved on.
constexpr std::string_view kRevalidate = "no-cache";

const SetupPage* setup_page(std::string_view path) {
  for (const SetupPage& page : kSetupPages) {
    if (page.path == path) return &page;
  }
  return nullptr;
}

constexpr std::string_view kSupportArchivePath = "/api/get_support_archive";

// The paths handle() answers itself rather than from a file of the same
// name; the kept-file answer lets them go the general way.
bool own_page(std::string_view path) { return setup_page(path) != nullptr || path == kSupportArchivePath; }

struct Routes {
  WebPaths paths;
  HttpPlatform platform;
  Handler support_archive;
  std::shared_ptr<StaticFileCache> files = std::make_shared<StaticFileCache>();

  // The file, or 404 with an empty body. A kept file goes out without a
  // frame of this route's own.
  boost::asio::awaitable<void> send_file(const std::string& base, const std::string& relative,
                                         std::optional<Encoding> encoding, Response& response) const {
    if (auto answer = files->send_fresh(base, relative, encoding, response)) return std::move(*answer);
    return send_file_from_disk(base, relative, encoding, response);
  }

  boost::asio::awaitable<void> send_file_from_disk(const std::string& base, const std::string& relative,
                                                   std::optional<Encoding> encoding, Response& response) const {
    const bool found = co_await files->serve(base, relative, encoding, response);
    if (!found) co_await not_found(response);
  }

  // The directory of a "/var/..." or "/assets/..." path and the rest of the
  // path below it.
  std::optional<std::pair<const std::string*, std::string_view>> file_directory(std::string_view path) const {
    if (path.starts_with("/var/") && path.size() > 5) return std::pair(&paths.var_dir, path.substr(5));
    if (path.starts_with("/assets/") && path.size() > 8) return std::pair(&paths.assets_dir, path.substr(8));
    return std::nullopt;
  }

  boost::asio::awaitable<void> serve_index(std::optional<Encoding> encoding, Response& response) const {
    // The 404 of an installation without index.html gets the header too.
    response.headers.set_copy("cache-control", kNoCache);
    co_await send_file(paths.web_root, "index.html", encoding, response);
  }

  // The answer of a request for a kept, fresh file (the page, an asset, a
  // file of the web root), given at once with no frame of the routes' own:
  // the body goes out as it is kept, in the encoding when one is given and
  // the file is worth it. None, having left the response as it was, when
  // the request is to go the general way (handle()).
  std::optional<boost::asio::awaitable<void>> kept_answer(const Request& request, Response& response,
                                                          std::optional<Encoding> encoding) const {
    if (request.method != "GET" && request.method != "HEAD") return std::nullopt;
    const std::string& path = request.path;
    if (path == "/") {
      response.headers.set_copy("cache-control", kNoCache);
      auto answer = files->send_fresh(paths.web_root, "index.html", encoding, response);
      if (!answer) response.headers.remove("cache-control");
      return answer;
    }
    if (own_page(path)) return std::nullopt;
    const std::string* base = &paths.web_root;
    std::string_view rest;
    if (const auto directory = file_directory(path)) {
      base = directory->first;
      rest = directory->second;
    } else if (path.size() > 1 && path.front() == '/') {
      rest = std::string_view(path).substr(1);
    } else {
      return std::nullopt;
    }
    const auto relative = percent_decode(rest);
    if (!relative) return std::nullopt;
    return files->send_fresh(*base, *relative, encoding, response);
  }

  // The captive portal has just asked; the routes need not ask again.
  boost::asio::awaitable<SetupStage> stage_of(const Request& request) const {
    if (const SetupStage* known = request.extensions.get<SetupStage>()) co_return *known;
    co_return co_await platform.setup_stage();
  }

  boost::asio::awaitable<void> handle(Request& request, Response& response,
                                      std::optional<Encoding> encoding) const {
    if (request.method != "GET" && request.method != "HEAD") {
      response.headers.set("allow", "GET,HEAD");
      co_await response.send(405, "");
      co_return;
    }
    const std::string& path = request.path;
    if (path == "/") {
      co_await serve_index(encoding, response);
    } else if (const SetupPage* page = setup_page(path)) {
      const SetupStage stage = co_await stage_of(request);
      if (stage == page->shown_in) {
        response.headers.set_copy("cache-control", kRevalidate);
        co_await send_file(paths.web_root, page->file, encoding, response);
      } else {
        co_await redirect_home(response);
      }
    } else if (path == kSupportArchivePath) {
      if (support_archive) {
        co_await support_archive(request, response);
      } else {
        co_await not_found(response);
      }
    } else if (const auto directory = file_directory(path)) {
      auto relative = percent_decode(directory->second);
      if (!relative) {
        co_await bad_path(response);
        co_return;
      }
      co_await send_file(*directory->first, *relative, encoding, response);
    } else if (path.size() > 1 && path.front() == '/') {
      auto relative = percent_decode(std::string_view(path).substr(1));
      if (!relative) {
        co_await bad_path(response);
        co_return;
      }
      // A path of the application's own client-side routes gets the page.
      const bool found = co_await files->serve(paths.web_root, *relative, encoding, response);
      if (!found) co_await serve_index(encoding, response);
    } else {
      co_await not_found(response);
    }
  }

  static boost::asio::awaitable<void> bad_path(Response& response) {
    co_await response.send(400, "Invalid URL: the path is not valid UTF-8 text",
                           "text/plain; charset=utf-8");
  }
};

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out = dalk::percent_decode(text);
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
  EncodingAwareHandler inner = [routes](Request& request, Response& response,
                                         std::optional<Encoding> encoding) -> boost::asio::awaitable<void> {
    return routes->handle(request, response, encoding);
  };
  AtOnceAnswer kept_file = [routes](const Request& request, Response& response, std::optional<Encoding> encoding) {
    return routes->kept_answer(request, response, encoding);
  };
  auto confirmed_session = platform.confirmed_session;
  return session_vouch_layer(
      std::move(confirmed_session),
      access_log_layer(
          captive_portal_layer(std::move(platform), compression_layer(std::move(inner), std::move(kept_file)))));
}

}  // namespace dalk::web
