// The HTTP side's routes: the web application's files, the two set-up pages
// and the support-archive slot.

#include "http_side.hpp"
#include "dalk/shared/utf8.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <array>
#include <cerrno>
#include <ctime>

namespace dalk::web::detail {

namespace {

constexpr std::size_t kFileChunk = 4096;
// Chunks read back to back are handed to the transport together; 15 keep a
// framed write within the 64 KiB the kernel takes in one call on loopback.
constexpr std::size_t kChunksPerWrite = 15;

constexpr std::string_view kNoCache = "no-cache, no-store, must-revalidate";

bool has_control_character(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != 9) || c == 127) return true;
  }
  return false;
}

void set_checked(Headers& headers, std::string_view name, std::string value) {
  if (!has_control_character(value)) headers.set(name, std::move(value));
}

// A relative path that stays below its base: not absolute, no "..", no NUL.
bool stays_inside(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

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

  boost::asio::awaitable<void> serve_index(Response& response) const {
    // The 404 of an installation without index.html gets the header too.
    response.headers.set("cache-control", std::string(kNoCache));
    co_await send_file(paths.web_root, "index.html", response);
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
      co_await serve_index(response);
    } else if (path == "/init_connect") {
      const SetupStage stage = co_await stage_of(request);
      if (stage == SetupStage::FactoryDefault) {
        co_await send_file(paths.web_root, "index-connect.html", response);
      } else {
        co_await redirect_home(response);
      }
    } else if (path == "/init_setup") {
      const SetupStage stage = co_await stage_of(request);
      if (stage == SetupStage::DeviceSetup) {
        co_await send_file(paths.web_root, "index.html", response);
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
      co_await serve_dir(paths.var_dir, std::string_view(path).substr(5), response);
    } else if (path.starts_with("/assets/") && path.size() > 8) {
      co_await serve_dir(paths.assets_dir, std::string_view(path).substr(8), response);
    } else if (path.size() > 1 && path.front() == '/') {
      auto relative = percent_decode(std::string_view(path).substr(1));
      if (!relative) {
        co_await bad_path(response);
        co_return;
      }
      // A path of the application's own client-side routes gets the page.
      auto file = open_file(paths.web_root, *relative);
      if (file) {
        co_await send_open_file(std::move(*file), *relative, response);
      } else {
        co_await serve_index(response);
      }
    } else {
      co_await not_found(response);
    }
  }

  static boost::asio::awaitable<void> bad_path(Response& response) {
    co_await response.send(400, "Invalid URL: the path is not valid UTF-8 text",
                           "text/plain; charset=utf-8");
  }

  boost::asio::awaitable<void> serve_dir(const std::string& dir, std::string_view rest,
                                         Response& response) const {
    auto relative = percent_decode(rest);
    if (!relative) {
      co_await bad_path(response);
      co_return;
    }
    co_await send_file(dir, *relative, response);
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

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<OpenFile> open_file(const std::string& base, const std::string& relative) {
  if (!stays_inside(relative)) return std::nullopt;
  std::string full = base + "/" + relative;
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  OpenFile file(fd);
  file.have_info = ::fstat(fd, &file.info) == 0;
  // A directory would open but never read: it counts as missing.
  if (file.have_info && S_ISDIR(file.info.st_mode)) return std::nullopt;
  return file;
}

boost::asio::awaitable<void> send_file(const std::string& base, const std::string& relative,
                                       Response& response) {
  auto file = open_file(base, relative);
  if (!file) {
    co_await not_found(response);
    co_return;
  }
  co_await send_open_file(std::move(*file), relative, response);
}

boost::asio::awaitable<void> send_open_file(OpenFile file, const std::string& relative,
                                            Response& response) {
  const bool have_info = file.have_info;
  const struct stat& info = file.info;
  auto& headers = response.headers;
  if (have_info) {
    std::tm tm{};
    std::time_t seconds = info.st_mtim.tv_sec;
    if (gmtime_r(&seconds, &tm) != nullptr) {
      static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
      static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
      headers.set("last-modified",
                  fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday],
                              tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                              tm.tm_min, tm.tm_sec));
    }
    std::uint64_t secs = 0;
    std::uint64_t nanos = 0;
    if (info.st_mtim.tv_sec >= 0) {
      secs = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
      nanos = static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    }
    headers.set("etag", fmt::format("{:x}:{:x}:{:x}:{:x}", static_cast<std::uint64_t>(info.st_ino),
                                    static_cast<std::uint64_t>(info.st_size), secs, nanos));
  }
  headers.set("content-type", std::string(mime_type_for(relative)));
  set_checked(headers, "content-disposition", fmt::format("inline; filename=\"{}\"", relative));
  response.status = 200;

  // Room for the whole of a small file plus the read that finds its end.
  std::size_t batch_size = kFileChunk * kChunksPerWrite;
  if (have_info && info.st_size >= 0) {
    auto wanted = (static_cast<std::size_t>(info.st_size) / kFileChunk + 1) * kFileChunk;
    batch_size = std::min(batch_size, wanted);
  }
  for (;;) {
    std::string batch(batch_size, '\0');
    std::size_t filled = 0;
    bool at_end = false;
    while (filled + kFileChunk <= batch.size()) {
      // The batch's free 4096-byte chunks, filled by one system call.
      std::array<iovec, kChunksPerWrite> chunks{};
      std::size_t count = 0;
      for (std::size_t at = filled; at + kFileChunk <= batch.size(); at += kFileChunk) {
        chunks[count++] = iovec{batch.data() + at, kFileChunk};
      }
      ssize_t n;
      do {
        n = ::readv(file.fd(), chunks.data(), static_cast<int>(count));
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "read file");
      }
      if (n == 0) {
        at_end = true;
        break;
      }
      filled += static_cast<std::size_t>(n);
    }
    batch.resize(filled);
    if (at_end) {
      co_await response.finish_with(std::move(batch));
      co_return;
    }
    co_await response.write(std::move(batch));
  }
}

}  // namespace dalk::web::detail

namespace dalk::web {

Handler http_router(const WebPaths& paths, HttpPlatform platform, Handler support_archive) {
  using namespace detail;
  auto routes = std::make_shared<Routes>(Routes{paths, platform, std::move(support_archive)});
  Handler inner = [routes](Request& request, Response& response) -> boost::asio::awaitable<void> {
    co_await routes->handle(request, response);
  };
  return access_log_layer(captive_portal_layer(std::move(platform), compression_layer(std::move(inner))));
}

}  // namespace dalk::web
