#pragma once
// The request's cookie jar: the cookies the request came with, and the
// changes the layers and handlers make while it runs, written back as
// Set-Cookie headers of the response.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dalk/device/session_store.hpp"
#include "dalk/web/transport.hpp"

namespace dalk::api {

struct Cookie {
  std::string name;
  std::string value;
  std::optional<std::string> path;
  std::optional<std::int64_t> max_age_seconds;
  std::optional<std::chrono::system_clock::time_point> expires;
  bool http_only = false;
  std::optional<std::string> same_site;

  static Cookie from(const session::SessionCookie& cookie);
  // "name=value; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600; Expires=<IMF-fixdate>"
  std::string set_cookie_value() const;
};

class CookieJar {
 public:
  // The cookies of the request's Cookie headers, the first of each name.
  explicit CookieJar(const web::Headers& request_headers);
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // The current cookies: an added cookie hides a request cookie of the same
  // name; removed ones are left out.
  session::CookieList list() const;
  // Records the cookie for the response, replacing an earlier change of
  // that name.
  void add(Cookie cookie);
  // A cookie the request came with is removed in the browser (empty value,
  // Max-Age 0, expired a year ago); one only added here is just dropped.
  void remove(const Cookie& cookie);
  // One Set-Cookie value per recorded change.
  std::vector<std::string> set_cookie_values(std::chrono::system_clock::time_point now) const;

 private:
  struct Change {
    Cookie cookie;
    bool removal = false;
  };
  bool came_with_request(std::string_view name) const;

  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> original_;
  std::vector<Change> changes_;
};

using CookieJarHandle = std::shared_ptr<CookieJar>;

// Puts a jar into every request's extensions before the inner handler runs
// and writes its changes into the response head, whatever the answer.
web::Handler cookie_jar_layer(web::Handler inner);

// The request's jar. Its absence is an assembly fault: throws
// std::logic_error "BUG: Missing cookies jar, check layers".
CookieJarHandle cookies_from_request(const web::Extensions& extensions);

}  // namespace dalk::api
