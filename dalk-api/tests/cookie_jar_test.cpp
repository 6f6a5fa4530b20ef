/*
 * Pins down how the cookie jar merges the request's cookies with changes made while handling it.
 * Two views are checked: list, which shows the cookies as they now stand, and set_cookie_values,
 * which holds only what the browser must be told.
 */
#include "dalk/api/cookie_jar.hpp"

#include <gtest/gtest.h>

namespace dalk::api {
namespace {

using List = session::CookieList;

web::Headers cookies(std::initializer_list<const char*> values) {
  web::Headers headers;
  for (const char* v : values) headers.add("cookie", v);
  return headers;
}

// Sets neither a name nor a path, yet the expected headers show session_id and Path=/, so both
// come from the conversion or from defaults.
Cookie session_cookie(std::string value) {
  session::SessionCookie c;
  c.value = std::move(value);
  c.max_age_seconds = 3600;
  c.http_only = true;
  c.same_site = "Strict";
  return Cookie::from(c);
}

// A fixed time keeps the Expires text predictable.
const auto kNow =
    std::chrono::system_clock::from_time_t(1781000000);  // Tue, 09 Jun 2026 10:13:20 GMT

TEST(ApiCookieJar, ReadsEveryCookieHeaderOncePerName) {
  // The first session_id wins over the later one, "bad" has no equals sign and "=x" has no name,
  // so both are dropped, and the spaces around "lang = en " are trimmed.
  CookieJar jar(cookies({"theme=dark; session_id=abc", "session_id=later;bad; =x;lang = en "}));
  EXPECT_EQ(jar.list(), (List{{"theme", "dark"}, {"session_id", "abc"}, {"lang", "en"}}));
  EXPECT_TRUE(jar.set_cookie_values(kNow).empty());
}

TEST(ApiCookieJar, AddedCookieHidesTheRequestOneAndReplacesEarlierChanges) {
  CookieJar jar(cookies({"session_id=old"}));
  jar.add(session_cookie("first"));
  jar.add(session_cookie("second"));
  EXPECT_EQ(jar.list(), (List{{"session_id", "second"}}));
  // Two additions of the same name give one header, that of the last.
  EXPECT_EQ(jar.set_cookie_values(kNow),
            (std::vector<std::string>{
                "session_id=second; HttpOnly; SameSite=Strict; Path=/; Max-Age=3600"}));
}

TEST(ApiCookieJar, RemovingARequestCookieExpiresItInTheBrowser) {
  CookieJar jar(cookies({"session_id=abc"}));
  jar.add(session_cookie("abc"));  // the session layer's renewal
  Cookie removal;
  removal.name = "session_id";
  removal.path = "/";
  removal.max_age_seconds = 0;
  jar.remove(removal);
  EXPECT_TRUE(jar.list().empty());
  // The browser sent this cookie, so dropping the renewal is not enough: it must be told to expire
  // it. Expires lies 365 days before kNow.
  EXPECT_EQ(jar.set_cookie_values(kNow),
            (std::vector<std::string>{
                "session_id=; Path=/; Max-Age=0; Expires=Mon, 09 Jun 2025 10:13:20 GMT"}));
}

TEST(ApiCookieJar, RemovingAnAddedCookieOnlyDropsTheAddition) {
  CookieJar jar(cookies({"theme=dark"}));
  jar.add(session_cookie("new"));
  Cookie removal;
  removal.name = "session_id";
  jar.remove(removal);
  EXPECT_EQ(jar.list(), (List{{"theme", "dark"}}));
  // The request held no session_id, so there is nothing for the browser to expire.
  EXPECT_TRUE(jar.set_cookie_values(kNow).empty());
}

TEST(ApiCookieJar, MissingJarIsAnAssemblyFault) {
  web::Extensions extensions;
  try {
    cookies_from_request(extensions);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "BUG: Missing cookies jar, check layers");
  }
}

}  // namespace
}  // namespace dalk::api
