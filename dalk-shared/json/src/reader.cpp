/*
 * Reads JSON step by step over one text: callers ask for the kind of value they expect, and the
 * position moves past it. A container is walked with a begin call, then next_key or next_element
 * until it returns false; after a key come colon and exactly one value. Peeking skips whitespace,
 * so the parsing steps behind it start right on a token. Problems end in a thrown ReadFailure
 * whose line and column are worked out from the position. The depth count, the first-item flag and
 * the string scratch buffer are shared by all nesting levels of a reader, which is why the call
 * order matters.
 */
#include "dalk/json/reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

#include "dalk/shared/text.hpp"
#include "dalk/shared/utf8.hpp"

namespace dalk::json {

std::string ReadError::display() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string quote_for_error(std::string_view s) { return debug_quoted(s, NulEscape::Unicode); }

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The shortest form of 5.0 is "5", so ".0" is added to keep a float from looking like an integer
// in an error. 1e+20 already has an exponent and stays as it is.
std::string format_float(double f) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, res.ptr);
  if (std::isfinite(f) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Kind::Negative: return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float: return fmt::format("floating point `{}`", format_float(n.f));
  }
  return {};
}

}  // namespace

// Moves past whitespace but not past the byte it returns, so a failure that follows is placed at
// the token. The cast keeps bytes from 0x80 up positive, leaving -1 to mean the end of the text
// alone.
int Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// Builds a second reader over the same text; this one does not move. The depth is handed over so
// that containers opened there still count towards the same limit.
Reader Reader::at(std::size_t offset, int depth) const {
  Reader r(text_, max_depth_);
  r.pos_ = offset;
  r.depth_ = depth;
  return r;
}

void Reader::fail_at_index(std::size_t index, std::string message) const {
  ReadError e{std::move(message), 1, 0};
  // The column is the number of bytes before `index` on its line, so a multi-byte character counts
  // more than once, and an index just behind a line feed gives column 0.
  for (std::size_t k = 0; k < index && k < text_.size(); ++k) {
    if (text_[k] == '\n') {
      ++e.line;
      e.column = 0;
    } else {
      ++e.column;
    }
  }
  throw ReadFailure(std::move(e));
}

void Reader::fail(std::string message) const { fail_at_index(pos_, std::move(message)); }

// Counts the byte at the position as well, so the column names the offending byte: a `}` at index
// 16 of a one-line text gives 17. At the end of the text the index stays at its size.
void Reader::fail_at_next(std::string message) const {
  fail_at_index(std::min(text_.size(), pos_ + 1), std::move(message));
}

void Reader::invalid_value(std::string_view unexpected, std::string_view expected) const {
  fail(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

// Scalars are consumed while being described, so invalid_type reports the position behind them;
// for `[` and `{` nothing is consumed and the position stays before the bracket. A malformed
// scalar throws its own error instead of a type mismatch.
std::string Reader::describe_next() {
  switch (peek()) {
    case 'n': consume_literal("null"); return "null";
    case 't': consume_literal("true"); return "boolean `true`";
    case 'f': consume_literal("false"); return "boolean `false`";
    case '"': return "string " + quote_for_error(parse_string());
    case '[': return "sequence";
    case '{': return "map";
    case -1: fail("EOF while parsing a value");
    default: {
      int c = peek();
      if (c == '-' || (c >= '0' && c <= '9')) return describe_number(parse_number());
      fail_at_next("expected value");
    }
  }
}

void Reader::invalid_type(std::string_view expected) {
  std::string what = describe_next();
  fail(fmt::format("invalid type: {}, expected {}", what, expected));
}

void Reader::consume_literal(std::string_view word) {
  // The first byte has been peeked; the rest must follow exactly.
  ++pos_;
  // Stops after the word itself: in `nullx` the `x` is left for the next call to reject.
  for (std::size_t k = 1; k < word.size(); ++k) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != word[k]) fail_at_next("expected ident");
    ++pos_;
  }
}

// An `n` commits to the whole word: `nul` throws rather than returning false. Any other byte
// leaves the token for the caller to read.
bool Reader::consume_null() {
  if (peek() != 'n') return false;
  consume_literal("null");
  return true;
}

void Reader::read_null(std::string_view expected) {
  if (!consume_null()) invalid_type(expected);
}

bool Reader::read_bool() {
  switch (peek()) {
    case 't': consume_literal("true"); return true;
    case 'f': consume_literal("false"); return false;
    default: invalid_type("a boolean");
  }
}

std::string_view Reader::read_string(std::string_view expected) {
  if (peek() != '"') invalid_type(expected);
  return parse_string();
}

// Returns a view into the text if the string has no escapes, otherwise into scratch_, which the
// next call clears. Callers must use or copy the result before parsing another string.
std::string_view Reader::parse_string() {
  // At the opening quote.
  ++pos_;
  const std::size_t start = pos_;
  bool escaped = false;
  scratch_.clear();
  std::size_t run = start;  // start of the plain run not yet copied to scratch_
  while (true) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      std::string_view result;
      if (escaped) {
        scratch_.append(text_.substr(run, pos_ - run));
        result = scratch_;
      } else {
        result = text_.substr(start, pos_ - start);
      }
      ++pos_;
      return result;
    }
    // The position moves first so that the error covers the control byte; a raw line feed is
    // therefore reported at column 0 of the next line.
    if (c < 0x20) {
      ++pos_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      const utf8::Decoded d = utf8::decode_at(text_, pos_);
      if (!d.valid) {
        ++pos_;
        fail("invalid unicode code point");
      }
      pos_ += d.length;
      continue;
    }
    if (c != '\\') {
      ++pos_;
      continue;
    }
    scratch_.append(text_.substr(run, pos_ - run));
    escaped = true;
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        // Takes exactly four digits, each shifting in four bits: `00e9` gives 0xE9.
        auto hex4 = [&]() -> std::uint32_t {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= text_.size()) fail("EOF while parsing a string");
            const char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= h - '0';
            else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
            else fail("invalid escape");
          }
          return v;
        };
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
            fail("unexpected end of hex escape");
          }
          pos_ += 2;
          const std::uint32_t low = hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          // Each half brings ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(scratch_, cp);
        break;
      }
      default: fail("invalid escape");
    }
    run = pos_;
  }
}

// Expects the position on `-` or a digit. The JSON grammar is scanned before converting, because
// from_chars alone would take forms that JSON forbids, such as a leading zero.
Number Reader::parse_number() {
  const std::size_t start = pos_;
  auto digit = [&](std::size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) fail("EOF while parsing a value");
  if (!digit(pos_)) fail_at_next("invalid number");
  // A leading zero must stand alone: `01` fails at the `1`, while `0.5` and `0e1` go on below.
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) fail_at_next("invalid number");
  } else {
    while (digit(pos_)) ++pos_;
  }
  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (!digit(pos_)) fail_at_next("invalid number");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (!digit(pos_)) fail_at_next("invalid number");
    while (digit(pos_)) ++pos_;
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  Number n;
  if (!is_float) {
    if (negative) {
      std::int64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc()) {
        // `-0` becomes an Unsigned 0, so read_unsigned accepts it and Negative is left for values
        // below zero.
        n.kind = v == 0 ? Number::Kind::Unsigned : Number::Kind::Negative;
        n.i = v;
        n.u = 0;
        return n;
      }
    } else {
      std::uint64_t v = 0;
      auto r = std::from_chars(first, last, v);
      if (r.ec == std::errc()) {
        n.kind = Number::Kind::Unsigned;
        n.u = v;
        return n;
      }
    }
  }
  // Fractions, exponents and integers too large for 64 bits read as floats.
  double d = 0;
  auto r = std::from_chars(first, last, d);
  // `1e400` has no finite double and is refused rather than turned into infinity.
  if (r.ec != std::errc() || !std::isfinite(d)) fail("number out of range");
  n.kind = Number::Kind::Float;
  n.f = d;
  return n;
}

Number Reader::read_number(std::string_view expected) {
  int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) invalid_type(expected);
  return parse_number();
}

// Goes by spelling, not just by value: 5.0 is refused as a floating point type although it is
// whole, and so is an integer beyond 64 bits, which arrives as a Float. With a max of 255, both
// 256 and -1 are invalid values. The failing calls throw, so no case runs into the next.
std::uint64_t Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
  Number n = read_number(expected);
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > max) invalid_value(describe_number(n), expected);
      return n.u;
    case Number::Kind::Negative: invalid_value(describe_number(n), expected);
    case Number::Kind::Float:
      fail(fmt::format("invalid type: {}, expected {}", describe_number(n), expected));
  }
  return 0;
}

// Integers are accepted too; beyond 2^53 the conversion may round to a nearby double.
double Reader::read_float(std::string_view expected) {
  Number n = read_number(expected);
  switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Negative: return static_cast<double>(n.i);
    case Number::Kind::Float: return n.f;
  }
  return 0;
}

// Runs before the bracket is consumed, so the error points at the bracket that went one level too
// deep.
void Reader::enter() {
  if (++depth_ > max_depth_) fail_at_next("recursion limit exceeded");
}

// Relies on the caller having peeked a `{`; the byte is skipped without a check.
void Reader::begin_object() {
  enter();
  ++pos_;
  first_ = true;
}

// Once it returns false the `}` is consumed and the depth is back at the parent's. The key may
// live in scratch_, so it has to be used or copied before the value is read.
bool Reader::next_key(std::string_view& key) {
  int c = peek();
  if (c == -1) fail("EOF while parsing an object");
  if (c == '}') {
    ++pos_;
    // The flag now serves the enclosing container, which holds at least this one item and so needs
    // a comma next.
    first_ = false;
    leave();
    return false;
  }
  if (!first_) {
    if (c != ',') fail_at_next("expected `,` or `}`");
    ++pos_;
    c = peek();
    // A closing brace was accepted above, but not behind a comma.
    if (c == '}') fail_at_next("trailing comma");
    if (c == -1) fail("EOF while parsing a value");
  }
  first_ = false;
  if (c != '"') fail_at_next("key must be a string");
  key = parse_string();
  return true;
}

void Reader::colon() {
  int c = peek();
  if (c == ':') {
    ++pos_;
    return;
  }
  if (c == -1) fail("EOF while parsing an object");
  fail_at_next("expected `:`");
}

void Reader::begin_array() {
  enter();
  ++pos_;
  first_ = true;
}

// Only announces an element: the caller must read exactly one value before calling again. An end
// of text behind the comma is left to whatever reads that value.
bool Reader::next_element() {
  int c = peek();
  if (c == -1) fail("EOF while parsing a list");
  if (c == ']') {
    ++pos_;
    first_ = false;
    leave();
    return false;
  }
  if (!first_) {
    if (c != ',') fail_at_next("expected `,` or `]`");
    ++pos_;
    c = peek();
    if (c == ']') fail_at_next("trailing comma");
  }
  first_ = false;
  return true;
}

// Closes an array whose elements the caller has counted off itself, so only `]` may follow.
// Looking behind a comma tells two failures apart: `,]` is a trailing comma, `, 1` is one element
// too many.
void Reader::end_fixed_array() {
  int c = peek();
  if (c == ']') {
    ++pos_;
    leave();
    return;
  }
  if (c == -1) fail("EOF while parsing a list");
  if (c == ',') {
    ++pos_;
    if (peek() == ']') fail_at_next("trailing comma");
  }
  fail_at_next("trailing characters");
}

// Discards the value but parses it in full, so malformed text, bad escapes and excess depth still
// fail. Strings inside may overwrite scratch_, and with it an escaped key the caller still holds.
void Reader::skip_value() {
  switch (peek()) {
    case '{': {
      begin_object();
      std::string_view key;
      while (next_key(key)) {
        colon();
        skip_value();
      }
      return;
    }
    case '[':
      begin_array();
      while (next_element()) skip_value();
      return;
    case '"': parse_string(); return;
    case 'n': consume_literal("null"); return;
    case 't': consume_literal("true"); return;
    case 'f': consume_literal("false"); return;
    case -1: fail("EOF while parsing a value");
    default: {
      int c = peek();
      if (c == '-' || (c >= '0' && c <= '9')) {
        parse_number();
        return;
      }
      fail_at_next("expected value");
    }
  }
}

nlohmann::json Reader::read_any() {
  switch (peek()) {
    case '{': {
      nlohmann::json obj = nlohmann::json::object();
      begin_object();
      std::string_view key;
      while (next_key(key)) {
        // Copied because reading the value may parse strings and overwrite scratch_, where an
        // escaped key lives.
        std::string k(key);
        colon();
        obj[k] = read_any();  // a repeated key keeps the later value
      }
      return obj;
    }
    case '[': {
      nlohmann::json arr = nlohmann::json::array();
      begin_array();
      while (next_element()) arr.push_back(read_any());
      return arr;
    }
    case '"': return std::string(parse_string());
    case 'n': consume_literal("null"); return nullptr;
    case 't': consume_literal("true"); return true;
    case 'f': consume_literal("false"); return false;
    case -1: fail("EOF while parsing a value");
    default: {
      int c = peek();
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n = parse_number();
        // The kind fixes the stored number type, by which Writer::any later picks its output form.
        switch (n.kind) {
          case Number::Kind::Unsigned: return n.u;
          case Number::Kind::Negative: return n.i;
          case Number::Kind::Float: return n.f;
        }
      }
      fail_at_next("expected value");
    }
  }
}

void Reader::end_of_input() {
  if (peek() != -1) fail_at_next("trailing characters");
}

}  // namespace dalk::json
