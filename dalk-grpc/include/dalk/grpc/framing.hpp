#pragma once
// gRPC length-prefixed messages: one flag byte (0 = not compressed), the
// length as four big-endian bytes, then the message.

#include "dalk/grpc/status.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalk::grpc {

inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr std::size_t kDefaultMaxDecodingSize = 4 * 1024 * 1024;
inline constexpr std::size_t kBufferCapacity = 8 * 1024;
inline constexpr std::size_t kYieldThreshold = 32 * 1024;

// Writes a frame header in front of `length` message bytes.
void append_frame_header(std::string& out, std::uint32_t length, std::uint8_t flag = 0);
// Fills in the header reserved at `offset` for the bytes that follow it.
void patch_frame_header(std::string& buffer, std::size_t offset);

// Splits a body, fed in arbitrary pieces, into messages. A bad header is
// reported as soon as its five bytes are in, before any message byte is
// waited for.
class Deframer {
 public:
  explicit Deframer(std::size_t max_message_size = kDefaultMaxDecodingSize);

  void feed(std::string_view data);
  // The next whole message (valid until the next feed or next call), nothing
  // when more data is needed, or the status that ends the call.
  tl::expected<std::optional<std::string_view>, Status> next();
  // True when bytes of an unfinished frame are buffered.
  bool has_partial() const { return read_ < buffer_.size(); }

 private:
  std::size_t max_;
  std::string buffer_;
  std::size_t read_ = 0;
};

}  // namespace dalk::grpc
