/*
 * Turns a gRPC `Status` into response header or trailer fields and supplies the text encodings
 * this needs. `append_status_fields` writes the custom metadata, then the code, the
 * percent-encoded message and the base64 details. `invalid_argument` builds a status whose details
 * carry the field violations as a serialized protobuf message.
 */
#include "dalk/grpc/status.hpp"

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"

#include <array>

namespace dalk::grpc {

std::string_view code_name(int code) {
  // Indexed by the numeric status code, so the order of the names is part of the mapping.
  static constexpr std::array<std::string_view, 17> kNames = {
      "OK",
      "CANCELLED",
      "UNKNOWN",
      "INVALID_ARGUMENT",
      "DEADLINE_EXCEEDED",
      "NOT_FOUND",
      "ALREADY_EXISTS",
      "PERMISSION_DENIED",
      "RESOURCE_EXHAUSTED",
      "FAILED_PRECONDITION",
      "ABORTED",
      "OUT_OF_RANGE",
      "UNIMPLEMENTED",
      "INTERNAL",
      "UNAVAILABLE",
      "DATA_LOSS",
      "UNAUTHENTICATED",
  };
  if (code < 0 || code > 16) return "UNKNOWN_CODE";
  return kNames[static_cast<std::size_t>(code)];
}

Status invalid_argument(std::string message, const std::vector<FieldViolation>& violations) {
  google::rpc::BadRequest bad_request;
  for (const auto& v : violations) {
    auto* out = bad_request.add_field_violations();
    out->set_field(v.field);
    out->set_description(v.description);
  }
  google::rpc::Status rich;
  rich.set_code(static_cast<int>(Code::InvalidArgument));
  // Copies the message, because the plain `Status` below takes it by move. Both carry the same
  // code and text.
  rich.set_message(message);
  rich.add_details()->PackFrom(bad_request);
  Status status(Code::InvalidArgument, std::move(message));
  status.details = rich.SerializeAsString();
  return status;
}

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

bool needs_escape(unsigned char c) {
  // Covers control characters, DEL and each byte of a multi-byte UTF-8 character.
  if (c < 0x20 || c >= 0x7F) return true;
  switch (c) {
    case ' ': case '"': case '#': case '%': case '<': case '>': case '?': case '`': case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

// Works byte by byte with upper-case hex: `100%` becomes `100%25` and a newline becomes `%0A`.
std::string percent_encode(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (char ch : message) {
    // Without the cast, a byte above 0x7F could be negative and index outside `kHex`.
    auto c = static_cast<unsigned char>(ch);
    if (needs_escape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// `Man` gives `TWFu`, `Ma` gives `TWE=` and `M` gives `TQ==`; without `pad` the last two are `TWE`
// and `TQ`.
std::string base64_encode(std::string_view data, bool pad) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    auto n = (static_cast<unsigned char>(data[i]) << 16) |
             (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    out += kBase64[n & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest == 1) {
    auto n = static_cast<unsigned char>(data[i]) << 16;
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    auto n = (static_cast<unsigned char>(data[i]) << 16) | (static_cast<unsigned char>(data[i + 1]) << 8);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += kBase64[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Accepts padded and unpadded text, and padded groups in the middle (several
// padded pieces written one after another).
bool base64_decode(std::string_view text, std::string& out) {
  // Decoded bytes are appended to `out`, which isn't cleared first and may hold part of the result
  // when the function returns false.
  unsigned int acc = 0;
  int bits = 0;
  int group = 0;  // characters of the current 4-character group, padding included
  for (char c : text) {
    if (c == '=') {
      // Padding may only follow two or three characters, as one character carries 6 bits, less
      // than a byte.
      if (group < 2) return false;
      group = (group + 1) % 4;
      if (group == 0) {
        // Drops the 4 or 2 bits left over from a padded group, so that the next group starts on a
        // byte boundary.
        acc = 0;
        bits = 0;
      }
      continue;
    }
    int v = base64_value(c);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<unsigned int>(v);
    bits += 6;
    group = (group + 1) % 4;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
      // Keeps only the bits not yet written, which stops the accumulator from growing on long
      // input.
      acc &= (1u << bits) - 1;
    }
    if (group == 0) {
      acc = 0;
      bits = 0;
    }
  }
  // For `TQ` the group count ends at 2 and is accepted; a lone trailing character leaves 1 and is
  // refused.
  return group != 1;
}

// Ignores case, as header names do.
bool is_reserved_metadata(std::string_view name) {
  for (std::string_view reserved :
       {"te", "user-agent", "content-type", "grpc-message", "grpc-message-type", "grpc-status"}) {
    if (web::iequals(name, reserved)) return true;
  }
  return false;
}

void append_status_fields(const Status& status, web::Headers& out) {
  for (const auto& field : status.metadata) {
    // Skipping these names keeps handler metadata from adding a second `grpc-status` or replacing
    // the content type.
    if (!is_reserved_metadata(field.name)) out.add(field.name, field.value);
  }
  out.add("grpc-status", std::to_string(static_cast<int>(status.code)));
  if (!status.message.empty()) out.add("grpc-message", percent_encode(status.message));
  if (!status.details.empty()) out.add("grpc-status-details-bin", base64_encode(status.details, false));
}

}  // namespace dalk::grpc
