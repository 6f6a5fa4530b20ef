// The cookie jar over the request's Cookie fields: each line of the input is
// one Cookie header field; then a change is made and the Set-Cookie values
// are written.
#include "dalk/api/cookie_jar.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  dalk::web::Headers headers;
  for (bool upper = true;; upper = !upper) {
    const auto end = text.find('\n');
    headers.add(upper ? "Cookie" : "cookie", std::string(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  dalk::api::CookieJar jar(headers);
  const auto cookies = jar.list();
  if (!cookies.empty()) {
    dalk::api::Cookie first;
    first.name = cookies.front().first;
    jar.remove(first);
  }
  dalk::api::Cookie added;
  added.name = "session";
  added.value = "x";
  jar.add(added);
  (void)jar.list();
  (void)jar.set_cookie_values(std::chrono::system_clock::time_point{});
  return 0;
}
