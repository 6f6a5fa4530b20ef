#pragma once
// A zip writer over memory: entries one after another, then the central
// directory. Every entry carries the DOS time 1980-01-01 00:00 and the Unix
// mode 0100644, so identical inputs give identical archives.

#include <cstdint>
#include <dalk/shared/error.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::support {

class ZipWriter {
 public:
  explicit ZipWriter(std::uint16_t method) : method_(method) {}

  Status add(std::string_view name, std::string_view data);
  // Appends the central directory and hands the archive over.
  Result<std::vector<std::uint8_t>> finish();

 private:
  struct Central {
    std::string name;
    std::uint32_t crc;
    std::uint32_t compressed;
    std::uint32_t size;
    std::uint32_t offset;
  };
  std::uint16_t method_;
  std::vector<std::uint8_t> out_;
  std::vector<Central> entries_;
};

}  // namespace dalk::support
