/*
 * Gives handlers a view of the request's cookies and turns their changes into Set-Cookie headers
 * on the reply. cookie_jar_layer wraps a handler: for each request with_jar parses the Cookie
 * headers into a CookieJar, stores its handle in the request's extensions and puts a CookieSink in
 * front of the response's sink. Handlers fetch the jar with cookies_from_request and call add or
 * remove. The sink reads the changes when the head goes out, so a later change reaches no header.
 * The changes are guarded by mu_, while the original cookies stay fixed after construction.
 */
#include "dalk/api/cookie_jar.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace dalk::api {

namespace {

// Strips spaces and tabs at both ends; blank text gives an empty view. The result points into the
// input, which has to outlive it.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// "Wed, 09 Jun 2021 10:18:14 GMT", independent of the C locale.
std::string http_date(std::chrono::system_clock::time_point when) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // gmtime_r fills the local tm, where plain gmtime would share one buffer between threads.
  gmtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 121 and 5 print as 2021 and Jun.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// How long before the reply a removed cookie is said to have expired.
constexpr auto kRemovalAge = std::chrono::hours(24 * 365);

}  // namespace

Cookie Cookie::from(const session::SessionCookie& cookie) {
  Cookie out;
  out.name = cookie.name;
  out.value = cookie.value;
  out.path = cookie.path;
  out.max_age_seconds = cookie.max_age_seconds;
  out.http_only = cookie.http_only;
  out.same_site = cookie.same_site;
  return out;
}

// Attributes that are not set are left out. Max-Age is tested for presence and not for its value,
// so 0 is still written: name s, value x, HttpOnly, path / and age 0 give "s=x; HttpOnly; Path=/;
// Max-Age=0".
std::string Cookie::set_cookie_value() const {
  std::string out = name + "=" + value;
  if (http_only) out += "; HttpOnly";
  if (same_site) out += "; SameSite=" + *same_site;
  if (path) out += "; Path=" + *path;
  if (max_age_seconds) out += fmt::format("; Max-Age={}", *max_age_seconds);
  if (expires) out += "; Expires=" + http_date(*expires);
  return out;
}

// Pieces without '=' or with an empty name are skipped, and the first of several equal names wins:
// "a=1; b = 2;; a=3" leaves a=1 and b=2.
CookieJar::CookieJar(const web::Headers& request_headers) {
  for (const auto& field : request_headers) {
    if (!web::iequals(field.name, "cookie")) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      const std::string_view pair = trim(rest.substr(0, end));
      // The last pair has no ';' after it. Without this case npos + 1 would wrap to 0 and the loop
      // would read the same text forever.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // Splits at the first '=', so "t=x=y" keeps x=y as its value.
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = trim(pair.substr(0, eq));
      if (name.empty() || came_with_request(name)) continue;
      original_.emplace_back(std::string(name), std::string(trim(pair.substr(eq + 1))));
    }
  }
}

// Takes no lock, since original_ is filled in the constructor and just read afterwards. That lets
// remove call it while holding mu_.
bool CookieJar::came_with_request(std::string_view name) const {
  return std::any_of(original_.begin(), original_.end(),
                     [&](const auto& c) { return c.first == name; });
}

// Shows the cookies as they stand after the changes: with a=1 and b=2 from the request, setting a
// to 5 and removing b leaves a=5.
session::CookieList CookieJar::list() const {
  std::lock_guard lock(mu_);
  session::CookieList out;
  for (const Change& change : changes_) {
    if (!change.removal) out.emplace_back(change.cookie.name, change.cookie.value);
  }
  for (const auto& [name, value] : original_) {
    const bool changed = std::any_of(changes_.begin(), changes_.end(), [&](const Change& change) {
      return change.cookie.name == name;
    });
    if (!changed) out.emplace_back(name, value);
  }
  return out;
}

void CookieJar::add(Cookie cookie) {
  std::lock_guard lock(mu_);
  // Keeps one change per name, so the reply never carries two Set-Cookie lines for the same name.
  std::erase_if(changes_, [&](const Change& change) { return change.cookie.name == cookie.name; });
  changes_.push_back(Change{std::move(cookie), false});
}

void CookieJar::remove(const Cookie& cookie) {
  std::lock_guard lock(mu_);
  std::erase_if(changes_, [&](const Change& change) { return change.cookie.name == cookie.name; });
  // A cookie the client did not send needs no removal header; dropping its pending add above is
  // enough.
  if (!came_with_request(cookie.name)) return;
  Cookie removal;
  removal.name = cookie.name;
  // Browsers match a cookie by its path too, so the removal has to carry the path the cookie was
  // set with.
  removal.path = cookie.path;
  removal.max_age_seconds = 0;
  changes_.push_back(Change{std::move(removal), true});
}

std::vector<std::string> CookieJar::set_cookie_values(
    std::chrono::system_clock::time_point now) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Change& change : changes_) {
    if (!change.removal) {
      out.push_back(change.cookie.set_cookie_value());
      continue;
    }
    Cookie removal = change.cookie;
    // The expiry is worked out on a copy at sending time, so the stored change stays as it was.
    removal.expires = now - kRemovalAge;
    out.push_back(removal.set_cookie_value());
  }
  return out;
}

namespace {

// Adds the jar's changes to the response head as it goes out.
class CookieSink final : public web::ResponseSink {
 public:
  // Holds the next sink by reference, so that sink has to outlive this one.
  CookieSink(web::ResponseSink& next, CookieJarHandle jar) : next_(next), jar_(std::move(jar)) {}

  boost::asio::awaitable<void> send_head(int status, web::Headers& headers,
                                         bool end_of_stream) override {
    for (std::string& value : jar_->set_cookie_values(std::chrono::system_clock::now())) {
      headers.add("set-cookie", std::move(value));
    }
    co_await next_.send_head(status, headers, end_of_stream);
  }
  boost::asio::awaitable<void> send_data(std::string data) override {
    return next_.send_data(std::move(data));
  }
  boost::asio::awaitable<void> send_end(web::Headers trailers) override {
    return next_.send_end(std::move(trailers));
  }
  boost::asio::awaitable<void> flush() override { return next_.flush(); }

 private:
  web::ResponseSink& next_;
  CookieJarHandle jar_;
};

// The handler pointer is taken by value so that the coroutine keeps the handler alive while
// suspended. Request and response are references and must outlast the call.
boost::asio::awaitable<void> with_jar(std::shared_ptr<const web::Handler> inner,
                                      web::Request& request, web::Response& response) {
  auto jar = std::make_shared<CookieJar>(request.headers);
  request.extensions.insert<CookieJarHandle>(jar);
  // Takes the response's present sink before the swap below replaces it.
  CookieSink sink(response.sink(), jar);
  web::SinkSwap swap(response, sink);
  co_await (*inner)(request, response);
  // A handler that returned without answering is answered here, while the
  // jar's sink is still in place.
  if (!response.finished()) co_await response.finish();
}

}  // namespace

web::Handler cookie_jar_layer(web::Handler inner) {
  auto shared = std::make_shared<const web::Handler>(std::move(inner));
  return [shared](web::Request& request, web::Response& response) {
    return with_jar(shared, request, response);
  };
}

CookieJarHandle cookies_from_request(const web::Extensions& extensions) {
  const CookieJarHandle* jar = extensions.get<CookieJarHandle>();
  // A missing jar means the handler was set up without cookie_jar_layer around it, a wiring
  // mistake and not a bad request, hence the exception.
  if (jar == nullptr || !*jar) throw std::logic_error("BUG: Missing cookies jar, check layers");
  return *jar;
}

}  // namespace dalk::api
