#pragma once
// Strict pull reader of JSON text with positioned errors.
//
// Every failure stops the read at once with one message that ends in
// " at line L column C" (1-based line, column counted in bytes from the
// start of the line). Records are read through the table-driven helpers of
// record.hpp; this class holds the tokens and values they are built from.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "dalk/shared/error.hpp"
#include "dalk/shared/utf8.hpp"

namespace dalk::json {

// A failed read: what was wrong and where reading stopped.
struct ReadError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "<message> at line L column C".
  std::string display() const;
  dalk::Error to_error() const { return dalk::Error(display()); }
};

// Thrown inside a read and caught at its entry (read_document); never
// escapes the readers' public functions.
class ReadFailure : public std::exception {
 public:
  explicit ReadFailure(ReadError error) : error_(std::move(error)) {}
  const ReadError& error() const { return error_; }
  const char* what() const noexcept override { return error_.message.c_str(); }

 private:
  ReadError error_;
};

// A JSON number as written: an unsigned or negative integer, or a float.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  // `max_depth`: how many arrays and objects may be open at once; one more is
  // "recursion limit exceeded".
  explicit Reader(std::string_view text, int max_depth = kMaxDepth) : text_(text), max_depth_(max_depth) {}

  // ---- whitespace and peeking
  // Skips space, tab, line feed and carriage return; returns the next byte
  // or -1 at the end of the input.
  int peek();
  std::size_t offset() const { return pos_; }
  // A reader over the same text, continuing at `offset` with the nesting
  // depth `depth` (used to read a member that was set aside).
  Reader at(std::size_t offset, int depth) const;
  int depth() const { return depth_; }

  // ---- failing (all throw ReadFailure)
  // Positioned after what has been consumed.
  [[noreturn]] void fail(std::string message) const;
  // Positioned on the next, not yet consumed, byte.
  [[noreturn]] void fail_at_next(std::string message) const;
  // "invalid type: <what is here>, expected <expected>"; consumes a scalar
  // value to describe it.
  [[noreturn]] void invalid_type(std::string_view expected);
  // "invalid value: <unexpected>, expected <expected>".
  [[noreturn]] void invalid_value(std::string_view unexpected, std::string_view expected) const;

  // ---- scalars
  // Consumes a null literal if one is next.
  bool consume_null();
  void read_null(std::string_view expected);
  bool read_bool();
  // A string; the view stays valid until the next read through this reader.
  std::string_view read_string(std::string_view expected = "a string");
  Number read_number(std::string_view expected);
  // An integer from 0 to `max`; `expected` names the type ("u8").
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  double read_float(std::string_view expected);

  // ---- structures
  // Consumes "{" (the caller has peeked it).
  void begin_object();
  // Reads the next member's key, consuming the separator before it; returns
  // false after consuming the closing "}". The view lives until the next read.
  bool next_key(std::string_view& key);
  // Consumes the ":" after a key.
  void colon();
  // Consumes "[" (the caller has peeked it).
  void begin_array();
  // Prepares the next element, consuming the separator before it; returns
  // false after consuming the closing "]".
  bool next_element();
  // After a fixed number of elements: the closing "]" must follow.
  void end_fixed_array();

  // ---- whole values
  void skip_value();
  nlohmann::json read_any();
  // Only whitespace may follow the root value.
  void end_of_input();

  // Describes the value at hand the way type errors name it
  // ("integer `5`", "string \"a\"", "map", ...), consuming scalars.
  std::string describe_next();

 private:
  void consume_literal(std::string_view rest);
  std::string_view parse_string();
  Number parse_number();
  void enter();
  void leave() { --depth_; }
  [[noreturn]] void fail_at_index(std::size_t index, std::string message) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_ = kMaxDepth;
  bool first_ = false;  // next member/element is the first of its container
  std::string scratch_;
};

// Describes a string value for error texts: quoted, with escapes.
std::string quote_for_error(std::string_view s);

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF). The same as dalk::utf8::is_valid (dalk/shared/utf8.hpp),
// which new code calls directly.
inline bool is_valid_utf8(std::string_view s) { return utf8::is_valid(s); }

}  // namespace dalk::json
