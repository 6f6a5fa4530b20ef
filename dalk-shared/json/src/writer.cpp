/*
 * Produces indented JSON through a stack with one flag per open container, which gives both the
 * indentation level and whether a comma is due. Each value first passes through before_value,
 * which places it as a root, an array element or the partner of a key just written. Callers must
 * pair begin and end calls and write one value after each key, as nothing here checks the order.
 */
#include "dalk/json/writer.hpp"

#include <nlohmann/json.hpp>

#include <charconv>

namespace dalk::json {

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    // Bytes from 0x80 up and 0x7f pass unchanged, so UTF-8 text stays readable. Such plain bytes
    // pile up in a run that is copied in one piece at the next escape or at the end.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, k - run));
    run = k + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void Writer::newline_indent(std::size_t level) {
  out_ += '\n';
  out_.append(level * 2, ' ');
}

void Writer::before_value() {
  // key has already written the comma, line feed and indentation, so a member's value follows on
  // the same line.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_items_.empty()) return;  // the root value
  // An array element.
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  newline_indent(has_items_.size());
}

void Writer::begin_object() {
  // Must come before the push, so that the bracket is placed by the parent's flag and level.
  before_value();
  out_ += '{';
  has_items_.push_back(false);
}

// Needs an open object, since it reads the top of the stack.
void Writer::key(std::string_view key) {
  if (has_items_.back()) out_ += ',';
  has_items_.back() = true;
  newline_indent(has_items_.size());
  append_escaped(out_, key);
  out_ += ": ";
  after_key_ = true;
}

void Writer::end_object() {
  const bool had = has_items_.back();
  // Popped before indenting, so the closing bracket lines up with the parent's level. An empty
  // container skips the line feed and gives `{}`.
  has_items_.pop_back();
  if (had) newline_indent(has_items_.size());
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  has_items_.push_back(false);
}

void Writer::end_array() {
  const bool had = has_items_.back();
  has_items_.pop_back();
  if (had) newline_indent(has_items_.size());
  out_ += ']';
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  // Enough for the longest 64-bit value, 20 characters with or without a sign. to_chars adds no
  // terminator, hence the append by range.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::signed_integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

// The library writes 1.0 as `1.0`, keeping it a float when read back, and NaN or infinity as
// `null`.
void Writer::floating(double v) {
  before_value();
  // The same shortest round-trip form as any other number of a JSON value.
  out_ += nlohmann::json(v).dump();
}

void Writer::string(std::string_view v) {
  before_value();
  append_escaped(out_, v);
}

void Writer::any(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        any(it.value());
      }
      end_object();
      return;
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& e : v) any(e);
      end_array();
      return;
    case nlohmann::json::value_t::string: string(v.get_ref<const std::string&>()); return;
    case nlohmann::json::value_t::boolean: boolean(v.get<bool>()); return;
    case nlohmann::json::value_t::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); return;
    case nlohmann::json::value_t::number_integer: signed_integer(v.get<std::int64_t>()); return;
    case nlohmann::json::value_t::number_float: floating(v.get<double>()); return;
    // Null lands here, and so do the library's binary and discarded values, which have no JSON
    // form.
    default: null(); return;
  }
}

}  // namespace dalk::json
