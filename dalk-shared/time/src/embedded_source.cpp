// Feeds cctz from the zone data compiled into the binary. cctz asks this
// factory for every zone it loads; names outside the table go to cctz's own
// loader (the system zoneinfo, where one exists).
#include <cctz/zone_info_source.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "embedded_zones.hpp"

namespace dalk::time::detail {
namespace {

class MemorySource : public cctz::ZoneInfoSource {
 public:
  MemorySource(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Read(void* ptr, std::size_t size) override {
    size = std::min(size, size_ - pos_);
    std::memcpy(ptr, data_ + pos_, size);
    pos_ += size;
    return size;
  }
  int Skip(std::size_t offset) override {
    if (offset > size_ - pos_) return -1;
    pos_ += offset;
    return 0;
  }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

std::unique_ptr<cctz::ZoneInfoSource> embedded_factory(
    const std::string& name,
    const std::function<std::unique_ptr<cctz::ZoneInfoSource>(const std::string&)>& fallback) {
  for (std::size_t i = 0; i < kEmbeddedZoneCount; ++i) {
    if (kEmbeddedZones[i].name == name) {
      return std::make_unique<MemorySource>(kEmbeddedZones[i].tzif, kEmbeddedZones[i].tzif_size);
    }
  }
  return fallback(name);
}

}  // namespace

// Referenced by the table so that the linker keeps this file's factory.
bool embedded_zone_source_installed() { return true; }

}  // namespace dalk::time::detail

namespace cctz_extension {
ZoneInfoSourceFactory zone_info_source_factory = dalk::time::detail::embedded_factory;
}  // namespace cctz_extension
