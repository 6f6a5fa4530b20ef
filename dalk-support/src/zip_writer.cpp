/*
 * Builds a zip archive in memory in one growing byte buffer. Each add appends a local header, name
 * and body and keeps a small record of them; finish replays those records as the central
 * directory, appends the end record and moves the buffer out, so the adds come first. Zip64 is not
 * used, so sizes and offsets are held to 32 bits and name lengths and the entry count to 16 before
 * they are narrowed.
 */
#include "zip_writer.hpp"

#include <zlib.h>

#include <limits>

namespace dalk::support {
namespace {

// DOS packs a date as (year - 1980) << 9 | month << 5 | day: 0x0021 is year 0, month 1, day 1.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kVersionNeeded = 20;
// The high byte, 3 for Unix, makes readers take the upper half of the external attributes as a
// file mode.
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr std::uint32_t kUnixFileMode = 0100644;
constexpr std::uint16_t kUtf8Names = 1 << 11;
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(v & 0xff);
  out.push_back(v >> 8);
}
// Low byte first: 0x04034b50 goes out as 50 4b 03 04, the "PK" signature.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back((v >> (8 * i)) & 0xff);
}
void put_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

Result<std::string> raw_deflate(std::string_view data) {
  z_stream zs{};
  // Negative window bits leave out the zlib header and trailer, as zip's method 8 expects.
  if (deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return fail("Compression error: deflate init failed");
  }
  // deflateBound is the worst case, so a single Z_FINISH call has room to complete.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  // Freed before the result is judged, so the failure path releases it too.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return fail("Compression error: deflate failed");
  return out;
}

}  // namespace

// Packs and checks first and writes last, so a refused entry leaves the buffer and the records
// untouched.
Status ZipWriter::add(std::string_view name, std::string_view data) {
  // Without Zip64 every size and offset must fit 32 bits.
  if (data.size() >= kMax32 || out_.size() >= kMax32 || name.size() > 0xffff) {
    return fail("Large file option has not been set");
  }
  // The checksum covers the unpacked data, whichever method is used.
  std::uint32_t crc =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  std::string packed;
  std::string_view body = data;
  if (method_ == 8) {
    auto deflated = raw_deflate(data);
    if (!deflated) return tl::unexpected(deflated.error());
    packed = std::move(*deflated);
    body = packed;
  }
  // 30 is the local header's fixed length, before name and body.
  if (out_.size() + 30 + name.size() + body.size() >= kMax32) {
    return fail("Large file option has not been set");
  }
  // The offset is the buffer's length before the header is written, which is where this entry
  // starts.
  Central entry{std::string(name), crc, static_cast<std::uint32_t>(body.size()),
                static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(out_.size())};
  put32(out_, 0x04034b50);
  put16(out_, kVersionNeeded);
  put16(out_, kUtf8Names);
  put16(out_, method_);
  put16(out_, kDosTime);
  put16(out_, kDosDate);
  put32(out_, entry.crc);
  put32(out_, entry.compressed);
  put32(out_, entry.size);
  put16(out_, static_cast<std::uint16_t>(name.size()));
  put16(out_, 0);
  put_bytes(out_, name);
  put_bytes(out_, body);
  entries_.push_back(std::move(entry));
  return {};
}

Result<std::vector<std::uint8_t>> ZipWriter::finish() {
  if (entries_.size() > 0xffff) return fail("Large file option has not been set");
  const std::uint64_t directory_start = out_.size();
  for (const auto& e : entries_) {
    put32(out_, 0x02014b50);
    put16(out_, kMadeByUnix);
    put16(out_, kVersionNeeded);
    put16(out_, kUtf8Names);
    put16(out_, method_);
    put16(out_, kDosTime);
    put16(out_, kDosDate);
    put32(out_, e.crc);
    put32(out_, e.compressed);
    put32(out_, e.size);
    put16(out_, static_cast<std::uint16_t>(e.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, 0);  // internal attributes
    // The mode sits in the upper 16 bits: 0100644 is 0x81a4, giving 0x81a40000.
    put32(out_, kUnixFileMode << 16);
    put32(out_, e.offset);
    put_bytes(out_, e.name);
  }
  const std::uint64_t directory_size = out_.size() - directory_start;
  if (out_.size() >= kMax32) return fail("Large file option has not been set");
  put32(out_, 0x06054b50);
  put16(out_, 0);
  put16(out_, 0);
  // Entries on this disk, then in total: equal, as there is one disk.
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put16(out_, static_cast<std::uint16_t>(entries_.size()));
  put32(out_, static_cast<std::uint32_t>(directory_size));
  put32(out_, static_cast<std::uint32_t>(directory_start));
  put16(out_, 0);  // no comment
  entries_.clear();
  return std::move(out_);
}

}  // namespace dalk::support
