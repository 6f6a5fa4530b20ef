#include "icon_size.hpp"

#include <cstddef>
#include <cstdint>

#include "container_bytes.hpp"

namespace dalk::widget_tasks {

namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kBitmapHeaderBytes = 40;
// Signature, the first chunk's length and kind, then its width and height.
constexpr std::size_t kPngKindAt = 12;
constexpr std::size_t kPngWidthAt = 16;
constexpr std::size_t kPngHeightAt = 20;

}  // namespace

std::optional<std::string_view> icon_picture(std::string_view body) {
  if (body.size() < kDirectoryBytes + kEntryBytes || little_endian(body, 4, 2) == 0)
    return std::nullopt;
  const std::uint32_t offset = little_endian(body, kDirectoryBytes + 12, 4);
  if (offset >= body.size()) return std::nullopt;
  return body.substr(offset);
}

std::optional<PictureSize> icon_picture_size(std::string_view body) {
  const auto picture = icon_picture(body);
  if (!picture) return std::nullopt;
  const std::string_view entry = body.substr(kDirectoryBytes, kEntryBytes);
  const std::string_view image = *picture;

  if (image.starts_with(kPngSignature)) {
    if (image.size() < kPngHeightAt + 4 || image.substr(kPngKindAt, 4) != "IHDR")
      return std::nullopt;
    return PictureSize{big_endian(image, kPngWidthAt, 4), big_endian(image, kPngHeightAt, 4)};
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
