#pragma once
// gRPC length-prefixed messages: one flag byte (0 = not compressed), the
// length as four big-endian bytes, then the message.

#include "dalk/grpc/status.hpp"
#include "dalk/web/request_memory.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dalk::grpc {

inline constexpr std::size_t kFrameHeaderSize = 5;
inline constexpr std::size_t kDefaultMaxDecodingSize = 4 * 1024 * 1024;
// For methods whose request carries a password at most, or nothing.
inline constexpr std::size_t kTinyMessageLimit = 4 * 1024;
inline constexpr std::size_t kBufferCapacity = 8 * 1024;
inline constexpr std::size_t kYieldThreshold = 32 * 1024;

// RESOURCE_EXHAUSTED for a request whose data the server has no room to hold.
Status request_memory_exhausted();

// Writes a frame header in front of `length` message bytes.
void append_frame_header(std::string& out, std::uint32_t length, std::uint8_t flag = 0);
// Fills in the header reserved at `offset` for the bytes that follow it.
void patch_frame_header(std::string& buffer, std::size_t offset);

// Splits a body, fed in arbitrary pieces, into messages. A bad header is
// reported as soon as its five bytes are in, before any message byte is
// waited for. The buffer grows with the bytes that arrive (never to more
// than the frame being assembled needs) and is held against `hold`: beyond
// what that allows, the call ends with RESOURCE_EXHAUSTED.
class Deframer {
 public:
  explicit Deframer(std::size_t max_message_size = kDefaultMaxDecodingSize,
                    web::RequestMemory::Hold hold = {});

  void feed(std::string_view data);
  // The next whole message (valid until the next feed or next call), nothing
  // when more data is needed, or the status that ends the call.
  tl::expected<std::optional<std::string_view>, Status> next();
  // Drops the messages already taken (their views end here).
  void release_consumed();
  // True when bytes of an unfinished frame are buffered.
  bool has_partial() const { return read_ < buffer_.size(); }
  // The bytes the next frame still needs once its header is in (what the
  // header announces), else 0.
  std::size_t awaited() const;

 private:
  // Room for the bytes `more`; false when the hold cannot grow.
  bool make_room(std::string_view more);

  std::size_t max_;
  std::string buffer_;
  std::size_t read_ = 0;
  web::RequestMemory::Hold hold_;
  bool refused_ = false;
};

}  // namespace dalk::grpc
