#include "dalk/grpc/framing.hpp"

#include <fmt/format.h>

namespace dalk::grpc {

void append_frame_header(std::string& out, std::uint32_t length, std::uint8_t flag) {
  char header[kFrameHeaderSize] = {static_cast<char>(flag), static_cast<char>(length >> 24),
                                   static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                                   static_cast<char>(length)};
  out.append(header, kFrameHeaderSize);
}

void patch_frame_header(std::string& buffer, std::size_t offset) {
  auto length = static_cast<std::uint32_t>(buffer.size() - offset - kFrameHeaderSize);
  buffer[offset] = 0;
  buffer[offset + 1] = static_cast<char>(length >> 24);
  buffer[offset + 2] = static_cast<char>(length >> 16);
  buffer[offset + 3] = static_cast<char>(length >> 8);
  buffer[offset + 4] = static_cast<char>(length);
}

Deframer::Deframer(std::size_t max_message_size) : max_(max_message_size) {
  buffer_.reserve(kBufferCapacity);
}

void Deframer::feed(std::string_view data) {
  if (read_ > 0 && read_ == buffer_.size()) {
    buffer_.clear();
    read_ = 0;
  } else if (read_ > kBufferCapacity && read_ * 2 > buffer_.size()) {
    buffer_.erase(0, read_);
    read_ = 0;
  }
  buffer_.append(data);
}

tl::expected<std::optional<std::string_view>, Status> Deframer::next() {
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
  const std::size_t length = (std::size_t{h[1]} << 24) | (std::size_t{h[2]} << 16) |
                             (std::size_t{h[3]} << 8) | std::size_t{h[4]};
  if (length > max_) {
    return tl::unexpected(Status(
        Code::OutOfRange,
        fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes",
                    length, max_)));
  }
  if (available < kFrameHeaderSize + length) {
    buffer_.reserve(read_ + kFrameHeaderSize + length);
    return std::optional<std::string_view>{};
  }
  std::string_view message(buffer_.data() + read_ + kFrameHeaderSize, length);
  read_ += kFrameHeaderSize + length;
  return std::optional<std::string_view>{message};
}

}  // namespace dalk::grpc
