/*
 * Walks a GIF or PNG body block by block as it arrives, to find where its first frame ends. The
 * position, the stage and whether PNG pixels have begun are kept between calls, so each follow()
 * goes on where the last one stopped. A step that lacks bytes returns without moving the position,
 * and a position past the arrived bytes waits for them. Found and Lost are final.
 */
#include "first_frame.hpp"

#include "container_bytes.hpp"

namespace dalk::widget_tasks {

namespace {

constexpr std::string_view kGifTrailer("\x3B", 1);
// The length is spelled out because the text begins with zero bytes, at which a plain C string
// would end.
constexpr std::string_view kPngEndChunk("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
static_assert(kPngEndChunk.size() <= FirstFrame::kLongestClosing);

// The bytes held and the piece after them, read as one.
struct Arrived {
  std::string_view held;
  std::string_view piece;

  std::uint64_t size() const { return held.size() + piece.size(); }
  std::uint32_t byte(std::uint64_t at) const {
    return at < held.size() ? byte_at(held, static_cast<std::size_t>(at))
                            : byte_at(piece, static_cast<std::size_t>(at - held.size()));
  }
  // Goes byte by byte, since a number may begin in `held` and end in `piece`. All four bytes must
  // have arrived.
  std::uint32_t big_endian(std::uint64_t at) const {
    std::uint32_t value = 0;
    for (std::uint64_t i = 0; i < 4; ++i) value = (value << 8) | byte(at + i);
    return value;
  }
  bool holds(std::uint64_t at, std::string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (byte(at + i) != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }
};

constexpr std::uint32_t kGifExtension = 0x21;
constexpr std::uint32_t kGifImage = 0x2C;
constexpr std::uint64_t kGifScreenBytes = 13;
constexpr std::uint64_t kGifDescriptorBytes = 10;
constexpr std::uint64_t kPngChunkHead = 8;
constexpr std::uint64_t kPngChunkCrc = 4;
constexpr std::uint32_t kLongestPngChunk = 0x7FFFFFFF;

}  // namespace

std::optional<FirstFrame> FirstFrame::of(std::string_view format) {
  if (format == "gif") return FirstFrame(Container::Gif);
  if (format == "png") return FirstFrame(Container::Png);
  return std::nullopt;
}

std::string_view FirstFrame::closing() const {
  return container_ == Container::Gif ? kGifTrailer : kPngEndChunk;
}

std::optional<std::size_t> FirstFrame::follow(std::string_view held, std::string_view piece) {
  const Arrived body{held, piece};
  const std::uint64_t size = body.size();
  for (;;) {
    switch (stage_) {
      case Stage::Found:
        // For PNG this can lie inside `held`: if the pixels end at 1000 and `held` has 1004 bytes,
        // the next chunk's head is complete only with the new piece, yet the result is 1000.
        return static_cast<std::size_t>(at_);
      case Stage::Lost:
        return std::nullopt;
      case Stage::Header:
        if (container_ == Container::Png) {
          at_ = kPngSignature.size();
          stage_ = Stage::Chunks;
          break;
        }
        if (size < kGifScreenBytes) return std::nullopt;
        // Flags of 0xF7 announce a table of 3 << 8 = 768 bytes, so the blocks start at 781;
        // without a table they start at 13.
        at_ = kGifScreenBytes + gif_colour_table_bytes(body.byte(10));
        stage_ = Stage::Blocks;
        break;
      case Stage::Blocks: {
        // Extensions (the loop, each frame's control, comments) until the
        // first image; anything else the structure walk judges.
        if (at_ >= size) return std::nullopt;
        const std::uint32_t block = body.byte(at_);
        if (block == kGifExtension) {
          if (at_ + 2 > size) return std::nullopt;
          at_ += 2;
          stage_ = Stage::ExtensionData;
        } else if (block == kGifImage) {
          if (at_ + kGifDescriptorBytes > size) return std::nullopt;
          // The descriptor, its colour table and the code size, then the data.
          at_ += kGifDescriptorBytes + gif_colour_table_bytes(body.byte(at_ + 9)) + 1;
          stage_ = Stage::FrameData;
        } else {
          stage_ = Stage::Lost;
        }
        break;
      }
      case Stage::ExtensionData:
      case Stage::FrameData: {
        if (at_ >= size) return std::nullopt;
        const std::uint32_t length = body.byte(at_);
        // A length byte of 255 at 24 moves on to 280, even if that has not arrived yet; the check
        // above then waits.
        at_ += 1 + length;
        if (length != 0) break;
        // The terminator: past the frame's data, its end.
        stage_ = stage_ == Stage::FrameData ? Stage::Found : Stage::Blocks;
        break;
      }
      case Stage::Chunks: {
        if (at_ + kPngChunkHead > size) return std::nullopt;
        const std::uint32_t length = body.big_endian(at_);
        const bool pixels = body.holds(at_ + 4, "IDAT");
        // An end chunk before any IDAT leaves no picture to cut. After one, it marks the frame's
        // end as any other kind does.
        if (length > kLongestPngChunk ||
            (!pixels && !pixels_begun_ && body.holds(at_ + 4, "IEND"))) {
          stage_ = Stage::Lost;
        } else if (pixels) {
          pixels_begun_ = true;
          // Pixels may be split over several IDAT chunks, so the walk goes on past each: one of
          // 100 bytes at 33 leads to 33 + 8 + 100 + 4 = 145.
          at_ += kPngChunkHead + length + kPngChunkCrc;
        } else if (pixels_begun_) {
          // The first chunk after the picture's data: an animation's
          // further frames, or what follows a still picture's pixels.
          stage_ = Stage::Found;
        } else {
          at_ += kPngChunkHead + length + kPngChunkCrc;
        }
        break;
      }
    }
  }
}

}  // namespace dalk::widget_tasks
