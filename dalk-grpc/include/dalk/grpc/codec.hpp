#pragma once
// The protobuf codec of the API. Requests are read by one strict decoder
// driven by the message descriptors, so every client gets the same error
// texts (message and field path, then the fault). Replies are written by the
// generated classes.

#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace google::protobuf {
class Message;
}

namespace dalk::grpc {

struct DecodeError {
  std::string description;
  // (message name, field name) from the innermost level outwards.
  std::vector<std::pair<std::string, std::string>> context;

  // "failed to decode Protobuf message: Msg.field: Outer.field: description".
  std::string text() const;
};

// Nesting budget: nested messages, skipped groups and skipped fields.
inline constexpr int kRecursionLimit = 100;

// Replaces `message` by the decoding of `bytes`. Unknown fields are dropped,
// enum numbers are kept whatever their value, singular message fields merge,
// a oneof takes its last member. Nothing is left in `message` on failure
// that a caller should use.
tl::expected<void, DecodeError> decode_message(std::string_view bytes,
                                               google::protobuf::Message& message);

// Clears floating-point fields that hold negative zero where a zero is not
// written, so they are left out like a positive zero.
void clear_negative_zeros(google::protobuf::Message& message);

// Appends the encoding of `message`: fields in number order, Struct keys in
// byte order.
void append_encoded(const google::protobuf::Message& message, std::string& out);

}  // namespace dalk::grpc
