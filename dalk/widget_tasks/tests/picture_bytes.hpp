#pragma once
// Bytes of picture containers that the tests build by hand.

#include <zlib.h>

#include <cstdint>
#include <string>

namespace dalk::widget_tasks {

inline std::string big_endian32(std::uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
  return out;
}

// A PNG chunk of `kind` holding `data`, with its checksum.
inline std::string png_chunk(const std::string& kind, const std::string& data) {
  const std::string body = kind + data;
  return big_endian32(static_cast<std::uint32_t>(data.size())) + body +
         big_endian32(static_cast<std::uint32_t>(crc32(
             0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace dalk::widget_tasks
