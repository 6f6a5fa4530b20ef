// Pictures whose metadata would cost the decoders far more than their
// pixels: each is refused by its structure before a decoder opens it,
// while real pictures with a little metadata still pass.
#include "../src/picture_structure.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <zlib.h>

#include "dalk/widget_tasks/remote_fetch.hpp"
#include "picture_bytes.hpp"

namespace dalk::widget_tasks {
namespace structure_test {

std::string little_endian(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::string deflated(const std::string& data) {
  std::string out(compressBound(data.size()), '\0');
  uLongf length = out.size();
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(data.data()), data.size(), 9);
  out.resize(length);
  return out;
}

std::string written(const QImage& image, const char* format, bool progressive = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setProgressiveScanWrite(progressive);
  EXPECT_TRUE(writer.write(image)) << format;
  return bytes.toStdString();
}

QImage green_picture() {
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(QColor(20, 200, 40));
  return image;
}

// A real 8 x 6 PNG with `with_header` after its header chunk and
// `after_pixels` before its end chunk.
std::string png_with(const std::string& with_header, const std::string& after_pixels = "") {
  const std::string png = written(green_picture(), "PNG");
  constexpr std::size_t kPastHeader = 8 + 8 + 13 + 4;
  constexpr std::size_t kEndChunk = 12;
  return png.substr(0, kPastHeader) + with_header + png.substr(kPastHeader, png.size() - kPastHeader - kEndChunk) +
         after_pixels + png.substr(png.size() - kEndChunk);
}

std::string repeated(const std::string& chunk, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += chunk;
  return out;
}

// Text chunks of `inflated` bytes each.
std::string ztxt(std::size_t inflated) {
  return png_chunk("zTXt", std::string("Comment\0\0", 9) + deflated(std::string(inflated, 'a')));
}
std::string itxt(std::size_t inflated, bool compressed) {
  const std::string text(inflated, 'x');
  return png_chunk("iTXt", std::string("XML:com.adobe.xmp\0", 18) + (compressed ? std::string("\1\0", 2) : std::string(2, '\0')) +
                               std::string("\0\0", 2) + (compressed ? deflated(text) : text));
}
std::string iccp(std::size_t inflated) {
  return png_chunk("iCCP", std::string("ICC profile\0\0", 13) + deflated(std::string(inflated, '\3')));
}

// An icon whose one entry is `png`.
std::string icon_of(const std::string& png) {
  return std::string("\0\0\1\0\1\0", 6) + std::string("\x08\x06\0\0\1\0\x20\0", 8) +
         little_endian(static_cast<std::uint32_t>(png.size()), 4) + little_endian(22, 4) + png;
}

// An animated WebP whose frames are `frames` empty frame chunks: the
// demuxer indexes each one when the picture is opened.
std::string webp_of_frames(int frames) {
  const std::string canvas = std::string("\x02\0\0\0", 4) + little_endian(0, 3) + little_endian(0, 3);  // 1 x 1
  std::string chunks = "VP8X" + little_endian(10, 4) + canvas + "ANIM" + little_endian(6, 4) + std::string(6, '\0');
  const std::string frame = "ANMF" + little_endian(16, 4) + std::string(16, '\0');
  chunks += repeated(frame, frames);
  return "RIFF" + little_endian(static_cast<std::uint32_t>(chunks.size() + 4), 4) + "WEBP" + chunks;
}

// A JPEG of `scans` scans, each with a little entropy-coded data holding a
// stuffed 0xFF and a restart marker.
std::string jpeg_of_scans(int scans) {
  const std::string scan = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) +
                           std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
  return std::string("\xFF\xD8", 2) + repeated(scan, scans) + std::string("\xFF\xD9", 2);
}

// A segment of `length` bytes with its marker, as a JPEG stores metadata.
std::string jpeg_segment(unsigned marker, std::uint32_t length) {
  return std::string{'\xFF', static_cast<char>(marker)} + big_endian32(length).substr(2) + std::string(length - 2, 'm');
}

// A real 8 x 6 JPEG with `segments` after its start.
std::string jpeg_with(const std::string& segments) {
  const std::string jpeg = written(green_picture(), "JPEG");
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// A GIF on a `screen` x `screen` logical screen with frames of `side` x
// `side` pixels.
std::string gif_of(int screen, int side, int frames) {
  std::string gif = "GIF89a" + little_endian(static_cast<std::uint32_t>(screen), 2) +
                    little_endian(static_cast<std::uint32_t>(screen), 2) + std::string("\x80\0\0", 3) +
                    std::string("\xff\0\0\0\0\0", 6);
  const std::string frame = std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8) + "," + little_endian(0, 4) +
                            little_endian(static_cast<std::uint32_t>(side), 2) +
                            little_endian(static_cast<std::uint32_t>(side), 2) +
                            std::string("\x00\x02\x02\x44\x01\x00", 6);
  return gif + repeated(frame, frames) + ";";
}

// A still WebP (an extended header and one lossless pixel) with `chunks`
// after its header.
std::string webp_with(const std::string& chunks) {
  const std::string canvas = std::string("\0\0\0\0", 4) + little_endian(0, 3) + little_endian(0, 3);  // 1 x 1
  const std::string pixel = std::string("VP8L\x11\0\0\0", 8) + std::string("\x2f\0\0\0\0\x07\x50\xd0\xa2\x54\xab\xff\x81\x88\xe8\x7f\0", 17) + std::string(1, '\0');
  const std::string body = "VP8X" + little_endian(10, 4) + canvas + chunks + pixel;
  return "RIFF" + little_endian(static_cast<std::uint32_t>(body.size() + 4), 4) + "WEBP" + body;
}

std::string webp_chunk(const std::string& kind, std::size_t length) {
  return kind + little_endian(static_cast<std::uint32_t>(length), 4) + std::string(length + (length & 1U), 'w');
}

// A GIF extension of `label` holding `length` bytes in sub-blocks.
std::string gif_extension(unsigned label, std::size_t length) {
  std::string out{'\x21', static_cast<char>(label)};
  while (length > 0) {
    const std::size_t piece = std::min<std::size_t>(length, 255);
    out += static_cast<char>(piece) + std::string(piece, 'g');
    length -= piece;
  }
  return out + std::string(1, '\0');
}

// A one-frame GIF on a 1 x 1 screen with `extensions` before its frame.
std::string gif_with(const std::string& extensions) {
  const std::string gif = gif_of(1, 1, 1);
  constexpr std::size_t kPastScreen = 13 + 6;  // the screen and its two-colour table
  return gif.substr(0, kPastScreen) + extensions + gif.substr(kPastScreen);
}

// An animated PNG's control and frame chunks for `frames` frames.
std::string apng_frames(int frames) {
  std::string out = png_chunk("acTL", big_endian32(static_cast<std::uint32_t>(frames)) + big_endian32(0));
  for (int i = 0; i < frames; ++i) {
    out += png_chunk("fcTL", big_endian32(static_cast<std::uint32_t>(i)) + std::string(22, '\0'));
  }
  return out;
}

constexpr std::string_view kHeader = "Failed to initialize image decoder";
constexpr std::string_view kPixels = "Failed to decode image";

TEST(PictureStructure, RefusesMetadataARealPictureNeverCarries) {
  struct Case {
    std::string name;
    std::string format;
    std::string body;
    std::string_view refused;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"text chunks of 7.9 MB each", "png", png_with(repeated(ztxt(7'900'000), 10)), kHeader},
      {"two text chunks together over the bound", "png", png_with(ztxt(200'000) + ztxt(200'000)), kHeader},
      {"text chunk after the pixels", "png", png_with("", ztxt(7'900'000)), kPixels},
      {"compressed international text", "png", png_with(itxt(1'000'000, true)), kHeader},
      {"plain international text", "png", png_with(itxt(300'000, false)), kHeader},
      {"plain text", "png", png_with(png_chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(300'000, 't'))),
       kHeader},
      {"colour profile", "png", png_with(iccp(1'000'000)), kHeader},
      {"icon holding a PNG with text", "ico", icon_of(png_with(ztxt(7'900'000))), kPixels},
      {"webp of many frames", "webp", webp_of_frames(5000), kHeader},
      {"jpeg of many scans", "jpeg", jpeg_of_scans(65), kPixels},
      {"jpeg comments", "jpeg", jpeg_with(repeated(jpeg_segment(0xFE, 60'000), 5)), kHeader},
      {"jpeg Exif, XMP and colour profile together", "jpeg",
       jpeg_with(jpeg_segment(0xE1, 65'000) + jpeg_segment(0xE1, 65'000) + repeated(jpeg_segment(0xE2, 65'000), 3)),
       kHeader},
      {"gif frame larger than its screen", "gif", gif_of(1, 2, 1), kPixels},
      {"gif of many frames", "gif", gif_of(1, 1, 5000), kPixels},
      // Metadata the decoders skip costs reading it just the same: every
      // kind counts.
      {"jpeg segments of a kind the decoder skips", "jpeg", jpeg_with(repeated(jpeg_segment(0xE3, 60'000), 5)),
       kHeader},
      {"jpeg application segments of every number", "jpeg",
       jpeg_with([] {
         std::string all;
         for (unsigned marker = 0xE0; marker <= 0xEF; ++marker) all += jpeg_segment(marker, 20'000);
         return all;
       }()),
       kHeader},
      {"png chunks of a private kind", "png", png_with(repeated(png_chunk("prVt", std::string(60'000, 'p')), 5)),
       kHeader},
      {"png Exif", "png", png_with(png_chunk("eXIf", std::string(300'000, 'e'))), kHeader},
      {"png private chunks after the pixels", "png", png_with("", repeated(png_chunk("prVt", std::string(60'000, 'p')), 5)),
       kPixels},
      {"animated png of many frames", "png", png_with(apng_frames(5000)), kHeader},
      {"webp Exif and XMP", "webp", webp_with(webp_chunk("EXIF", 200'000) + webp_chunk("XMP ", 100'000)), kHeader},
      {"webp chunks of no known kind", "webp", webp_with(repeated(webp_chunk("ZZZZ", 60'000), 5)), kHeader},
      {"webp colour profile", "webp", webp_with(webp_chunk("ICCP", 300'000)), kHeader},
      {"gif comments", "gif", gif_with(repeated(gif_extension(0xFE, 60'000), 5)), kPixels},
      {"gif application data", "gif", gif_with(gif_extension(0xFF, 300'000)), kPixels},
      // What real pictures carry.
      {"text and profile of a few kilobytes", "png",
       png_with(iccp(3144) + ztxt(20'000) + itxt(30'000, false), ztxt(4'000)), ""},
      {"icon holding a PNG with a profile", "ico", icon_of(png_with(iccp(3144))), ""},
      {"webp of a hundred frames", "webp", webp_of_frames(100), ""},
      {"jpeg of ten scans", "jpeg", jpeg_of_scans(10), ""},
      {"jpeg with Exif, XMP and a profile", "jpeg",
       jpeg_with(jpeg_segment(0xE1, 65'000) + jpeg_segment(0xE1, 20'000) + jpeg_segment(0xE2, 3144)), ""},
      {"gif of a hundred frames", "gif", gif_of(1, 1, 100), ""},
      {"jpeg like a phone's photo: JFIF, Exif, XMP, profile, MPF, a maker's own", "jpeg",
       jpeg_with(jpeg_segment(0xE1, 65'000) + jpeg_segment(0xE1, 12'000) + jpeg_segment(0xE2, 3144) +
                 jpeg_segment(0xE2, 100) + jpeg_segment(0xE9, 4'000) + jpeg_segment(0xED, 30'000)),
       ""},
      {"png with Exif and a private chunk", "png", png_with(png_chunk("eXIf", std::string(40'000, 'e')) +
                                                            png_chunk("prVt", std::string(2'000, 'p'))),
       ""},
      {"animated png of a hundred frames", "png", png_with(apng_frames(100)), ""},
      {"webp with a profile, Exif and XMP", "webp",
       webp_with(webp_chunk("ICCP", 3144) + webp_chunk("EXIF", 40'000) + webp_chunk("XMP ", 8'000)), ""},
      {"gif with a comment and a loop count", "gif",
       gif_with(gif_extension(0xFE, 2'000) + gif_extension(0xFF, 19)), ""},
  };
  for (const Case& c : cases) {
    const Status checked = check_picture_structure(c.body, c.format);
    if (c.refused.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().chain();
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().display(), c.refused) << c.name << ": " << checked.error().chain();
    // The decoding refuses it the same way, before any reader opens it.
    auto decoded = decode_picture(c.body, PictureSize{317, 238}, SizeCheck::FitSlot);
    EXPECT_FALSE(decoded) << c.name;
    if (decoded) continue;
    EXPECT_EQ(decoded.error().display(), c.refused) << c.name << ": " << decoded.error().chain();
  }
}

// `body` with `inserted` put in at `at`.
std::string with_inserted(const std::string& body, std::size_t at, const std::string& inserted) {
  return body.substr(0, at) + inserted + body.substr(at);
}

// The offset just past a real JPEG's first segment (its JFIF header).
std::size_t past_first_segment(const std::string& jpeg) {
  return 4 + ((static_cast<unsigned char>(jpeg[4]) << 8) | static_cast<unsigned char>(jpeg[5]));
}

bool qt_decodes(const std::string& body, const char* format) {
  QImage image;
  return image.loadFromData(QByteArray(body.data(), static_cast<qsizetype>(body.size())), format) && !image.isNull();
}

// The decoders skip or resynchronise over what does not belong to their
// container (a stray byte between JPEG segments, a missing end) and read on
// past what a check that stopped there saw: the walk refuses whatever it
// cannot follow to the container's end, metadata limits or not, while real
// pictures (fill bytes before a marker included) pass.
TEST(PictureStructure, WhatTheWalkCannotFollowToItsEndIsRefused) {
  const std::string jpeg = written(green_picture(), "JPEG");
  const std::string progressive = written(green_picture(), "JPEG", true);
  const std::string png = written(green_picture(), "PNG");
  const std::string gif = gif_of(1, 1, 3);
  const std::size_t past_jfif = past_first_segment(jpeg);
  const std::string comments = repeated(jpeg_segment(0xFE, 60'000), 5);
  struct Case {
    std::string name;
    std::string format;
    std::string body;
    bool refused;
    bool decoder_reads_on = false;  // Qt's reader shows it whole: only the walk stands in its way
  };
  const std::vector<Case> cases = {
      {"jpeg: stray byte after a segment", "jpeg", with_inserted(jpeg, past_jfif, std::string(1, '\0')), true, true},
      {"jpeg: stray byte after the first segment, then 300 KB of comments", "jpeg",
       with_inserted(jpeg_with(comments), past_jfif, std::string(1, '\0')), true, true},
      {"progressive jpeg: stray byte after a segment", "jpeg",
       with_inserted(progressive, past_first_segment(progressive), std::string(1, '\x42')), true, true},
      {"jpeg: garbage between markers", "jpeg", with_inserted(jpeg, past_jfif, std::string("garbage")), true, true},
      {"jpeg: stuffed zero between segments", "jpeg", with_inserted(jpeg, past_jfif, std::string("\xFF\x00", 2)), true,
       true},
      {"jpeg: segment of no length", "jpeg", with_inserted(jpeg, past_jfif, std::string("\xFF\xE3\x00\x01", 4)), true},
      {"jpeg: cut short in a segment", "jpeg", jpeg.substr(0, past_jfif + 10), true},
      {"jpeg: cut short in its scan", "jpeg", jpeg.substr(0, jpeg.size() - 10), true, true},
      {"jpeg: no end marker", "jpeg", jpeg.substr(0, jpeg.size() - 2), true, true},
      {"jpeg of many scans with a stray byte after its first segment", "jpeg",
       with_inserted(jpeg_of_scans(65), 2, jpeg_segment(0xDB, 67) + std::string(1, '\0')), true},
      {"png: cut short in a chunk", "png", png_with(ztxt(1000)).substr(0, 60), true},
      {"png: no end chunk", "png", png.substr(0, png.size() - 12), true},
      {"png: bytes between chunks", "png", with_inserted(png, 8 + 25, std::string("\xFF\xFF\xFF\xFF", 4)), true},
      {"png: a chunk with no name", "png", png_with(png_chunk(std::string(4, '\0'), "x")), true},
      {"icon: its png cut short", "ico", icon_of(png_with(ztxt(1000))).substr(0, 100), true},
      {"gif: no trailer", "gif", gif.substr(0, gif.size() - 1), true},
      {"gif: a byte that starts no block", "gif", with_inserted(gif, 19, std::string(1, '\0')), true},
      {"gif: data cut short", "gif", gif.substr(0, gif.size() - 3), true},
      {"webp: a chunk past the container", "webp",
       [] {
         std::string webp = webp_of_frames(2);
         webp[4] = static_cast<char>(webp[4] - 8);  // the container ends inside the last frame
         return webp;
       }(),
       true},
      {"webp: cut short", "webp", webp_of_frames(2).substr(0, 60), true},
      // Real pictures.
      {"jpeg", "jpeg", jpeg, false},
      {"progressive jpeg", "jpeg", progressive, false},
      {"jpeg with fill bytes before a marker", "jpeg", with_inserted(jpeg, past_jfif, std::string("\xFF\xFF", 2)),
       false},
      {"jpeg with bytes after its end", "jpeg", jpeg + "trailing", false},
      {"png", "png", png, false},
      {"gif", "gif", gif, false},
      {"webp", "webp", webp_of_frames(2), false},
      {"icon", "ico", icon_of(png), false},
  };
  for (const Case& c : cases) {
    const Status checked = check_picture_structure(c.body, c.format);
    if (!c.refused) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().chain();
      EXPECT_TRUE(check_picture_start(c.body, c.format)) << c.name;
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().display(), kPixels) << c.name << ": " << checked.error().chain();
    if (c.decoder_reads_on) EXPECT_TRUE(qt_decodes(c.body, c.format.c_str())) << c.name;
    auto decoded = decode_picture(c.body, PictureSize{317, 238}, SizeCheck::FitSlot);
    EXPECT_FALSE(decoded) << c.name;
  }
}

// Walked as they arrive, a body's first bytes are refused for what they
// already show and never for ending early: every start of a real picture
// passes, and a refused picture is refused from the bytes that show why.
TEST(PictureStructure, TheFirstBytesOfABodyAreRefusedOnlyForWhatTheyShow) {
  const std::string jpeg = written(green_picture(), "JPEG", true);
  const std::vector<std::pair<std::string, std::string>> real = {
      {"jpeg", jpeg},
      {"png", png_with(iccp(3144) + ztxt(20'000))},
      {"gif", gif_of(1, 1, 3)},
      {"webp", webp_of_frames(3)},
      {"ico", icon_of(png_with(ztxt(1000)))},
  };
  for (const auto& [format, body] : real) {
    for (std::size_t length = 12; length <= body.size(); ++length) {
      const Status start = check_picture_start(std::string_view(body).substr(0, length), format);
      ASSERT_TRUE(start) << format << " cut at " << length << ": " << start.error().chain();
    }
  }
  // A stray byte after the first segment of 31.5 MB of comments, and the
  // comments themselves: both shown by their first 300 KB.
  const std::string comments = repeated(jpeg_segment(0xFE, 65'535), 5);
  const std::string stray = std::string("\xFF\xD8", 2) + jpeg_segment(0xFE, 65'535) + std::string(1, '\0');
  const Status stray_start = check_picture_start(stray, "jpeg");
  ASSERT_FALSE(stray_start);
  EXPECT_EQ(stray_start.error().display(), kPixels);
  const Status comments_start = check_picture_start(std::string("\xFF\xD8", 2) + comments, "jpeg");
  ASSERT_FALSE(comments_start);
  EXPECT_EQ(comments_start.error().display(), kHeader);
  // Text chunks that inflate beyond the bound, while the chunk is still arriving.
  const std::string text = png_with(ztxt(7'900'000));
  const Status text_start = check_picture_start(std::string_view(text).substr(0, text.size() - 100), "png");
  ASSERT_FALSE(text_start);
  EXPECT_EQ(text_start.error().display(), kHeader);
}

// Real pictures with a little metadata, and a progressive JPEG, decode.
TEST(PictureStructure, RealPicturesWithALittleMetadataDecode) {
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"png with text", png_with(ztxt(20'000) + itxt(30'000, false), ztxt(4'000))},
      {"progressive jpeg", written(green_picture(), "JPEG", true)},
      {"jpeg with Exif, XMP and a profile",
       jpeg_with(jpeg_segment(0xE1, 65'000) + jpeg_segment(0xE1, 20'000) + jpeg_segment(0xE2, 3144))},
      {"icon holding a png with text", icon_of(png_with(ztxt(20'000)))},
      {"gif", gif_of(1, 1, 3)},
      {"webp", written(green_picture(), "WEBP")},
      {"webp with a profile, Exif and XMP",
       webp_with(webp_chunk("ICCP", 3144) + webp_chunk("EXIF", 40'000) + webp_chunk("XMP ", 8'000))},
      {"gif with a comment and a loop count", gif_with(gif_extension(0xFE, 2'000) + gif_extension(0xFF, 19))},
      {"png with Exif and a private chunk",
       png_with(png_chunk("eXIf", std::string(40'000, 'e')) + png_chunk("prVt", std::string(2'000, 'p')))},
      {"webp with bytes after its container", written(green_picture(), "WEBP") + "trailing"},
  };
  for (const auto& [name, body] : bodies) {
    auto decoded = decode_picture(body, PictureSize{317, 238}, SizeCheck::FitSlot);
    EXPECT_TRUE(decoded) << name << ": " << (decoded ? std::string() : decoded.error().chain());
  }
}

}  // namespace structure_test
}  // namespace dalk::widget_tasks
