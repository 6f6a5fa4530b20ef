#include "icon_size.hpp"

#include <cstddef>
#include <cstdint>

namespace dalk::widget_tasks {

namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kBitmapHeaderBytes = 40;
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// Signature, the first chunk's length and kind, then its width and height.
constexpr std::size_t kPngKindAt = 12;
constexpr std::size_t kPngWidthAt = 16;
constexpr std::size_t kPngHeightAt = 20;

std::uint32_t byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, int length) {
  std::uint32_t value = 0;
  for (int i = length - 1; i >= 0; --i)
    value = (value << 8) | byte_at(bytes, at + static_cast<std::size_t>(i));
  return value;
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | byte_at(bytes, at + i);
  return value;
}

}  // namespace

std::optional<PictureSize> icon_picture_size(std::string_view body) {
  if (body.size() < kDirectoryBytes + kEntryBytes || little_endian(body, 4, 2) == 0)
    return std::nullopt;
  const std::string_view entry = body.substr(kDirectoryBytes, kEntryBytes);
  const std::uint32_t offset = little_endian(entry, 12, 4);
  if (offset >= body.size()) return std::nullopt;
  const std::string_view image = body.substr(offset);

  if (image.starts_with(kPngSignature)) {
    if (image.size() < kPngHeightAt + 4 || image.substr(kPngKindAt, 4) != "IHDR")
      return std::nullopt;
    return PictureSize{big_endian32(image, kPngWidthAt), big_endian32(image, kPngHeightAt)};
  }
  if (image.size() < kBitmapHeaderBytes) return std::nullopt;
  // A zero in the directory stands for a side of 256 that the bitmap's own
  // header gives; its height counts the transparency mask's rows as well.
  const std::uint32_t width =
      byte_at(entry, 0) != 0 ? byte_at(entry, 0) : little_endian(image, 4, 4);
  const std::uint32_t height =
      byte_at(entry, 1) != 0 ? byte_at(entry, 1) : little_endian(image, 8, 4) / 2;
  return PictureSize{width, height};
}

}  // namespace dalk::widget_tasks
