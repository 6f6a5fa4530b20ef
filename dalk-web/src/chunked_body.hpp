#pragma once
// The chunked framing of an HTTP/1.1 request body, read strictly: every
// line ends in CR LF, a chunk's size is hexadecimal digits, extensions and
// trailer fields follow their grammar, and the size line and trailers are
// bounded. Whatever departs from that is refused the moment it arrives, so
// that a body this server cannot follow to its end is never waited on nor
// read as the start of a next request. Extensions and trailers are checked
// and dropped.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dalk::web::detail {

// The status that refuses a request whose Transfer-Encoding fields, as one
// list, are `codings`, or 0 when its body is chunked as ChunkedBody reads
// it. Codings other than chunked are not implemented (501); chunked must
// come last and once, without parameters, with no length beside it, and
// not in HTTP/1.0 (400): otherwise the body's end is unknown.
int transfer_coding_refusal(std::string_view codings, bool http10, bool has_length);

class ChunkedBody {
 public:
  enum class State { Reading, Done, Malformed, TooLarge };

  // What one feed() took from the client's bytes and gave of the body.
  struct Step {
    std::size_t consumed = 0;
    std::size_t written = 0;
  };

  // `max_body`: the most data bytes the body may hold; `max_trailers`: the
  // most bytes of trailer fields.
  ChunkedBody(std::uint64_t max_body, std::size_t max_trailers)
      : max_body_(max_body), left_in_body_(max_body), max_trailers_(max_trailers) {}

  // Reads the client's next bytes `in` and writes the data they carry into
  // `out` (room for `room` bytes). Stops at the end of the body (bytes after
  // it are left, for the next request), when `out` is full, at the first
  // byte that breaks the framing, or before the size digit that takes the
  // body past its limit (left for allow()).
  Step feed(std::string_view in, char* out, std::size_t room);
  // As feed(), with the data dropped: the bytes taken.
  std::size_t skip(std::string_view in);

  // The body may hold `max_body` data bytes in all: one stopped past a
  // lower limit reads on from the digit that passed it.
  void allow(std::uint64_t max_body);

  State state() const { return state_; }
  bool reading() const { return state_ == State::Reading; }

  // The longest size line (size and extensions) taken.
  static constexpr std::size_t kMaxSizeLine = 4096;

 private:
  enum class Expect {
    Size,            // the first hex digit of a size
    SizeMore,        // further hex digits, or what follows them
    ExtSpace,        // whitespace before ";" (or before "=")
    ExtNameStart,    // an extension's name, after ";" and whitespace
    ExtName,
    ExtAfterName,    // whitespace, "=", ";" or the line's end
    ExtValueStart,   // an extension's value, after "=" and whitespace
    ExtToken,
    ExtQuoted,
    ExtQuotedPair,
    ExtAfterValue,   // whitespace, ";" or the line's end
    SizeLineLf,
    Data,
    DataCr,
    DataLf,
    TrailerStart,    // a trailer field's name, or the empty line that ends the body
    TrailerName,
    TrailerValue,
    TrailerLf,
    LastLf,
  };

  // One framing byte; false when it breaks the framing (state_ set).
  bool frame(char c);
  bool fail() {
    state_ = State::Malformed;
    return false;
  }

  State state_ = State::Reading;
  Expect expect_ = Expect::Size;
  std::uint64_t max_body_;
  std::uint64_t left_in_body_;
  std::uint64_t size_ = 0;      // the chunk being announced, then its data still to come
  std::size_t line_ = 0;        // bytes of the size line so far
  std::size_t trailers_ = 0;    // bytes of the trailer fields so far
  std::size_t max_trailers_;
  bool spaced_ = false;        // whitespace came after the extension's name or value
};

}  // namespace dalk::web::detail
