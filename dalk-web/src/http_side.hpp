#pragma once
// Pieces of the HTTP side, visible to the tests.

#include "dalk/web/web_front.hpp"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

namespace dalk::web::detail {

inline constexpr std::string_view kHttpLogTarget = "dalk::web::http_server";

enum class Encoding { Identity, Deflate, Gzip, Brotli, Zstd };

// The encoding the client prefers among the ones offered, from all its
// Accept-Encoding fields; nullopt when nothing usable is listed.
std::optional<Encoding> choose_encoding(const Headers& request_headers);

// The media type for a path's extension (the last component's text after its
// last "."), "application/octet-stream" when there is none or it is unknown.
std::string_view mime_type_for(std::string_view path);

// Percent-decoding; nullopt when the result is not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// "0.004211": seconds with exactly six decimals.
std::string format_latency(std::chrono::nanoseconds elapsed);

Handler access_log_layer(Handler next);
Handler captive_portal_layer(HttpPlatform platform, Handler next);
Handler compression_layer(Handler next);

// An opened file below a base directory.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& other) noexcept
      : have_info(other.have_info), info(other.info), fd_(std::exchange(other.fd_, -1)) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }

  bool have_info = false;
  struct stat info {};

 private:
  int fd_;
};

// Opens `relative` below `base`; none when it is missing, unreadable, a
// directory, or leaves the base (absolute, "..", NUL).
std::optional<OpenFile> open_file(const std::string& base, const std::string& relative);
boost::asio::awaitable<void> send_open_file(OpenFile file, const std::string& relative,
                                            Response& response);

// The file sender of all file routes (status 200 and the file, or 404).
boost::asio::awaitable<void> send_file(const std::string& base, const std::string& relative,
                                       Response& response);

}  // namespace dalk::web::detail
