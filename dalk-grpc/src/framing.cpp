/*
 * Writes gRPC frame headers and cuts a request body back into messages. Deframer gathers the
 * chunks from feed in buffer_, with read_ marking where the next frame starts, and next hands out
 * one message at a time. The room of the buffer is counted in hold_; when that is refused, the
 * Deframer stays refused and next returns the error.
 */
#include "dalk/grpc/framing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace dalk::grpc {

Status request_memory_exhausted() {
  return Status(Code::ResourceExhausted, "Too much request data is waiting in the server, try again later");
}

void append_frame_header(std::string& out, std::uint32_t length, std::uint8_t flag) {
  char header[kFrameHeaderSize] = {static_cast<char>(flag), static_cast<char>(length >> 24),
                                   static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                                   static_cast<char>(length)};
  out.append(header, kFrameHeaderSize);
}

// Expects the message to end the buffer, after header room left at offset. A message of 300 bytes
// gives 00 00 00 01 2C.
void patch_frame_header(std::string& buffer, std::size_t offset) {
  auto length = static_cast<std::uint32_t>(buffer.size() - offset - kFrameHeaderSize);
  buffer[offset] = 0;
  buffer[offset + 1] = static_cast<char>(length >> 24);
  buffer[offset + 2] = static_cast<char>(length >> 16);
  buffer[offset + 3] = static_cast<char>(length >> 8);
  buffer[offset + 4] = static_cast<char>(length);
}

namespace {
std::size_t frame_length(const char* header) {
  // Unsigned bytes, so values from 0x80 up are not sign-extended.
  const auto* h = reinterpret_cast<const unsigned char*>(header);
  return (std::size_t{h[1]} << 24) | (std::size_t{h[2]} << 16) | (std::size_t{h[3]} << 8) | std::size_t{h[4]};
}
}  // namespace

Deframer::Deframer(std::size_t max_message_size, web::RequestMemory::Hold hold)
    : max_(max_message_size), hold_(std::move(hold)) {}

// Views given out by next are invalid after this call, and so after feed.
void Deframer::release_consumed() {
  if (read_ > 0 && read_ == buffer_.size()) {
    buffer_.clear();
    read_ = 0;
    // After a large message, the call does not keep its room while it waits.
    if (buffer_.capacity() > 8 * kBufferCapacity) {
      // clear would keep the memory; the swap frees it, and the hold drops with it.
      std::string().swap(buffer_);
      hold_.resize(0);
    }
  } else if (read_ > kBufferCapacity && read_ * 2 > buffer_.size()) {
    // Waits until more than half is consumed, so fewer bytes are moved than dropped.
    buffer_.erase(0, read_);
    read_ = 0;
  }
}

// Reports no error itself; a refusal shows up at the next call of next.
void Deframer::feed(std::string_view data) {
  if (refused_) return;
  release_consumed();
  if (!make_room(data)) {
    refused_ = true;
    std::string().swap(buffer_);
    read_ = 0;
    hold_.resize(0);
    return;
  }
  buffer_.append(data);
}

bool Deframer::make_room(std::string_view more) {
  const std::size_t needed = buffer_.size() + more.size();
  if (needed <= buffer_.capacity()) return true;
  std::size_t grown = std::max({needed, 2 * buffer_.capacity(), kBufferCapacity});
  // Not beyond the frame being assembled: a client that announces a large
  // message holds memory for the bytes it has sent, not for its promise;
  // a small request (most calls: one small frame in one piece) takes only
  // its own size.
  const std::size_t pending = buffer_.size() - read_;
  // The header may be split between the buffer and the new data, so it is pieced together here. A
  // 25-byte frame arriving whole in an empty Deframer asks for 25 bytes.
  if (pending + more.size() >= kFrameHeaderSize) {
    char header[kFrameHeaderSize];
    const std::size_t buffered = std::min(pending, kFrameHeaderSize);
    std::memcpy(header, buffer_.data() + read_, buffered);
    std::memcpy(header + buffered, more.data(), kFrameHeaderSize - buffered);
    const std::size_t length = frame_length(header);
    if (length <= max_) grown = std::min(grown, std::max(needed, read_ + kFrameHeaderSize + length));
  }
  // Counted before it is allocated, then corrected below, as reserve may give more than asked.
  if (!hold_.resize(grown)) return false;
  buffer_.reserve(grown);
  hold_.resize(buffer_.capacity());
  return true;
}

// Bytes missing from a frame whose header is here: with length 100 and 40 bytes buffered, 105 - 40
// = 65. Gives 0 while the header is incomplete.
std::size_t Deframer::awaited() const {
  const std::size_t available = buffer_.size() - read_;
  if (refused_ || available < kFrameHeaderSize) return 0;
  const std::size_t frame = kFrameHeaderSize + frame_length(buffer_.data() + read_);
  return frame > available ? frame - available : 0;
}

// An empty optional asks for more data; a message of length 0 is an optional holding an empty
// view. Flag and length are checked as soon as the header is in, before the payload arrives.
tl::expected<std::optional<std::string_view>, Status> Deframer::next() {
  if (refused_) {
    return tl::unexpected(request_memory_exhausted());
  }
  const std::size_t available = buffer_.size() - read_;
  if (available < kFrameHeaderSize) return std::optional<std::string_view>{};
  const auto* h = reinterpret_cast<const unsigned char*>(buffer_.data() + read_);
  const unsigned flag = h[0];
  if (flag == 1) {
    return tl::unexpected(Status(Code::Internal,
                                 "protocol error: received message with compressed-flag but no "
                                 "grpc-encoding was specified"));
  }
  if (flag != 0) {
    return tl::unexpected(Status(
        Code::Internal,
        fmt::format("protocol error: received message with invalid compression flag: {} (valid "
                    "flags are 0 and 1), while sending request",
                    flag)));
  }
  const std::size_t length = frame_length(buffer_.data() + read_);
  if (length > max_) {
    return tl::unexpected(Status(
        Code::OutOfRange,
        fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                    length, max_)));
  }
  if (available < kFrameHeaderSize + length) return std::optional<std::string_view>{};
  // Points into buffer_ without a copy, so it must be used before the next feed or
  // release_consumed.
  std::string_view message(buffer_.data() + read_ + kFrameHeaderSize, length);
  read_ += kFrameHeaderSize + length;
  return std::optional<std::string_view>{message};
}

}  // namespace dalk::grpc
