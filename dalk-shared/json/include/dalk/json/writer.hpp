#pragma once
// Pretty JSON writer with a fixed layout: two spaces of indentation a level,
// one member or element a line, ": " after keys, "{}" and "[]" for empty
// containers, no line feed after the root value. Strings escape only what
// JSON requires (quote, backslash, control characters).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::json {

class Writer {
 public:
  // Appends to `out`.
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void floating(double v);
  void string(std::string_view v);
  // Any JSON value, objects with their members in the value's own order.
  void any(const nlohmann::json& v);

 private:
  void before_value();
  void newline_indent(std::size_t level);

  std::string& out_;
  // One entry per open container: whether it has a member yet.
  std::vector<bool> has_items_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string (with its quotes) to `out`.
void append_escaped(std::string& out, std::string_view s);

}  // namespace dalk::json
