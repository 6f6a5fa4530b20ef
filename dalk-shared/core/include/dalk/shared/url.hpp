#pragma once
// URLs from outside (pool addresses, the update index's links) parsed and
// serialized the way browsers do, by the WHATWG URL rules: surrounding
// blanks and control characters dropped, tabs and line ends removed,
// spaces and other unsafe bytes percent-encoded. Only absolute URLs are
// parsed: there is never a base.

#include "dalk/shared/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalk {

struct ParsedUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized; IPv6 in brackets
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  std::string serialize() const;
};

// Fails with the parser's message ("empty host", "invalid port number",
// "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name", "relative URL without a base").
Result<ParsedUrl> parse_url(std::string_view input);

}  // namespace dalk
