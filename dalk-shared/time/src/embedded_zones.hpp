#pragma once
// The zone table compiled into the binary: name, POSIX rule and the zone's
// TZif bytes, in table order.

#include <cstddef>
#include <string_view>

namespace dalk::time::detail {

struct EmbeddedZone {
  std::string_view name;
  std::string_view posix;
  const unsigned char* tzif;
  std::size_t tzif_size;
};

extern const EmbeddedZone kEmbeddedZones[];
extern const std::size_t kEmbeddedZoneCount;

}  // namespace dalk::time::detail
