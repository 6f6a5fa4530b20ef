#include "chunked_body.hpp"

#include "dalk/web/transport.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace dalk::web::detail {

namespace {

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_space(char c) { return c == ' ' || c == '\t'; }

// Visible characters, space, tab and bytes above ASCII: what a field value
// or a quoted pair may hold.
bool is_field_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u == '\t' || (u >= 0x20 && u != 0x7f);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

int transfer_coding_refusal(std::string_view codings, bool http10, bool has_length) {
  bool coded = false;
  bool chunked_last = false;
  bool unknown = false;
  for (bool more = true; more;) {
    const std::size_t comma = codings.find(',');
    const std::string_view coding = trim(codings.substr(0, comma));
    more = comma != std::string_view::npos;
    codings = more ? codings.substr(comma + 1) : std::string_view{};
    if (coding.empty()) continue;  // empty list elements are allowed
    if (chunked_last) return 400;  // a coding after chunked
    coded = true;
    const std::string_view name = trim(coding.substr(0, coding.find(';')));
    if (!is_token(name)) return 400;
    if (iequals(name, "chunked")) {
      if (coding.size() != name.size()) return 400;  // chunked takes no parameters
      chunked_last = true;
    } else {
      unknown = true;
    }
  }
  if (!coded || http10 || has_length) return 400;
  return unknown ? 501 : 0;
}

ChunkedBody::Step ChunkedBody::feed(std::string_view in, char* out, std::size_t room) {
  Step step;
  while (step.consumed < in.size() && state_ == State::Reading) {
    if (expect_ == Expect::Data) {
      if (step.written == room) break;
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(size_, std::min(in.size() - step.consumed, room - step.written)));
      if (out != nullptr) std::memcpy(out + step.written, in.data() + step.consumed, n);
      step.consumed += n;
      step.written += n;
      size_ -= n;
      if (size_ == 0) expect_ = Expect::DataCr;
      continue;
    }
    if (!frame(in[step.consumed]) && state_ == State::TooLarge) break;
    ++step.consumed;
  }
  return step;
}

std::size_t ChunkedBody::skip(std::string_view in) {
  return feed(in, nullptr, std::numeric_limits<std::size_t>::max()).consumed;
}

void ChunkedBody::allow(std::uint64_t max_body) {
  if (max_body <= max_body_) return;
  left_in_body_ += max_body - max_body_;
  max_body_ = max_body;
  if (state_ == State::TooLarge) state_ = State::Reading;
}

bool ChunkedBody::frame(char c) {
  if (expect_ <= Expect::SizeLineLf && ++line_ > kMaxSizeLine) return fail();
  if (expect_ >= Expect::TrailerStart && ++trailers_ > max_trailers_) return fail();
  switch (expect_) {
    case Expect::Size:
    case Expect::SizeMore: {
      const int digit = hex_value(c);
      if (digit >= 0) {
        // Checked before it grows: no size overflows, however many digits.
        if (size_ > (left_in_body_ >> 4) || size_ * 16 + static_cast<unsigned>(digit) > left_in_body_) {
          state_ = State::TooLarge;
          return false;
        }
        size_ = size_ * 16 + static_cast<unsigned>(digit);
        expect_ = Expect::SizeMore;
        return true;
      }
      if (expect_ == Expect::Size) return fail();
      if (c == '\r') {
        expect_ = Expect::SizeLineLf;
      } else if (c == ';') {
        expect_ = Expect::ExtNameStart;
      } else if (is_space(c)) {
        expect_ = Expect::ExtSpace;
      } else {
        return fail();
      }
      return true;
    }
    case Expect::ExtSpace:
      if (c == ';') {
        expect_ = Expect::ExtNameStart;
      } else if (!is_space(c)) {
        return fail();
      }
      return true;
    case Expect::ExtNameStart:
      if (is_token_char(c)) {
        expect_ = Expect::ExtName;
      } else if (!is_space(c)) {
        return fail();
      }
      return true;
    case Expect::ExtName:
      if (is_token_char(c)) return true;
      if (c == '=') {
        expect_ = Expect::ExtValueStart;
      } else if (c == ';') {
        expect_ = Expect::ExtNameStart;
      } else if (c == '\r') {
        expect_ = Expect::SizeLineLf;
      } else if (is_space(c)) {
        expect_ = Expect::ExtAfterName;
      } else {
        return fail();
      }
      return true;
    case Expect::ExtAfterName:
      // Whitespace may only lead to "=" or ";", never end the line.
      if (c == '=') {
        expect_ = Expect::ExtValueStart;
      } else if (c == ';') {
        expect_ = Expect::ExtNameStart;
      } else if (!is_space(c)) {
        return fail();
      }
      return true;
    case Expect::ExtValueStart:
      if (c == '"') {
        expect_ = Expect::ExtQuoted;
      } else if (is_token_char(c)) {
        expect_ = Expect::ExtToken;
      } else if (!is_space(c)) {
        return fail();
      }
      return true;
    case Expect::ExtToken:
      if (is_token_char(c)) return true;
      if (c == ';') {
        expect_ = Expect::ExtNameStart;
      } else if (c == '\r') {
        expect_ = Expect::SizeLineLf;
      } else if (is_space(c)) {
        spaced_ = true;
        expect_ = Expect::ExtAfterValue;
      } else {
        return fail();
      }
      return true;
    case Expect::ExtQuoted:
      if (c == '"') {
        spaced_ = false;
        expect_ = Expect::ExtAfterValue;
      } else if (c == '\\') {
        expect_ = Expect::ExtQuotedPair;
      } else if (!is_field_char(c)) {
        return fail();
      }
      return true;
    case Expect::ExtQuotedPair:
      if (!is_field_char(c)) return fail();
      expect_ = Expect::ExtQuoted;
      return true;
    case Expect::ExtAfterValue:
      if (c == ';') {
        expect_ = Expect::ExtNameStart;
      } else if (c == '\r' && !spaced_) {
        expect_ = Expect::SizeLineLf;
      } else if (is_space(c)) {
        spaced_ = true;
      } else {
        return fail();
      }
      return true;
    case Expect::SizeLineLf:
      if (c != '\n') return fail();
      if (size_ == 0) {
        expect_ = Expect::TrailerStart;
      } else {
        left_in_body_ -= size_;
        expect_ = Expect::Data;
      }
      return true;
    case Expect::Data:
      return true;  // taken in bulk by feed()
    case Expect::DataCr:
      if (c != '\r') return fail();
      expect_ = Expect::DataLf;
      return true;
    case Expect::DataLf:
      if (c != '\n') return fail();
      expect_ = Expect::Size;
      line_ = 0;
      return true;
    case Expect::TrailerStart:
      // A line folded onto the last (leading whitespace) is refused too.
      if (c == '\r') {
        expect_ = Expect::LastLf;
      } else if (is_token_char(c)) {
        expect_ = Expect::TrailerName;
      } else {
        return fail();
      }
      return true;
    case Expect::TrailerName:
      if (c == ':') {
        expect_ = Expect::TrailerValue;
      } else if (!is_token_char(c)) {
        return fail();
      }
      return true;
    case Expect::TrailerValue:
      if (c == '\r') {
        expect_ = Expect::TrailerLf;
      } else if (!is_field_char(c)) {
        return fail();
      }
      return true;
    case Expect::TrailerLf:
      if (c != '\n') return fail();
      expect_ = Expect::TrailerStart;
      return true;
    case Expect::LastLf:
      if (c != '\n') return fail();
      state_ = State::Done;
      return true;
  }
  return fail();
}

}  // namespace dalk::web::detail
