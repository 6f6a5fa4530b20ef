#pragma once
// The signatures and numbers of picture containers, read from a body's
// bytes. Callers check that the bytes are there.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dalk::widget_tasks {

inline constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

inline std::uint32_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

inline std::uint32_t little_endian(std::string_view bytes, std::size_t at, int length) {
  std::uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i) value = (value << 8) | byte_at(bytes, at + static_cast<std::size_t>(i));
  return value;
}

inline std::uint32_t big_endian(std::string_view bytes, std::size_t at, int length) {
  std::uint32_t value = 0;
  for (int i = 0; i < length; ++i) value = (value << 8) | byte_at(bytes, at + static_cast<std::size_t>(i));
  return value;
}

// The bytes of a GIF colour table whose presence and size `flags` (of the
// logical screen or an image descriptor) give.
inline std::uint64_t gif_colour_table_bytes(std::uint32_t flags) {
  return (flags & 0x80U) != 0 ? 3U << ((flags & 7U) + 1) : 0;
}

}  // namespace dalk::widget_tasks
