#include "dalk/shared/url.hpp"

#include <gtest/gtest.h>

namespace {

using dalk::parse_url;

TEST(StandardUrl, SerializesLikeABrowser) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stratum+tcp://pool:3333", "stratum+tcp://pool:3333"},
      {"stratum+tcp://Pool.Example.COM:3333", "stratum+tcp://Pool.Example.COM:3333"},  // opaque host keeps case
      {"STRATUM+TCP://pool", "stratum+tcp://pool"},
      {"stratum+tcp://pool:3333/", "stratum+tcp://pool:3333/"},
      {"http://Example.COM:80/a/./b/../c", "http://example.com/a/c"},
      {"https://example.com:8443", "https://example.com:8443/"},
      {"http://0x7f.1:8080", "http://127.0.0.1:8080/"},
      {"http://[0:0::1]:81/x y", "http://[::1]:81/x%20y"},
      {"http://user:p@ss@host", "http://user:p%40ss@host/"},
      {"  http://host/?q=a b#f g\n", "http://host/?q=a%20b#f%20g"},
      {"stratum+tcp://pool:", "stratum+tcp://pool"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
  };
  for (const auto& [input, expected] : cases) {
    const auto url = parse_url(input);
    ASSERT_TRUE(url) << input << ": " << url.error().message();
    EXPECT_EQ(url->serialize(), expected) << input;
  }
  const auto parts = parse_url("stratum+tcp://pool:3333");
  EXPECT_EQ(parts->host, "pool");
  EXPECT_EQ(parts->port, 3333);
}

TEST(StandardUrl, RejectsWithTheParsersMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stratum+tcp://pool:99999", "invalid port number"},
      {"stratum+tcp://pool:33a", "invalid port number"},
      {"http://", "empty host"},
      {"stratum+tcp://:3333", "empty host"},
      {"http://300.1.1.1", "invalid IPv4 address"},
      {"http://[1::2::3]", "invalid IPv6 address"},
      {"http://a<b", "invalid domain character"},
      {"stratum+tcp://a b", "invalid domain character"},
      {"http://b\xc3\xbc" "cher.example", "invalid international domain name"},
      {"3333", "relative URL without a base"},
      {"", "relative URL without a base"},
  };
  for (const auto& [input, message] : cases) {
    const auto url = parse_url(input);
    ASSERT_FALSE(url) << input << " gave " << url->serialize();
    EXPECT_EQ(url.error().message(), message) << input;
  }
}

}  // namespace
