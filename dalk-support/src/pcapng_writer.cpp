/*
 * Serializes pcapng blocks into one growing byte buffer. Callers must write the section header
 * first, then the interface description, then packets. Each block carries its total length both
 * near the start and at the end, so a changed field means updating both.
 */
#include "pcapng_writer.hpp"

namespace dalk::support {

void PcapngWriter::put16(std::uint16_t v) {
  out_.push_back(v & 0xff);
  out_.push_back(v >> 8);
}

void PcapngWriter::put32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out_.push_back((v >> (8 * i)) & 0xff);
}

void PcapngWriter::section_header() {
  put32(0x0A0D0D0A);
  put32(28);
  put32(0x1A2B3C4D);  // byte-order magic
  put16(1);
  put16(0);
  put32(0xffffffff);  // section length not specified
  put32(0xffffffff);
  put32(28);
}

void PcapngWriter::interface_description(std::uint16_t link_type, std::uint32_t snap_length) {
  put32(0x00000001);
  put32(20);
  put16(link_type);
  put16(0);
  put32(snap_length);
  put32(20);
}

void PcapngWriter::enhanced_packet(std::uint32_t interface_id, std::uint64_t timestamp_micros,
                                   std::span<const std::uint8_t> frame) {
  const auto length = static_cast<std::uint32_t>(frame.size());
  // Frame data is zero-filled to a multiple of four: 61 bytes become 64, for a block of 32 + 64 =
  // 96. The length fields keep the unpadded 61.
  const std::uint32_t padded = (length + 3) & ~3u;
  const std::uint32_t total = 32 + padded;
  put32(0x00000006);
  put32(total);
  put32(interface_id);
  put32(static_cast<std::uint32_t>(timestamp_micros >> 32));
  put32(static_cast<std::uint32_t>(timestamp_micros));
  put32(length);  // captured
  put32(length);  // on the wire
  out_.insert(out_.end(), frame.begin(), frame.end());
  out_.insert(out_.end(), padded - length, 0);
  put32(total);
}

}  // namespace dalk::support
