#pragma once
// URLs parsed and serialized the way browsers do (the WHATWG URL rules), for
// the pool addresses of a miner's stock configuration. Only absolute URLs are
// parsed: there is never a base.

#include "dalk/shared/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace config_migration {

struct Url {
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
dalk::Result<Url> parse_url(std::string_view input);

}  // namespace config_migration
