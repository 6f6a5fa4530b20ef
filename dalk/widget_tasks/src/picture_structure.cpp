#include "picture_structure.hpp"

#include "container_bytes.hpp"
#include "icon_size.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace dalk::widget_tasks {

namespace {

// Metadata a picture may carry, of every kind (text, colour profile, Exif,
// XMP, a maker's own), compressed parts inflated, all of it together: a
// phone's photo carries Exif of at most 64 KiB and a few kilobytes of the
// rest, a quarter of a megabyte is already generous. Past it the decoders
// hold copies of each text several times over, or read through segments
// they skip, which no bound of the pixels would see.
constexpr std::size_t kMostMetadataBytes = 256 * 1024;
// A progressive JPEG has about ten scans; each one is a pass over the
// whole picture.
constexpr int kMostScans = 64;
// Only the first frame of an animation is shown, while the decoders index
// every frame when they open the picture.
constexpr int kMostFrames = 4096;

constexpr std::string_view kHeaderStep = "Failed to initialize image decoder";
constexpr std::string_view kPixelStep = "Failed to decode image";

// What `bytes` from `at` on holds, never reaching past its end.
std::string_view rest_of(std::string_view bytes, std::size_t at, std::uint64_t length) {
  if (at >= bytes.size()) return {};
  return bytes.substr(at, static_cast<std::size_t>(std::min<std::uint64_t>(length, bytes.size() - at)));
}

tl::unexpected<Error> refuse(std::string_view step, std::string cause) {
  return fail(std::string(step), Error(std::move(cause)));
}

tl::unexpected<Error> too_much_metadata(std::string_view step) {
  return refuse(step, fmt::format("the picture carries more than {} KiB of metadata", kMostMetadataBytes / 1024));
}

// How many bytes the zlib stream `compressed` inflates to, counted up to a
// little past `limit`: inflated through a small scratch buffer and dropped.
std::size_t inflated_size(std::string_view compressed, std::size_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 0;
  std::array<unsigned char, 16 * 1024> scratch{};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::size_t total = 0;
  for (;;) {
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(scratch.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    total += scratch.size() - stream.avail_out;
    // The stream's end, a broken stream, input used up, or enough seen.
    if (status != Z_OK || total > limit) break;
  }
  inflateEnd(&stream);
  return total;
}

// An animated PNG's frame chunks: frames, bounded by their count and the
// body's size rather than as metadata.
bool is_png_frame_chunk(std::string_view kind) { return kind == "fcTL" || kind == "fdAT"; }

// The bytes a PNG ancillary chunk (a first letter in lower case) becomes
// once read: its stored size, with the compressed part of a text or
// profile chunk counted inflated. None for the critical chunks and frames.
std::optional<std::size_t> metadata_cost(std::string_view kind, std::string_view data, std::size_t limit) {
  const bool ancillary = (byte_at(kind, 0) & 0x20U) != 0;
  if (!ancillary || is_png_frame_chunk(kind)) return std::nullopt;
  const std::size_t keyword_end = data.find('\0');
  if (kind != "zTXt" && kind != "iTXt" && kind != "iCCP") return data.size();
  if (keyword_end == std::string_view::npos) return data.size();
  if (kind == "iTXt") {
    // Keyword, compression flag and method, language tag, translated keyword.
    const std::size_t flag_at = keyword_end + 1;
    if (flag_at + 2 > data.size() || byte_at(data, flag_at) == 0) return data.size();
    const std::size_t language_end = data.find('\0', flag_at + 2);
    const std::size_t translated_end =
        language_end == std::string_view::npos ? language_end : data.find('\0', language_end + 1);
    if (translated_end == std::string_view::npos) return data.size();
    return translated_end + 1 + inflated_size(data.substr(translated_end + 1), limit);
  }
  // zTXt and iCCP: a name, the compression method, the compressed bytes.
  const std::size_t compressed_at = keyword_end + 2;
  if (compressed_at > data.size()) return data.size();
  return compressed_at + inflated_size(data.substr(compressed_at), limit);
}

// What a walk holds its bytes to: the whole body, or the first bytes of a
// body still arriving, whose end is no fault yet.
struct Walk {
  std::string_view body;
  bool whole = true;

  // The container goes on past the bytes at hand.
  Status cut_short(std::string_view step = kPixelStep) const {
    if (!whole) return {};
    return refuse(step, "the picture ends before its container does");
  }
};

// Bytes the walk cannot follow as a container of the format: the decoder
// would skip or resynchronise over them and read on, past what was checked.
tl::unexpected<Error> unfollowable(std::string cause) { return refuse(kPixelStep, std::move(cause)); }

bool is_chunk_name(std::string_view kind) {
  return std::all_of(kind.begin(), kind.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// `inside_icon`: the icon reader opens its PNG only when it decodes it.
// The decoder reads every chunk up to the end chunk, text after the pixels
// included.
Status check_png(const Walk& walk, std::string_view png, bool inside_icon) {
  constexpr std::uint32_t kLongestChunk = 0x7FFFFFFF;
  bool pixels_begun = false;
  std::size_t metadata = 0;
  int frames = 0;
  std::size_t at = kPngSignature.size();
  for (;;) {
    if (at + 8 > png.size()) return walk.cut_short();
    const std::uint32_t length = big_endian(png, at, 4);
    const std::string_view kind = png.substr(at + 4, 4);
    if (length > kLongestChunk || !is_chunk_name(kind)) {
      return unfollowable(fmt::format("no chunk starts at byte {}", at));
    }
    if (kind == "IEND") return {};
    if (kind == "IDAT") pixels_begun = true;
    if (kind == "fcTL" && ++frames > kMostFrames) {
      return refuse(inside_icon || pixels_begun ? kPixelStep : kHeaderStep,
                    fmt::format("the animation has more than {} frames", kMostFrames));
    }
    // Of a chunk still arriving, what has come: its cost so far.
    const std::string_view data = rest_of(png, at + 8, length);
    const std::size_t left = kMostMetadataBytes - metadata;
    if (const auto cost = metadata_cost(kind, data, left)) {
      if (*cost > left) return too_much_metadata(inside_icon || pixels_begun ? kPixelStep : kHeaderStep);
      metadata += *cost;
    }
    at += 8 + std::size_t{length} + 4;
  }
}

// The icon's first picture, the one its reader decodes, when it is a PNG.
Status check_icon(const Walk& walk) {
  const auto picture = icon_picture(walk.body);
  // The reader tells the picture's size from the start of its entry.
  if (!picture || !icon_picture_size(walk.body)) return walk.cut_short(kHeaderStep);
  if (!picture->starts_with(kPngSignature)) return {};
  return check_png(walk, *picture, true);
}

// The chunks of a WebP picture that are no metadata: its pixels, their
// alpha, the extended header and the animation's.
bool is_webp_picture_chunk(std::string_view kind) {
  return kind == "VP8 " || kind == "VP8L" || kind == "VP8X" || kind == "ALPH" || kind == "ANIM" || kind == "ANMF";
}

// The decoder reads the chunks the RIFF header's size holds, and refuses
// one that runs past it.
Status check_webp(const Walk& walk) {
  const std::string_view body = walk.body;
  constexpr std::uint64_t kRiffHeaderBytes = 8;
  if (body.size() < 12) return walk.cut_short(kHeaderStep);
  const std::uint64_t end = kRiffHeaderBytes + little_endian(body, 4, 4);
  if (end < 12 + 8) return unfollowable("the RIFF container holds no chunk");
  int frames = 0;
  std::uint64_t metadata = 0;
  std::uint64_t at = 12;  // past "RIFF", the size and "WEBP"
  while (at < end) {
    if (at + 8 > end) return unfollowable(fmt::format("a chunk at byte {} runs past the container", at));
    if (at + 8 > body.size()) return walk.cut_short();
    const std::string_view kind = body.substr(static_cast<std::size_t>(at), 4);
    const std::uint32_t length = little_endian(body, static_cast<std::size_t>(at) + 4, 4);
    if (kind == "ANMF" && ++frames > kMostFrames) {
      return refuse(kHeaderStep, fmt::format("the animation has more than {} frames", kMostFrames));
    }
    // Colour profile, Exif, XMP and chunks of no known kind alike.
    if (!is_webp_picture_chunk(kind) && (metadata += length) > kMostMetadataBytes) {
      return too_much_metadata(kHeaderStep);
    }
    at += 8 + std::uint64_t{length} + (length & 1U);  // chunks are padded to an even length
    if (at > end) return unfollowable(fmt::format("the {} chunk runs past the container", kind));
  }
  return end > body.size() ? walk.cut_short() : Status();
}

// The offset of the marker that ends the entropy-coded data from `at` on,
// or none when the bytes end first: a 0xFF followed by a stuffed zero or a
// restart marker is data.
std::optional<std::size_t> end_of_scan(std::string_view body, std::size_t at) {
  while (at < body.size()) {
    const void* found = std::memchr(body.data() + at, 0xFF, body.size() - at);
    if (found == nullptr) return std::nullopt;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - body.data());
    if (at + 1 >= body.size()) return std::nullopt;
    const unsigned next = byte_at(body, at + 1);
    if (next == 0xFF) {
      ++at;  // fill before the marker
    } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
      at += 2;
    } else {
      return at;
    }
  }
  return std::nullopt;
}

// Segment by segment up to the end-of-image marker, as the decoder reads:
// between segments it skips any byte that is not a marker (with a warning)
// and reads on, so such a byte is refused here rather than followed.
Status check_jpeg(const Walk& walk) {
  const std::string_view body = walk.body;
  constexpr unsigned kStartOfScan = 0xDA;
  constexpr unsigned kStartOfImage = 0xD8;
  constexpr unsigned kEndOfImage = 0xD9;
  // Comments and the application segments (JFIF, Exif and XMP, colour
  // profile, MPF, a maker's own): those the decoder keeps and those it
  // skips alike, as reading through either costs what the pixels never do.
  constexpr unsigned kComment = 0xFE;
  constexpr unsigned kFirstApplication = 0xE0;
  constexpr unsigned kLastApplication = 0xEF;
  int scans = 0;
  std::size_t metadata = 0;
  std::size_t at = 2;  // past the start-of-image marker
  for (;;) {
    if (at >= body.size()) return walk.cut_short();
    if (byte_at(body, at) != 0xFF) return unfollowable(fmt::format("byte {} is no marker", at));
    while (at < body.size() && byte_at(body, at) == 0xFF) ++at;  // fill before the marker
    if (at >= body.size()) return walk.cut_short();
    const unsigned marker = byte_at(body, at++);
    if (marker == kEndOfImage) return {};
    if (marker == 0x00 || marker == kStartOfImage) {
      return unfollowable(fmt::format("byte {} is no marker", at - 2));
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // markers without a segment
    if (at + 2 > body.size()) return walk.cut_short();
    const std::uint32_t length = big_endian(body, at, 2);
    if (length < 2) return unfollowable(fmt::format("the segment at byte {} has no length", at - 2));
    if (marker == kComment || (marker >= kFirstApplication && marker <= kLastApplication)) {
      metadata += length;
      if (metadata > kMostMetadataBytes) return too_much_metadata(kHeaderStep);
    }
    if (marker == kStartOfScan && ++scans > kMostScans) {
      return refuse(kPixelStep, fmt::format("the picture has more than {} scans", kMostScans));
    }
    at += length;
    if (at > body.size()) return walk.cut_short();
    if (marker != kStartOfScan) continue;
    const auto next = end_of_scan(body, at);
    if (!next) return walk.cut_short();
    at = *next;
  }
}

// Past the data sub-blocks from `at` on (each a length byte and its bytes,
// a zero length ends them); past the end of `body` when they run on.
std::uint64_t past_sub_blocks(std::string_view body, std::uint64_t at) {
  while (at < body.size()) {
    const unsigned length = byte_at(body, static_cast<std::size_t>(at));
    at += 1 + length;
    if (length == 0) return at;
  }
  return std::max<std::uint64_t>(at, body.size() + 1);
}

// Block by block up to the trailer.
Status check_gif(const Walk& walk) {
  const std::string_view body = walk.body;
  constexpr unsigned kExtension = 0x21;
  constexpr unsigned kImage = 0x2C;
  constexpr unsigned kTrailer = 0x3B;
  constexpr std::size_t kScreenBytes = 13;
  constexpr std::size_t kImageBytes = 10;
  if (body.size() < kScreenBytes) return walk.cut_short(kHeaderStep);
  const std::uint32_t screen_width = little_endian(body, 6, 2);
  const std::uint32_t screen_height = little_endian(body, 8, 2);
  int frames = 0;
  std::uint64_t metadata = 0;
  std::uint64_t at = kScreenBytes + gif_colour_table_bytes(byte_at(body, 10));
  for (;;) {
    if (at >= body.size()) return walk.cut_short();
    const auto here = static_cast<std::size_t>(at);
    const unsigned block = byte_at(body, here);
    if (block == kTrailer) return {};
    if (block == kExtension) {
      // Comments, application data (XMP among them), plain text and each
      // frame's few bytes of control: of what has come, its cost so far.
      at = past_sub_blocks(body, at + 2);
      metadata += std::min<std::uint64_t>(at, body.size()) - here;
      if (metadata > kMostMetadataBytes) return too_much_metadata(kPixelStep);
      continue;
    }
    if (block != kImage) return unfollowable(fmt::format("no block starts at byte {}", here));
    if (here + kImageBytes > body.size()) return walk.cut_short();
    const std::uint32_t width = little_endian(body, here + 5, 2);
    const std::uint32_t height = little_endian(body, here + 7, 2);
    if (width > screen_width || height > screen_height) {
      return refuse(kPixelStep, fmt::format("a {}x{} frame is larger than the picture's {}x{}", width, height,
                                            screen_width, screen_height));
    }
    if (++frames > kMostFrames) {
      return refuse(kPixelStep, fmt::format("the animation has more than {} frames", kMostFrames));
    }
    // The descriptor, its colour table and the code size, then the data.
    at = past_sub_blocks(body, at + kImageBytes + gif_colour_table_bytes(byte_at(body, here + 9)) + 1);
  }
}

Status walk_picture(const Walk& walk, std::string_view format) {
  if (format == "png") return check_png(walk, walk.body, false);
  if (format == "ico") return check_icon(walk);
  if (format == "webp") return check_webp(walk);
  if (format == "jpeg") return check_jpeg(walk);
  if (format == "gif") return check_gif(walk);
  return {};
}

}  // namespace

Status check_picture_structure(std::string_view body, std::string_view format) {
  return walk_picture(Walk{body, true}, format);
}

Status check_picture_start(std::string_view first_bytes, std::string_view format) {
  return walk_picture(Walk{first_bytes, false}, format);
}

}  // namespace dalk::widget_tasks
