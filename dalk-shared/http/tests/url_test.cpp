/*
 * Checks that appending a segment changes only the path of a URL, and that incomplete texts are
 * refused.
 */
#include "dalk/http/url.hpp"

#include <gtest/gtest.h>

namespace dalk::http {
namespace {

TEST(HttpUrl, AppendsOneSegmentKeepingQuery) {
  struct Case {
    const char* base;
    const char* expected;
  };
  // The bases with and without a trailing slash give the same result, a base without a path gets
  // the segment at its root, and a file URL works without a host.
  const Case cases[] = {
      {"https://dl.example.com/orvane-tavlo", "https://dl.example.com/orvane-tavlo/index.v1.json"},
      {"https://dl.example.com/orvane-tavlo/", "https://dl.example.com/orvane-tavlo/index.v1.json"},
      {"https://dl.example.com", "https://dl.example.com/index.v1.json"},
      {"https://dl.example.com/a?x=1#top", "https://dl.example.com/a/index.v1.json?x=1#top"},
      {"file:///srv/index", "file:///srv/index/index.v1.json"},
  };
  for (const auto& c : cases) {
    auto base = Url::parse(c.base);
    ASSERT_TRUE(base) << c.base;
    auto joined = base->with_segment("index.v1.json");
    ASSERT_TRUE(joined) << c.base;
    EXPECT_EQ(joined->text(), c.expected) << c.base;
  }
}

TEST(HttpUrl, RejectsRelativeAndMalformedTexts) {
  // The first three texts have no scheme; the last has one but no host.
  for (const char* text : {"", "index.json", "/just/a/path", "http://"}) {
    EXPECT_FALSE(Url::parse(text)) << text;
  }
  auto url = Url::parse("HTTPS://Example.COM/x");
  ASSERT_TRUE(url);
  // The scheme comes back in lower case however it was written.
  EXPECT_EQ(url->scheme(), "https");
}

}  // namespace
}  // namespace dalk::http
