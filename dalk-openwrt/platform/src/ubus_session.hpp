#pragma once
// A session as the ubus session service reports it, and its JSON reading.

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::openwrt {

struct UbusSession {
  std::string ubus_rpc_session;
  std::int64_t timeout = 0;
  std::int64_t expires = 0;
  std::map<std::string, nlohmann::json> data;
};

// One session from a JSON value: an object with "ubus_rpc_session",
// "timeout", "expires" and optional "data" (other keys skipped), or an array
// of those values in that order. The error is the reader's message.
tl::expected<UbusSession, std::string> session_from_json(const nlohmann::json& value);
// The whole text as one session (white space around it allowed).
tl::expected<UbusSession, std::string> parse_ubus_session(std::string_view text);
// A sequence of sessions separated by white space; empty text gives none.
tl::expected<std::vector<UbusSession>, std::string> parse_ubus_sessions(std::string_view text);

}  // namespace dalk::openwrt
