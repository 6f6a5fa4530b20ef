#pragma once
// A pcapng writer over memory, little-endian, with just the three block
// kinds a capture needs: section header, interface description and
// enhanced packet.

#include <cstdint>
#include <span>
#include <vector>

namespace dalk::support {

class PcapngWriter {
 public:
  void section_header();
  void interface_description(std::uint16_t link_type, std::uint32_t snap_length);
  void enhanced_packet(std::uint32_t interface_id, std::uint64_t timestamp_micros,
                       std::span<const std::uint8_t> frame);
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  void put16(std::uint16_t v);
  void put32(std::uint32_t v);
  std::vector<std::uint8_t> out_;
};

}  // namespace dalk::support
