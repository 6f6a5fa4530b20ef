/*
 * Turns the text printed by the ubus session service into UbusSession values, with each failure
 * handed back as a message instead of thrown from the text parsers. Text is parsed to JSON, an
 * object or array is reduced to four optional values, and one shared routine checks these and
 * builds the session. A run of several values is first cut into pieces, which then take the same
 * path one by one.
 */
#include "ubus_session.hpp"

#include <fmt/format.h>

namespace dalk::openwrt {
namespace {

using nlohmann::json;

// The JSON parser stores non-negative integers as unsigned, so these need a range check before the
// cast: 9223372036854775807 passes, one more is refused. A float such as 3.0 is refused by type,
// even though its value is whole.
tl::expected<std::int64_t, std::string> integer_field(const json& value, std::string_view name) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return tl::unexpected(fmt::format("invalid value for `{}`: out of range for i64", name));
    }
    return value.get<std::int64_t>();
  }
  return tl::unexpected(fmt::format("invalid type for `{}`: {}, expected i64", name, value.type_name()));
}

tl::expected<UbusSession, std::string> from_parts(const json* id, const json* timeout, const json* expires,
                                                  const json* data) {
  // A null pointer means the field is absent. All three required fields are looked for before any
  // type is checked, so a missing `expires` is reported ahead of a wrongly typed `timeout`.
  if (id == nullptr) return tl::unexpected(std::string("missing field `ubus_rpc_session`"));
  if (timeout == nullptr) return tl::unexpected(std::string("missing field `timeout`"));
  if (expires == nullptr) return tl::unexpected(std::string("missing field `expires`"));
  if (!id->is_string()) {
    return tl::unexpected(fmt::format("invalid type for `ubus_rpc_session`: {}, expected a string", id->type_name()));
  }
  UbusSession session;
  session.ubus_rpc_session = id->get<std::string>();
  auto t = integer_field(*timeout, "timeout");
  if (!t) return tl::unexpected(t.error());
  auto e = integer_field(*expires, "expires");
  if (!e) return tl::unexpected(e.error());
  session.timeout = *t;
  session.expires = *e;
  // Absent data leaves the map empty, but an explicit JSON null is present and fails the object
  // check.
  if (data != nullptr) {
    if (!data->is_object()) {
      return tl::unexpected(fmt::format("invalid type for `data`: {}, expected a map", data->type_name()));
    }
    for (const auto& [key, item] : data->items()) session.data.emplace(key, item);
  }
  return session;
}

}  // namespace

tl::expected<UbusSession, std::string> session_from_json(const json& value) {
  if (value.is_object()) {
    auto field = [&](const char* key) -> const json* {
      auto it = value.find(key);
      return it == value.end() ? nullptr : &*it;
    };
    return from_parts(field("ubus_rpc_session"), field("timeout"), field("expires"), field("data"));
  }
  if (value.is_array()) {
    // Positions past the end count as absent: ["a", 300] ends as a missing `expires`, while three
    // elements make a session without data.
    auto at = [&](std::size_t i) -> const json* { return i < value.size() ? &value[i] : nullptr; };
    if (value.size() > 4) return tl::unexpected(std::string("invalid length, expected 4 elements"));
    return from_parts(at(0), at(1), at(2), at(3));
  }
  return tl::unexpected(fmt::format("invalid type: {}, expected struct UbusSession", value.type_name()));
}

tl::expected<UbusSession, std::string> parse_ubus_session(std::string_view text) {
  try {
    return session_from_json(json::parse(text));
  } catch (const json::exception& e) {
    return tl::unexpected(std::string(e.what()));
  }
}

tl::expected<std::vector<UbusSession>, std::string> parse_ubus_sessions(std::string_view text) {
  // The service prints one value after another; cut the text at the end of
  // each top-level value and read the pieces one by one.
  std::vector<UbusSession> sessions;
  std::size_t i = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (true) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size()) break;
    const std::size_t start = i;
    if (text[i] == '{' || text[i] == '[') {
      // One depth counts braces and brackets alike; mismatched pairs are left for the JSON parser
      // to refuse.
      int depth = 0;
      bool in_string = false;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
          // Skips the escaped character, so that \" does not end the string and expose brackets
          // inside it.
          if (c == '\\') ++i;
          else if (c == '"') in_string = false;
        } else if (c == '"') {
          in_string = true;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
          // The break bypasses the loop's own increment, so step past the closing bracket here to
          // keep it in the piece.
          ++i;
          break;
        }
      }
    } else {
      while (i < text.size() && !is_space(text[i])) ++i;
    }
    auto session = parse_ubus_session(text.substr(start, i - start));
    // One bad piece fails the whole call, and sessions already read are discarded.
    if (!session) return tl::unexpected(session.error());
    sessions.push_back(std::move(*session));
  }
  return sessions;
}

}  // namespace dalk::openwrt
