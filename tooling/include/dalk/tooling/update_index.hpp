#pragma once
// The update index document "index.v1.json": a strict reader that gives the
// whole index or one error text. Documents of the other product kinds are
// checked completely; only this device's kind keeps its releases.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "dalk/tooling/firmware_version.hpp"

namespace dalk::tooling {

// The board this firmware is built for, and its image key in the index.
inline constexpr std::string_view kBoardName = "stm32mp157c-uvo3-dalk1";
inline constexpr std::string_view kBoardAssetKey = "sysupgrade_emmc_stm32mp157c_uvo3_dalk1";

enum class ProductKind : std::uint8_t { Wrenlo, Kelo, Fesk, Dalk };
enum class IndexStatus : std::uint8_t { Active, Outdated, EndOfLife };
enum class IndexVersion : std::uint8_t { V1, V2 };

struct Integrity {
  std::array<std::uint8_t, 32> checksum{};
  std::uint32_t size_bytes = 0;
  std::optional<std::uint32_t> size_bytes_unpacked;
  std::optional<std::string> file_type;
  std::optional<std::string> mime_type;
  // 64 lower-case hexadecimal digits.
  std::string checksum_hex() const;
};

// An image: its URL (normalised), with an integrity record or without.
struct FileAsset {
  std::string url;
  std::optional<Integrity> integrity;
};

struct DalkAssets {
  std::optional<FileAsset> board;  // the key kBoardAssetKey
};

struct DalkMetadata {
  FirmwareVersion dalk_version;
  bool is_major = false;
  CalendarDate release_date;
  std::string description;
  DalkAssets assets;
};

struct Index {
  ProductKind kind = ProductKind::Dalk;
  IndexStatus status = IndexStatus::Active;
  std::optional<std::string> title;
  IndexVersion version = IndexVersion::V1;
  // The releases of a "dalk" index in document order (uuid dropped); the
  // other kinds are validated and their releases only counted.
  std::vector<DalkMetadata> dalk_releases;
  std::size_t release_count = 0;

  static tl::expected<Index, std::string> from_json_text(std::string_view text);
  // The same for raw bytes; strings must be valid UTF-8.
  static tl::expected<Index, std::string> from_json_bytes(std::span<const std::uint8_t> bytes);
};

// 64 hexadecimal digits into 32 bytes; errors "Odd number of digits",
// "Invalid string length", "Invalid character 'g' at position 5".
tl::expected<std::array<std::uint8_t, 32>, std::string> parse_checksum(std::string_view text);
// Text of a UUID in any accepted form into 16 bytes; the error is the reason.
tl::expected<std::array<std::uint8_t, 16>, std::string> parse_uuid(std::string_view text);

}  // namespace dalk::tooling
