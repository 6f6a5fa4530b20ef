#include "dalk/widget_tasks/remote_tasks.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <zlib.h>
#include <atomic>
#include <condition_variable>
#include <optional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../../../dalk-shared/http/tests/http_peer.hpp"
#include "../src/first_frame.hpp"
#include "dalk/shared/runtime.hpp"
#include "picture_bytes.hpp"

namespace dalk::widget_tasks {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

std::string encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes.toStdString();
}

QImage filled(int w, int h, QImage::Format format, QColor colour) {
  QImage image(w, h, format);
  image.fill(colour);
  return image;
}

// Keeps the header, drops the end of the pixel data.
std::string cut_short(const std::string& png) { return png.substr(0, png.size() - 20); }

TEST(ErrorBackoff, DoublesUpToTheMaximumAndStartsOverAfterReset) {
  struct Case {
    std::chrono::seconds maximum;
    std::vector<long> delays;
  };
  const std::vector<Case> cases = {
      {300s, {10, 20, 40, 80, 160, 300, 300}},
      {60s, {10, 20, 40, 60, 60}},
      {90s, {10, 20, 40, 80, 90, 90}},
      {5s, {10, 5, 5}},
  };
  for (const auto& c : cases) {
    ErrorBackoff backoff(c.maximum);
    for (long expected : c.delays) {
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(backoff.next_delay()).count(),
                expected)
          << "maximum " << c.maximum.count();
    }
    backoff.reset();
    EXPECT_EQ(backoff.next_delay(), 10s);
  }
}

TEST(RemoteImageAddress, AppendsTheWidgetSizeBehindTheQueryAndBeforeTheFragment) {
  struct Case {
    std::string url;
    config::WidgetSize size;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"http://pic.example/img?a=1", config::WidgetSize::Small,
       "http://pic.example/img?a=1&tavlo_image_width=317&tavlo_image_height=238"},
      {"https://pic.example/img", config::WidgetSize::Full,
       "https://pic.example/img?tavlo_image_width=1280&tavlo_image_height=480"},
      {"http://pic.example/img?a=1#top", config::WidgetSize::Large,
       "http://pic.example/img?a=1&tavlo_image_width=638&tavlo_image_height=480#top"},
  };
  for (const auto& c : cases) {
    auto address = remote_image_address(c.url, widget_pixel_size(c.size));
    ASSERT_TRUE(address) << c.url;
    EXPECT_EQ(*address, c.expected);
  }
  EXPECT_FALSE(remote_image_address("", widget_pixel_size(config::WidgetSize::Small)));
  EXPECT_FALSE(
      remote_image_address("/relative/img.png", widget_pixel_size(config::WidgetSize::Small)));
}

constexpr PictureSize kSmall{317, 238};
constexpr PictureSize kFull{1280, 480};

// A PNG that announces its size but holds almost no pixel data: a server
// can claim any picture size in a few dozen bytes.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  auto chunk = [](const std::string& kind, const std::string& data) {
    std::string out;
    const auto put32 = [&out](std::uint32_t v) {
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::string body = kind + data;
    out += body;
    put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                           static_cast<uInt>(body.size()))));
    return out;
  };
  std::string header;
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xFF));
  }
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  // The start of the pixel data: readers look at the header up to it.
  const std::string zeros(64, '\0');
  std::string data(compressBound(zeros.size()), '\0');
  uLongf length = data.size();
  compress(reinterpret_cast<Bytef*>(data.data()), &length, reinterpret_cast<const Bytef*>(zeros.data()),
           zeros.size());
  data.resize(length);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) +
         chunk("IEND", "");
}

TEST(DecodePicture, GivesPackedRgbOrRgbaRows) {
  const auto jpeg = encode(filled(317, 238, QImage::Format_RGB32, QColor(200, 10, 10)), "JPEG");
  auto rgb = decode_picture(jpeg, kSmall, SizeCheck::Exact);
  ASSERT_TRUE(rgb) << rgb.error().chain();
  EXPECT_EQ(rgb->layout, display::PixelLayout::Rgb8);
  EXPECT_EQ(rgb->pixels->size(), 317U * 238U * 3U);
  EXPECT_GT((*rgb->pixels)[0], 150);  // red first
  EXPECT_LT((*rgb->pixels)[2], 60);

  const auto png = encode(filled(3, 2, QImage::Format_ARGB32, QColor(0, 0, 255, 128)), "PNG");
  auto rgba = decode_picture(png, kSmall, SizeCheck::FitSlot);
  ASSERT_TRUE(rgba) << rgba.error().chain();
  EXPECT_EQ(rgba->layout, display::PixelLayout::Rgba8);
  ASSERT_EQ(rgba->pixels->size(), 3U * 2U * 4U);
  EXPECT_EQ((*rgba->pixels)[2], 255);  // straight, not premultiplied
  EXPECT_EQ((*rgba->pixels)[3], 128);
}

// A picture for a remote widget may have any size up to four slots' area;
// a side longer than the slot's comes out shrunk to it, the rest as sent.
TEST(DecodePicture, ShrinksWhatIsLargerThanTheSlot) {
  struct Case {
    QSize sent;
    PictureSize slot;
    PictureSize shown;
  };
  const std::vector<Case> cases = {
      {QSize(2000, 100), kFull, {1280, 100}},
      {QSize(2560, 960), kFull, {1280, 480}},  // twice the slot each way
      {QSize(200, 900), kFull, {200, 480}},
      {QSize(300, 200), kSmall, {300, 200}},
  };
  for (const Case& c : cases) {
    const auto body = encode(filled(c.sent.width(), c.sent.height(), QImage::Format_RGB32, QColor(20, 200, 40)), "PNG");
    auto picture = decode_picture(body, c.slot, SizeCheck::FitSlot);
    ASSERT_TRUE(picture) << c.sent.width() << "x" << c.sent.height() << ": " << picture.error().chain();
    EXPECT_EQ(picture->width, c.shown.width) << c.sent.width();
    EXPECT_EQ(picture->height, c.shown.height) << c.sent.width();
    ASSERT_EQ(picture->pixels->size(), std::size_t{c.shown.width} * c.shown.height * 3U);
    EXPECT_EQ((*picture->pixels)[1], 200);
  }
}

// A vector picture that claims exactly the slot's size: its header passes
// any size check, while drawing it costs what its shapes add up to.
std::string svg_of_slot(PictureSize slot, int shapes) {
  std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(slot.width) + "\" height=\"" + std::to_string(slot.height) + "\">\n";
  for (int i = 0; i < shapes; ++i) {
    svg += "<rect x=\"" + std::to_string(i % slot.width) + "\" y=\"" + std::to_string(i % slot.height) +
           "\" width=\"1\" height=\"1\" fill=\"#0a0\"/>\n";
  }
  return svg + "</svg>\n";
}

std::string gzipped(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);  // gzip framing
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Every raster format this machine's Qt can write, and a GIF by hand,
// reaches its decoder.
TEST(DecodePicture, ReadsTheListedRasterFormats) {
  const QImage picture = filled(8, 6, QImage::Format_RGB32, QColor(30, 160, 90));
  std::vector<std::pair<std::string, std::string>> bodies;
  for (const char* format : {"PNG", "JPEG", "BMP", "PPM", "TIFF", "WEBP", "ICO"}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (picture.save(&buffer, format)) bodies.emplace_back(format, bytes.toStdString());
  }
  // One transparent-capable pixel, the smallest GIF there is.
  bodies.emplace_back("GIF", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                                         ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                         35));
  ASSERT_GE(bodies.size(), 6U);
  for (const auto& [format, body] : bodies) {
    auto decoded = decode_picture(body, kSmall, SizeCheck::FitSlot);
    EXPECT_TRUE(decoded) << format << ": " << (decoded ? std::string() : decoded.error().chain());
    if (!decoded) continue;
    const std::size_t pixel_bytes = decoded->layout == display::PixelLayout::Rgb8 ? 3 : 4;
    EXPECT_EQ(decoded->pixels->size(), std::size_t{decoded->width} * decoded->height * pixel_bytes) << format;
  }
}

TEST(DecodePicture, RefusesWhatTheDisplayCannotShow) {
  struct Case {
    std::string name;
    std::string body;
    SizeCheck check;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"html page", "<html><body>Not here</body></html>", SizeCheck::FitSlot,
       "Failed to initialize image decoder"},
      // Vector pictures of exactly the slot's size, plain and gzipped.
      {"svg", svg_of_slot(kSmall, 2000), SizeCheck::Exact, "Failed to initialize image decoder"},
      {"svgz", gzipped(svg_of_slot(kSmall, 2000)), SizeCheck::FitSlot, "Failed to initialize image decoder"},
      {"grey png", encode(filled(4, 4, QImage::Format_Grayscale8, Qt::gray), "PNG"), SizeCheck::FitSlot,
       "Unexpected color type: L8"},
      {"16-bit png", encode(filled(4, 4, QImage::Format_RGBX64, Qt::red), "PNG"), SizeCheck::FitSlot,
       "Unexpected color type: Rgb16"},
      {"one pixel too wide", encode(filled(318, 238, QImage::Format_RGB32, Qt::red), "PNG"), SizeCheck::Exact,
       "Unexpected image dimensions"},
      {"far beyond the slot", png_header_only(5700, 5700), SizeCheck::FitSlot, "Unexpected image dimensions"},
      {"just over four slots", png_header_only(2 * 317 + 1, 2 * 238), SizeCheck::FitSlot,
       "Unexpected image dimensions"},
      {"cut short", cut_short(encode(filled(64, 64, QImage::Format_RGB32, Qt::red), "PNG")), SizeCheck::FitSlot,
       "Failed to decode image"},
  };
  for (const auto& c : cases) {
    PictureSize actual;
    auto result = decode_picture(c.body, kSmall, c.check, &actual);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.text) << c.name << ": " << result.error().chain();
  }
  PictureSize actual;
  (void)decode_picture(png_header_only(5700, 5700), kSmall, SizeCheck::FitSlot, &actual);
  EXPECT_EQ(actual.width, 5700U);
}

// An icon of one entry holding `png`, whose directory claims `listed`
// pixels a side (0 stands for 256).
std::string icon_holding(const std::string& png, std::uint8_t listed) {
  std::string icon("\0\0\1\0\1\0", 6);
  const auto put_le = [&icon](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) icon.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put_le(listed, 1);
  put_le(listed, 1);
  put_le(0, 2);   // no palette, reserved
  put_le(1, 2);   // planes
  put_le(32, 2);  // bits per pixel
  put_le(static_cast<std::uint32_t>(png.size()), 4);
  put_le(22, 4);  // the picture follows the one entry
  return icon + png;
}

// An icon is decoded at the size of the picture it holds, not the size its
// directory lists, and that size is bounded like any other picture's.
TEST(DecodePicture, DecodesIconsAtTheSizeTheirPictureHolds) {
  struct Case {
    std::string name;
    std::string body;
    PictureSize actual;
    PictureSize shown;  // {0, 0}: refused before decoding
  };
  const QImage green = filled(40, 30, QImage::Format_ARGB32, QColor(20, 200, 40));
  const std::vector<Case> cases = {
      {"bitmap entry", encode(green, "ICO"), {40, 30}, {40, 30}},
      {"png entry", icon_holding(encode(green, "PNG"), 40), {40, 30}, {40, 30}},
      {"png larger than listed",
       icon_holding(encode(filled(64, 48, QImage::Format_ARGB32, QColor(20, 200, 40)), "PNG"), 16),
       {64, 48},
       {64, 48}},
      {"png wider than the slot",
       icon_holding(encode(filled(600, 100, QImage::Format_ARGB32, QColor(20, 200, 40)), "PNG"), 0),
       {600, 100},
       {317, 100}},
      {"huge png behind a small directory",
       icon_holding(png_header_only(5700, 5700), 0),
       {5700, 5700},
       {0, 0}},
  };
  for (const auto& c : cases) {
    PictureSize actual;
    auto picture = decode_picture(c.body, kSmall, SizeCheck::FitSlot, &actual);
    EXPECT_EQ(actual.width, c.actual.width) << c.name;
    EXPECT_EQ(actual.height, c.actual.height) << c.name;
    if (c.shown.width == 0) {
      ASSERT_FALSE(picture) << c.name;
      EXPECT_EQ(picture.error().display(), "Unexpected image dimensions") << c.name;
      continue;
    }
    ASSERT_TRUE(picture) << c.name << ": " << picture.error().chain();
    EXPECT_EQ(picture->width, c.shown.width) << c.name;
    EXPECT_EQ(picture->height, c.shown.height) << c.name;
    ASSERT_EQ(picture->layout, display::PixelLayout::Rgba8) << c.name;
    ASSERT_EQ(picture->pixels->size(), std::size_t{c.shown.width} * c.shown.height * 4U) << c.name;
    EXPECT_EQ((*picture->pixels)[1], 200) << c.name;
    EXPECT_EQ((*picture->pixels)[3], 255) << c.name;
  }

  // An entry whose picture lies beyond the end of the body.
  std::string cut = icon_holding(encode(green, "PNG"), 40).substr(0, 22 + 16);
  auto result = decode_picture(cut, kSmall, SizeCheck::FitSlot);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Failed to initialize image decoder")
      << result.error().chain();
}

class RemoteFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("dalk-remote-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_);
    peer_ = std::make_unique<testing::HttpPeer>(root_);
  }
  void TearDown() override {
    peer_.reset();
    std::filesystem::remove_all(root_);
  }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  // SlotBodies put as "photo.jpg" and "trailing.jpg".
  struct SlotBodies put_slot_bodies();
  std::filesystem::path root_;
  std::unique_ptr<testing::HttpPeer> peer_;
  Runtime rt_{4};
};

TEST_F(RemoteFetch, ReportsEachFailingStepWithItsOwnText) {
  http::Limits quick = remote_client_limits();
  quick.total_timeout = 500ms;
  const http::Client client(quick);
  struct Case {
    std::string path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"/files/missing.png", "Server returned an error"},
      {"/status/503", "Server returned an error"},
      {"/stall", "Failed to read bytes from the response"},  // head, one byte, then nothing
      {"/silent", "Failed to get image"},                     // no reply at all
      // 3 MB of no picture, sent slowly: judged by its first bytes.
      {"/slow?n=3000000", "Failed to initialize image decoder"},
  };
  for (const auto& c : cases) {
    auto run = [&]() -> awaitable<Result<PictureBody>> {
      co_return co_await fetch_picture(client, peer_->url(c.path), std::string("Failed to get image"), kSmall,
                                       SizeCheck::FitSlot, PictureBodyBudget::daemon());
    };
    auto result = rt_.block_on(run(), 20s);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().display(), c.text) << c.path;
  }
  const auto unreachable = std::string("http://127.0.0.1:1/x.png");
  auto run = [&]() -> awaitable<Result<PictureBody>> {
    co_return co_await fetch_picture(client, unreachable, std::string("Failed to get widget image"), kSmall,
                                     SizeCheck::FitSlot, PictureBodyBudget::daemon());
  };
  auto result = rt_.block_on(run(), 20s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Failed to get widget image");
}

// A real JPEG behind `segments` comment segments of 64 KiB, with a zero
// byte after the first when `stray`.
std::string behind_comments(const std::string& jpeg, int segments, bool stray) {
  const std::string comment = std::string("\xFF\xFE\xFF\xFF", 4) + std::string(65'533, 'c');
  std::string out = jpeg.substr(0, 2) + comment + (stray ? std::string(1, '\0') : std::string());
  for (int i = 1; i < segments; ++i) out += comment;
  return out + jpeg.substr(2);
}

// Bodies whose container the decoding would refuse are refused while they
// arrive (their length unannounced, so that no bound refuses them first),
// by the refusal the decoding would give, without being handed on; the
// real picture behind the same comments is fetched whole, byte for byte.
TEST_F(RemoteFetch, ABodyWhoseContainerIsRefusedIsDroppedAsItArrives) {
  const std::string jpeg = encode(filled(64, 48, QImage::Format_RGB32, Qt::red), "JPEG");
  put("comments.jpg", behind_comments(jpeg, 400, false));
  put("stray.jpg", behind_comments(jpeg, 400, true));
  put("few.jpg", behind_comments(jpeg, 3, false));
  const http::Client client(remote_client_limits());
  const auto fetch = [&](const std::string& name) {
    auto run = [&]() -> awaitable<Result<PictureBody>> {
      co_return co_await fetch_picture(client, peer_->url("/files/" + name + "?chunked=1"),
                                       std::string("Failed to get image"), kSmall, SizeCheck::FitSlot,
                                       PictureBodyBudget::daemon());
    };
    return rt_.block_on(run(), 60s);
  };
  const auto comments = fetch("comments.jpg");
  ASSERT_FALSE(comments);
  EXPECT_EQ(comments.error().chain(),
            "Failed to initialize image decoder: the picture carries more than 256 KiB of metadata");
  const auto stray = fetch("stray.jpg");
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error().chain(), "Failed to decode image: byte 65539 is no marker");
  const auto few = fetch("few.jpg");
  ASSERT_TRUE(few) << few.error().chain();
  EXPECT_TRUE(few->bytes() == behind_comments(jpeg, 3, false));
  auto shown = decode_picture(few->bytes(), kSmall, SizeCheck::FitSlot);
  EXPECT_TRUE(shown) << shown.error().chain();
}

std::string jpeg_app_segment(unsigned marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
         payload;
}

// A camera's photo of `size`: Exif of almost 64 KiB (where its thumbnail
// goes), XMP, a colour profile and MPF's index after its JFIF header, and
// after the picture's end its preview, MPF's second picture.
std::string camera_photo(PictureSize size) {
  QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  }
  const std::string picture = encode(image, "JPEG");
  const std::string preview = encode(image.scaled(160, 120), "JPEG");
  const std::string metadata = jpeg_app_segment(0xE1, std::string("Exif\0\0", 6) + std::string(65'000, 'e')) +
                               jpeg_app_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                                          std::string(9'000, 'x')) +
                               jpeg_app_segment(0xE2, std::string("ICC_PROFILE\0\1\1", 14) + std::string(3'144, 'p')) +
                               jpeg_app_segment(0xE2, std::string("MPF\0", 4) + std::string(90, 'm'));
  constexpr std::size_t kPastJfif = 2 + 18;
  return picture.substr(0, kPastJfif) + metadata + picture.substr(kPastJfif) + preview;
}

// Noise at the highest quality: as large as a JPEG of its size gets.
std::string noise_jpeg(PictureSize size) {
  QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGB32);
  std::uint32_t state = 12345;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      state = state * 1664525U + 1013904223U;
      image.setPixel(x, y, 0xFF000000U | (state >> 8));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "JPEG", 100));
  return bytes.toStdString();
}

// Real pictures for a slot, however they are stored (a camera's photo with
// its metadata and preview, noise at the highest quality, no compression
// at all), are fetched whole, their length announced or not, and shown; a
// real picture followed by more than its slot needs is refused as it
// arrives, bounded by its slot rather than by one figure for all.
TEST_F(RemoteFetch, ABodyIsBoundedByWhatAPictureForItsSlotNeeds) {
  const PictureSize twice{2 * kSmall.width, 2 * kSmall.height};
  const std::string photo = camera_photo(kSmall);
  ASSERT_EQ(photo.substr(0, 4), std::string("\xFF\xD8\xFF\xE0", 4));
  const std::size_t small_bound = picture_body_limit(kSmall, SizeCheck::Exact);
  EXPECT_LT(small_bound, picture_body_limit(PictureSize{638, 480}, SizeCheck::Exact));
  EXPECT_LT(picture_body_limit(kFull, SizeCheck::Exact), picture_body_limit(kFull, SizeCheck::FitSlot));
  struct Case {
    std::string name;
    std::string body;
    PictureSize slot;
    SizeCheck check;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"camera-photo.jpg", photo, kSmall, SizeCheck::Exact, false},
      {"noise.jpg", noise_jpeg(kSmall), kSmall, SizeCheck::Exact, false},
      {"noise-twice.jpg", noise_jpeg(twice), kSmall, SizeCheck::FitSlot, false},
      {"uncompressed.bmp", encode(filled(640, 480, QImage::Format_ARGB32, Qt::blue), "BMP"), PictureSize{640, 480},
       SizeCheck::Exact, false},
      {"photo-and-more.jpg", photo + std::string(small_bound, '\0'), kSmall, SizeCheck::Exact, true},
      // The same body passes for a slot large enough to need that many bytes.
      {"photo-and-more-full.jpg", photo + std::string(small_bound, '\0'), kFull, SizeCheck::FitSlot, false},
  };
  const http::Client client(remote_client_limits());
  for (const Case& c : cases) {
    put(c.name, c.body);
    for (const std::string query : {"", "?chunked=1"}) {
      SCOPED_TRACE(c.name + query);
      auto run = [&]() -> awaitable<Result<PictureBody>> {
        co_return co_await fetch_picture(client, peer_->url("/files/" + c.name + query), std::string("Failed to get image"),
                                         c.slot, c.check, PictureBodyBudget::daemon());
      };
      auto fetched = rt_.block_on(run(), 60s);
      if (c.refused) {
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().display(), "Failed to get image");
        EXPECT_NE(fetched.error().chain().find("Response body exceeds " + std::to_string(small_bound) + " bytes"),
                  std::string::npos)
            << fetched.error().chain();
        continue;
      }
      ASSERT_TRUE(fetched) << fetched.error().chain();
      EXPECT_TRUE(fetched->bytes() == c.body);
      if (c.name.find("more") != std::string::npos) continue;  // not of the full slot's size
      auto shown = decode_picture(fetched->bytes(), c.slot, c.check);
      EXPECT_TRUE(shown) << shown.error().chain();
    }
  }
}

// An animation of pictures panning over a pattern, and where its first
// frame ends: what a decoder reads to show it.
struct Animation {
  std::string body;
  std::size_t first_frame_end = 0;
};

std::string le16(std::uint32_t v) {
  return std::string(1, static_cast<char>(v & 0xFF)) + static_cast<char>(v >> 8);
}

// A colour index below 128 of pixel (x, y) of `frame`: the pattern moves along.
char panned(std::uint32_t x, std::uint32_t y, int frame) {
  return static_cast<char>((x + 2U * static_cast<std::uint32_t>(frame) + y / 8U * 5U) % 128U);
}

// Frames coded as a decoder reads any GIF, without compression: a pixel is
// one 8-bit code, with a clear code before every 125, so the codes never
// widen. `padding` more bytes of data make the first frame larger than its
// pixels need.
Animation animated_gif(PictureSize size, int frames, std::size_t padding = 0) {
  Animation out;
  std::string& gif = out.body;
  gif =
      "GIF89a" + le16(size.width) + le16(size.height) + std::string("\xF6\0\0", 3);  // 128 colours
  for (int i = 0; i < 128; ++i) {
    gif += static_cast<char>(2 * i);
    gif += static_cast<char>(255 - 2 * i);
    gif += static_cast<char>(i);
  }
  gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19);
  const std::uint32_t pixels = size.width * size.height;
  for (int f = 0; f < frames; ++f) {
    gif += std::string("\x21\xF9\x04\x04\x0A\0\0\0", 8) + "," + le16(0) + le16(0) +
           le16(size.width) + le16(size.height) + std::string("\0\x07", 2);
    std::string codes;
    codes.reserve(pixels + pixels / 125 + 2 + padding);
    for (std::uint32_t p = 0; p < pixels; ++p) {
      if (p % 125 == 0) codes += '\x80';
      codes += panned(p % size.width, p / size.width, f);
    }
    codes += '\x81';
    if (f == 0) codes += std::string(padding, '\0');
    for (std::size_t at = 0; at < codes.size(); at += 255) {
      const std::string piece = codes.substr(at, 255);
      gif += static_cast<char>(piece.size()) + piece;
    }
    gif += '\0';
    if (f == 0) out.first_frame_end = gif.size();
  }
  gif += ';';
  return out;
}

// An animated PNG whose frames are stored without compression.
Animation animated_png(PictureSize size, int frames) {
  const auto pixels_of = [size](int f) {
    std::string raw;
    raw.reserve((std::size_t{size.width} * 3 + 1) * size.height);
    for (std::uint32_t y = 0; y < size.height; ++y) {
      raw += '\0';
      for (std::uint32_t x = 0; x < size.width; ++x) {
        raw += panned(x, y, f);
        raw += static_cast<char>(y & 0xFF);
        raw += static_cast<char>(40 + f);
      }
    }
    std::string stored(compressBound(raw.size()), '\0');
    uLongf length = stored.size();
    compress2(reinterpret_cast<Bytef*>(stored.data()), &length,
              reinterpret_cast<const Bytef*>(raw.data()), raw.size(), Z_NO_COMPRESSION);
    stored.resize(length);
    return stored;
  };
  std::uint32_t sequence = 0;
  const auto control = [&] {
    return png_chunk("fcTL", big_endian32(sequence++) + big_endian32(size.width) +
                                 big_endian32(size.height) + big_endian32(0) + big_endian32(0) +
                                 std::string("\0\x0A\0\x64\0\0", 6));
  };
  Animation out;
  out.body = std::string("\x89PNG\r\n\x1a\n", 8) +
             png_chunk("IHDR", big_endian32(size.width) + big_endian32(size.height) +
                                   std::string("\x08\x02\0\0\0", 5)) +
             png_chunk("acTL", big_endian32(static_cast<std::uint32_t>(frames)) + big_endian32(0));
  out.body += control() + png_chunk("IDAT", pixels_of(0));
  out.first_frame_end = out.body.size();
  for (int f = 1; f < frames; ++f) {
    out.body += control();
    out.body += png_chunk("fdAT", big_endian32(sequence++) + pixels_of(f));
  }
  out.body += png_chunk("IEND", "");
  return out;
}

const std::string kGifTrailer = ";";
const std::string kPngEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);

// Animations of exactly the slot's size that browsers show, each far
// larger whole than a picture of that size may be: only the first frame is
// shown, so the body is read up to that frame's end and closed there with
// the picture's own end, whatever length the server announces, and shown.
// A frame that alone is larger than the slot's bound is still refused.
TEST_F(RemoteFetch, AnAnimationIsReadUpToTheEndOfItsFirstFrame) {
  const std::size_t bound = picture_body_limit(kSmall, SizeCheck::Exact);
  struct Case {
    std::string name;
    Animation animation;
    std::string closing;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"pan.gif", animated_gif(kSmall, 100), kGifTrailer, false},
      {"pan.png", animated_png(kSmall, 100), kPngEnd, false},
      {"large-frame.gif", animated_gif(kSmall, 2, bound), kGifTrailer, true},
  };
  const http::Client client(remote_client_limits());
  for (const Case& c : cases) {
    ASSERT_GT(c.animation.body.size(), bound) << c.name;
    put(c.name, c.animation.body);
    for (const std::string query : {"", "?chunked=1"}) {
      SCOPED_TRACE(c.name + query);
      auto run = [&]() -> awaitable<Result<PictureBody>> {
        co_return co_await fetch_picture(client, peer_->url("/files/" + c.name + query),
                                         std::string("Failed to get image"), kSmall,
                                         SizeCheck::Exact, PictureBodyBudget::daemon());
      };
      auto fetched = rt_.block_on(run(), 60s);
      if (c.refused) {
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error().display(), "Failed to get image");
        EXPECT_NE(fetched.error().chain().find("Response body exceeds " + std::to_string(bound) +
                                               " bytes"),
                  std::string::npos)
            << fetched.error().chain();
        continue;
      }
      ASSERT_TRUE(fetched) << fetched.error().chain();
      EXPECT_TRUE(fetched->bytes() ==
                  c.animation.body.substr(0, c.animation.first_frame_end) + c.closing);
      auto shown = decode_picture(fetched->bytes(), kSmall, SizeCheck::Exact);
      ASSERT_TRUE(shown) << shown.error().chain();
      ASSERT_EQ(shown->pixels->size(), std::size_t{kSmall.width} * kSmall.height *
                                           (shown->layout == display::PixelLayout::Rgba8 ? 4 : 3));
      // The first frame's first pixel.
      const bool gif = c.closing == kGifTrailer;
      EXPECT_EQ((*shown->pixels)[1], gif ? 255 : 0);
      EXPECT_EQ((*shown->pixels)[2], gif ? 0 : 40);
    }
  }
}

// The first frame's end is found whichever pieces the body arrives in (a
// chunk's head or a block split between two included); a body the follower
// cannot follow gets none, and is left to the structure walk and its bound.
TEST(FirstFrame, IsFoundInAnyPiecesOrNotAtAll) {
  const PictureSize size{40, 30};
  const Animation gif = animated_gif(size, 3);
  const Animation png = animated_png(size, 3);
  for (const auto& [format, animation] : {std::pair{"gif", gif}, std::pair{"png", png}}) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{13}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(format) + " in pieces of " + std::to_string(piece));
      auto follower = FirstFrame::of(format);
      ASSERT_TRUE(follower);
      std::optional<std::size_t> end;
      for (std::size_t at = 0; !end && at < animation.body.size(); at += piece) {
        end = follower->follow(std::string_view(animation.body).substr(0, at),
                               std::string_view(animation.body).substr(at, piece));
      }
      EXPECT_EQ(end, animation.first_frame_end);
    }
  }
  EXPECT_FALSE(FirstFrame::of("jpeg"));
  EXPECT_FALSE(FirstFrame::of("webp"));
  constexpr std::size_t kPastGifTable = 13 + 3 * 128;
  constexpr std::size_t kPastPngHeader = 8 + 25;
  const std::vector<std::pair<std::string, std::string>> unfollowed = {
      {"gif", gif.body.substr(0, kPastGifTable) + "\x99" + gif.body.substr(kPastGifTable)},
      {"png", png.body.substr(0, kPastPngHeader) + kPngEnd + png.body.substr(kPastPngHeader)},
  };
  for (const auto& [format, body] : unfollowed) {
    EXPECT_FALSE(FirstFrame::of(format)->follow(body, "")) << format;
  }
}

// The bodies in flight together hold no more than their budget: a body
// takes a first share before its first byte and, once whole, keeps only
// what it holds until it is dropped; a fetch whose first share does not
// come free in time fails as a failed fetch, as does one whose first share
// is larger than the whole budget.
TEST_F(RemoteFetch, TheBodiesInFlightTogetherStayWithinOneBudget) {
  const std::string photo = camera_photo(kSmall);
  ASSERT_LT(photo.size(), PictureBodyBudget::kFirstShare);
  put("photo.jpg", photo);
  // Room for one first share beside one photo, not for two.
  const std::size_t whole = photo.size() + PictureBodyBudget::kFirstShare - 1;
  auto budget = std::make_shared<PictureBodyBudget>(whole);
  http::Limits quick = remote_client_limits();
  quick.total_timeout = 300ms;
  const http::Client client(quick);
  const auto fetch = [&](std::shared_ptr<PictureBodyBudget> from) {
    auto run = [&]() -> awaitable<Result<PictureBody>> {
      co_return co_await fetch_picture(client, peer_->url("/files/photo.jpg"), std::string("Failed to get image"), kSmall,
                                       SizeCheck::Exact, from);
    };
    return rt_.block_on(run(), 20s);
  };
  auto first = fetch(budget);
  ASSERT_TRUE(first) << first.error().chain();
  EXPECT_EQ(budget->available(), whole - photo.size());
  // A second body's first share is not free while the first is held.
  const auto second = fetch(budget);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain(),
            "Failed to get image: no room for a body of up to " + std::to_string(PictureBodyBudget::kFirstShare) +
                " bytes among the pictures being fetched");
  first = Result<PictureBody>(PictureBody());
  EXPECT_EQ(budget->available(), whole);
  auto third = fetch(budget);
  ASSERT_TRUE(third) << third.error().chain();
  EXPECT_TRUE(third->bytes() == photo);
  // A share larger than the whole budget never comes.
  const auto too_large = fetch(std::make_shared<PictureBodyBudget>(PictureBodyBudget::kFirstShare - 1));
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().display(), "Failed to get image");
}

// A body holds what fits in the room it was given, and moves without a copy.
TEST(PictureBody, HoldsWhatFitsItsRoomAndMovesWithoutACopy) {
  PictureBody body(10);
  EXPECT_EQ(body.append("0123"), PictureBody::Appended::Held);
  EXPECT_EQ(body.append("456789"), PictureBody::Appended::Held);
  EXPECT_EQ(body.append("x"), PictureBody::Appended::PastRoom);
  const char* held = body.bytes().data();
  PictureBody moved = std::move(body);
  EXPECT_EQ(moved.bytes(), "0123456789");
  EXPECT_EQ(moved.bytes().data(), held);
  EXPECT_TRUE(body.bytes().empty());  // NOLINT(bugprone-use-after-move): a moved-from body is empty
  EXPECT_EQ(body.append("x"), PictureBody::Appended::PastRoom);
  EXPECT_EQ(PictureBody::copy_of("abc").bytes(), "abc");
}

// A body's share of its budget grows in steps with what arrives, holding
// at most half again what arrived beside one first share, and once whole
// it keeps only what it holds; a step the budget has no room for appends
// nothing and takes nothing from it.
TEST(PictureBody, ItsShareGrowsWithWhatArrives) {
  Runtime rt{1};
  constexpr std::size_t kBudget = 4 * 1024 * 1024;
  // No share is judged by its pace here: a step finds room or not at once.
  PictureBodyPacing never_judged;
  never_judged.grace = std::chrono::hours(1);
  auto budget = std::make_shared<PictureBodyBudget>(kBudget, never_judged);
  auto first = rt.block_on(budget->take(PictureBodyBudget::kFirstShare, 1s), 20s);
  ASSERT_TRUE(first);
  PictureBody body(kBudget, std::move(*first));
  const std::string chunk(16 * 1024, 'b');
  while (body.size() + chunk.size() <= 3 * 1024 * 1024) {
    ASSERT_EQ(body.append(chunk), PictureBody::Appended::Held) << body.size();
    EXPECT_GE(body.share(), body.size());
    EXPECT_LE(body.share(), body.size() + body.size() / 2 + PictureBodyBudget::kFirstShare) << body.size();
    EXPECT_EQ(budget->available(), kBudget - body.share());
  }
  // With the rest of the budget taken, the next step finds no room.
  auto others = rt.block_on(budget->take(budget->available(), 1s), 20s);
  ASSERT_TRUE(others);
  const std::size_t share = body.share();
  while (body.append(chunk) == PictureBody::Appended::Held) ASSERT_LE(body.size(), share);
  EXPECT_GT(body.size() + chunk.size(), share);
  EXPECT_EQ(body.append(chunk), PictureBody::Appended::NoShare);
  EXPECT_EQ(body.share(), share);
  EXPECT_EQ(budget->available(), 0U);
  others.reset();
  body.close();
  EXPECT_EQ(body.share(), body.size());
  EXPECT_EQ(budget->available(), kBudget - body.size());
}

// Records pushed states; the test waits, bounded, for a count.
struct Pushes {
  std::mutex mutex;
  std::condition_variable pushed;
  std::vector<display::RemoteContentState> states;
  RemotePush sink() {
    return [this](display::RemoteContentState s) {
      std::lock_guard lock(mutex);
      states.push_back(std::move(s));
      pushed.notify_all();
    };
  }
  std::vector<std::size_t> indexes() {
    std::lock_guard lock(mutex);
    std::vector<std::size_t> out;
    for (const auto& s : states) out.push_back(s.index());
    return out;
  }
  // The bound only keeps a broken task from hanging the test.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    return pushed.wait_for(lock, 60s, [&] { return states.size() >= n; });
  }
};

// Cancels a running task and waits for its end: nothing is pushed after
// this returns (a push still in flight would land in the next case's record).
void stop(Runtime& rt, JoinHandle<void>& handle) {
  handle.abort();
  auto ended = [&]() -> awaitable<void> {
    try {
      co_await handle.join();
    } catch (const TaskAborted&) {
    }
  };
  rt.block_on(ended(), 60s);
}

// A small slot's camera photo, and the same photo followed by zeros nearly
// as large as the slot's bound allows: a real picture with junk after it.
struct SlotBodies {
  std::string photo = camera_photo(kSmall);
  std::size_t bound = picture_body_limit(kSmall, SizeCheck::Exact);
  std::string trailing = photo + std::string(bound - photo.size() - 100'000, '\0');
};

SlotBodies RemoteFetch::put_slot_bodies() {
  SlotBodies bodies;
  put("photo.jpg", bodies.photo);
  put("trailing.jpg", bodies.trailing);
  return bodies;
}

// A body holds about what has arrived of it, not the most it may grow to:
// a server that sends part of a large body and stalls holds little, and a
// small picture fetched meanwhile gets its share at once; the body that
// then needs more than is free, while the stalled one is still within its
// grace, is refused as a failed fetch, and the stalled body's share is
// what it was.
TEST_F(RemoteFetch, ABodyHoldsWhatArrivedAndTheOneThatFindsNoRoomFails) {
  const SlotBodies bodies = put_slot_bodies();
  const std::string& photo = bodies.photo;
  const std::size_t bound = bodies.bound;
  // As much as one such body's bound: the whole budget, had it taken that up front.
  PictureBodyPacing never_judged;
  never_judged.grace = std::chrono::hours(1);
  auto budget = std::make_shared<PictureBodyBudget>(bound, never_judged);
  const auto held = [&] { return budget->bytes() - budget->available(); };
  const http::Client client(remote_client_limits());
  const auto fetch = [&](const std::string& path) -> awaitable<Result<PictureBody>> {
    co_return co_await fetch_picture(client, peer_->url(path), std::string("Failed to get image"), kSmall,
                                     SizeCheck::Exact, budget);
  };

  constexpr std::size_t kStalledAt = 1'000'000;
  auto stalled = spawn(rt_.executor(), "stalled fetch",
                       [&]() -> awaitable<void> {
                         static_cast<void>(co_await fetch("/files/trailing.jpg?chunked=1&stall_after=" +
                                                          std::to_string(kStalledAt)));
                       }());
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (held() < kStalledAt && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  ASSERT_GE(held(), kStalledAt);
  const std::size_t stalled_share = held();
  EXPECT_LE(stalled_share, kStalledAt + kStalledAt / 2 + PictureBodyBudget::kFirstShare);

  auto small = rt_.block_on(fetch("/files/photo.jpg"), 20s);
  ASSERT_TRUE(small) << small.error().chain();
  EXPECT_TRUE(small->bytes() == photo);
  EXPECT_EQ(held(), stalled_share + photo.size());
  small = Result<PictureBody>(PictureBody());

  // The whole body grows past what the stalled one leaves free.
  const auto grower = rt_.block_on(fetch("/files/trailing.jpg?chunked=1"), 20s);
  ASSERT_FALSE(grower);
  EXPECT_EQ(grower.error().display(), "Failed to get image");
  EXPECT_NE(grower.error().chain().find("bytes among the pictures being fetched"), std::string::npos)
      << grower.error().chain();
  EXPECT_EQ(held(), stalled_share);

  stop(rt_, stalled);
  EXPECT_EQ(budget->available(), bound);
}

// Once its grace is over, a body that gives nothing gives its share back to
// the body that waits for room, whether to grow or for its first share:
// the stalled fetch fails as a failed fetch, the waiting picture arrives
// whole, and all of the budget comes back once both are dropped.
TEST_F(RemoteFetch, AStalledBodyGivesItsShareBackToTheBodyThatWaits) {
  const SlotBodies bodies = put_slot_bodies();
  const std::size_t bound = bodies.bound;
  PictureBodyPacing quick;
  quick.grace = 0ms;
  quick.window = 200ms;
  const http::Client client(remote_client_limits());
  struct Case {
    std::string name;
    std::size_t stalled_at;
    std::string waiting;  // what the other body fetches
    std::string arrives;
  };
  const std::vector<Case> cases = {
      {"growing", 1'000'000, "/files/trailing.jpg?chunked=1", bodies.trailing},
      // Leaves less than a first share free.
      {"first share", bound - 200'000, "/files/photo.jpg", bodies.photo},
  };
  for (const auto& c : cases) {
    auto budget = std::make_shared<PictureBodyBudget>(bound, quick);
    const auto fetch = [&client, &budget, this](std::string path) -> awaitable<Result<PictureBody>> {
      co_return co_await fetch_picture(client, peer_->url(path), std::string("Failed to get image"), kSmall,
                                       SizeCheck::Exact, budget);
    };
    auto stalled = spawn(rt_.executor(), "stalled fetch",
                         fetch("/files/trailing.jpg?chunked=1&stall_after=" + std::to_string(c.stalled_at)));
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (budget->bytes() - budget->available() < c.stalled_at && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(10ms);
    ASSERT_GE(budget->bytes() - budget->available(), c.stalled_at) << c.name;

    auto waited = rt_.block_on(fetch(c.waiting), 60s);
    ASSERT_TRUE(waited) << c.name << ": " << waited.error().chain();
    EXPECT_TRUE(waited->bytes() == c.arrives) << c.name;
    auto ended = [&stalled]() -> awaitable<Result<PictureBody>> { co_return co_await stalled.join(); };
    const auto taken = rt_.block_on(ended(), 60s);
    ASSERT_FALSE(taken) << c.name;
    EXPECT_EQ(taken.error().chain(),
              "Failed to get image: the body arrived too slowly to keep its room among the pictures being fetched")
        << c.name;
    waited = Result<PictureBody>(PictureBody());
    EXPECT_EQ(budget->available(), bound) << c.name;
  }
}

// A body arriving at a useful pace is never taken back, however slowly
// its server sends beside one at full speed: the body that then finds no
// room is the one refused, and the steady one arrives whole.
TEST_F(RemoteFetch, ABodyArrivingAtAUsefulPaceKeepsItsShare) {
  const SlotBodies bodies = put_slot_bodies();
  const std::size_t bound = bodies.bound;
  PictureBodyPacing no_grace;
  no_grace.grace = 0ms;
  auto budget = std::make_shared<PictureBodyBudget>(bound, no_grace);
  const http::Client client(remote_client_limits());
  http::Limits quick = remote_client_limits();
  quick.total_timeout = 2s;
  const http::Client impatient(quick);
  const auto fetch = [&budget, this](const http::Client& from, std::string path) -> awaitable<Result<PictureBody>> {
    co_return co_await fetch_picture(from, peer_->url(path), std::string("Failed to get image"), kSmall,
                                     SizeCheck::Exact, budget);
  };
  auto steady = spawn(rt_.executor(), "steady fetch", fetch(client, "/files/trailing.jpg?chunked=1&pace=400000"));
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (budget->available() >= PictureBodyBudget::kFirstShare && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_LT(budget->available(), PictureBodyBudget::kFirstShare);

  const auto refused = rt_.block_on(fetch(impatient, "/files/photo.jpg"), 60s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().chain().find("no room for a body"), std::string::npos) << refused.error().chain();
  auto ended = [&steady]() -> awaitable<Result<PictureBody>> { co_return co_await steady.join(); };
  const auto arrived = rt_.block_on(ended(), 60s);
  ASSERT_TRUE(arrived) << arrived.error().chain();
  EXPECT_TRUE(arrived->bytes() == bodies.trailing);
}

// A body is judged by its pace only from its first byte on, after its own
// grace: a real picture whose server takes many graces to answer is not
// taken back while it waits, whatever bodies crawl beside it, and a crawler
// that answers late is judged all the same. The budget holds three first
// shares: two crawlers and the slow server's picture; the two pictures that
// then wait get the crawlers' room, and the slow one arrives whole.
TEST_F(RemoteFetch, APictureWhoseServerIsSlowToAnswerIsJudgedFromItsFirstByte) {
  const SlotBodies bodies = put_slot_bodies();
  PictureBodyPacing quick;
  // A window longer than the crawlers' gaps: they show a pace, if a poor one.
  quick.grace = 300ms;
  quick.window = 2s;
  auto budget = std::make_shared<PictureBodyBudget>(3 * PictureBodyBudget::kFirstShare + PictureBodyBudget::kFirstShare / 2,
                                                    quick);
  const http::Client client(remote_client_limits());
  const auto fetch = [&client, &budget, this](std::string path) -> awaitable<Result<PictureBody>> {
    co_return co_await fetch_picture(client, peer_->url(path), std::string("Failed to get image"), kSmall,
                                     SizeCheck::Exact, budget);
  };
  const auto join = [this](JoinHandle<Result<PictureBody>>& handle) {
    auto ended = [&handle]() -> awaitable<Result<PictureBody>> { co_return co_await handle.join(); };
    return rt_.block_on(ended(), 60s);
  };
  auto crawler = spawn(rt_.executor(), "crawler", fetch("/files/trailing.jpg?chunked=1&pace=10"));
  auto late_crawler =
      spawn(rt_.executor(), "late crawler", fetch("/files/trailing.jpg?chunked=1&pace=10&answer_after=500"));
  auto slow_to_answer = spawn(rt_.executor(), "slow to answer", fetch("/files/photo.jpg?answer_after=3000"));
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (budget->available() >= PictureBodyBudget::kFirstShare && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(10ms);
  ASSERT_LT(budget->available(), PictureBodyBudget::kFirstShare);

  auto waiting = spawn(rt_.executor(), "waiting", fetch("/files/photo.jpg"));
  auto also_waiting = spawn(rt_.executor(), "also waiting", fetch("/files/photo.jpg?n=2"));
  for (auto* handle : {&waiting, &also_waiting}) {
    const auto arrived = join(*handle);
    ASSERT_TRUE(arrived) << arrived.error().chain();
    EXPECT_TRUE(arrived->bytes() == bodies.photo);
  }
  const auto slow = join(slow_to_answer);
  ASSERT_TRUE(slow) << slow.error().chain();
  EXPECT_TRUE(slow->bytes() == bodies.photo);
  for (auto* handle : {&crawler, &late_crawler}) {
    const auto taken = join(*handle);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().chain(),
              "Failed to get image: the body arrived too slowly to keep its room among the pictures being fetched");
  }
}

constexpr std::size_t kInvalid = 1, kLoading = 2, kImage = 3, kFailed = 4;

TEST_F(RemoteFetch, ImageTaskShowsLoadingThenThePictureOrFailuresAfterShortWaits) {
  put("small.png", encode(filled(317, 238, QImage::Format_RGB32, Qt::green), "PNG"));
  put("wrong.png", encode(filled(318, 238, QImage::Format_RGB32, Qt::green), "PNG"));
  struct Case {
    std::string path;
    std::size_t then;
  };
  for (const Case& c : {Case{"/files/small.png", kImage}, Case{"/files/wrong.png", kFailed},
                        Case{"/files/none.png", kFailed}}) {
    Pushes pushes;
    auto job = std::make_shared<RemoteImageJob>();
    job->push = pushes.sink();
    job->ids = WidgetIds{"scene", "w1"};
    job->url = peer_->url(c.path);
    job->refresh_period = 50ms;
    job->min_backoff = 20ms;
    auto handle = spawn(rt_.executor(), "remote image", remote_image_task(job));
    const bool four_pushed = pushes.wait_for(4);
    stop(rt_, handle);
    ASSERT_TRUE(four_pushed) << c.path;
    auto states = pushes.indexes();
    EXPECT_EQ(states[0], kLoading) << c.path;
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(states[i], c.then) << c.path;
    if (c.then == kImage) {
      std::lock_guard lock(pushes.mutex);
      const auto& picture = std::get<display::RemotePicture>(pushes.states[1]);
      EXPECT_EQ(picture.width, 317U);
      EXPECT_EQ(picture.pixels->size(), 317U * 238U * 3U);
    }
  }
}

TEST_F(RemoteFetch, ImageTaskWithAnUnusableAddressReportsItAndEnds) {
  for (const std::string url : {"", "pictures/today.png"}) {
    Pushes pushes;
    auto job = std::make_shared<RemoteImageJob>();
    job->push = pushes.sink();
    job->url = url;
    rt_.block_on(remote_image_task(job), 20s);
    EXPECT_EQ(pushes.indexes(), std::vector<std::size_t>{kInvalid}) << url;
  }
}

SharedConfig config_with(config::Widget widget) {
  config::Scene scene = config::Scene::new_combined();
  scene.id = "scene";
  const std::string widget_id = widget.id;
  scene.widgets.insert_or_assign(widget_id, std::move(widget));
  config::ConfigFile file;
  file.config.scenes.insert_or_assign("scene", std::move(scene));
  return std::make_shared<RwLock<config::ConfigFile>>(std::move(file));
}

config::Widget remote_widget(const std::string& url) {
  config::RemoteWidget kind;
  kind.widget_url = url;
  return config::Widget{"w1", 0, 0, config::WidgetSize::Medium, kind};
}

TEST_F(RemoteFetch, WidgetTaskShowsEachPictureTheServiceNamesAndWaitsAfterFailures) {
  // The service answers its invoke call with a picture of any size and
  // "call again at once"; the other address has no service.
  std::filesystem::create_directories(root_ / "w");
  put("wide.png", encode(filled(2000, 100, QImage::Format_RGB32, Qt::green), "PNG"));
  put("w/invoke", R"({"image_url": ")" + peer_->url("/files/wide.png") + R"(", "next_trigger_secs": 0})");
  // An answer far longer than a picture's address and a wait need.
  std::filesystem::create_directories(root_ / "long");
  put("long/invoke", R"({"image_url": ")" + peer_->url("/files/wide.png?") + std::string(100'000, 'a') +
                         R"(", "next_trigger_secs": 0})");
  struct Case {
    std::string path;
    std::size_t then;
    std::string failure = {};
  };
  for (const Case& c : {Case{"/files/w", kImage}, Case{"/files/gone", kFailed, "Server returned an error"},
                        Case{"/files/long", kFailed, "Failed to get invoke method response"}}) {
    Pushes pushes;
    auto job = std::make_shared<RemoteWidgetJob>();
    job->push = pushes.sink();
    job->ids = WidgetIds{"scene", "w1"};
    job->widget_url = peer_->url(c.path);
    job->config = config_with(remote_widget(job->widget_url));
    job->min_backoff = 20ms;
    auto handle = spawn(rt_.executor(), "remote widget", remote_widget_task(job));
    const bool four_pushed = pushes.wait_for(4);
    stop(rt_, handle);
    ASSERT_TRUE(four_pushed) << c.path;
    auto states = pushes.indexes();
    EXPECT_EQ(states[0], kLoading) << c.path;
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(states[i], c.then) << c.path;
    std::lock_guard lock(pushes.mutex);
    if (c.then == kImage) {
      // Shrunk to the small slot's width; the view stretches it over the slot.
      EXPECT_EQ(std::get<display::RemotePicture>(pushes.states[1]).width, 317U);
      EXPECT_EQ(std::get<display::RemotePicture>(pushes.states[1]).height, 100U);
    } else {
      EXPECT_EQ(std::get<display::RemoteFailedToLoad>(pushes.states[1]).error.display(), c.failure) << c.path;
    }
  }
}

// A cycle that runs out of memory (here while its picture is handed to the
// display) fails alone: the widget shows its failed state and the next
// cycle shows the picture.
TEST_F(RemoteFetch, BothTasksComeBackFromACycleThatRanOutOfMemory) {
  std::filesystem::create_directories(root_ / "m");
  put("small.png", encode(filled(317, 238, QImage::Format_RGB32, Qt::green), "PNG"));
  put("m/invoke", R"({"image_url": ")" + peer_->url("/files/small.png") + R"(", "next_trigger_secs": 0})");
  for (const bool image_task : {true, false}) {
    Pushes pushes;
    auto sink = pushes.sink();
    auto thrown = std::make_shared<std::atomic<bool>>(false);
    const RemotePush push = [sink, thrown](display::RemoteContentState state) {
      if (state.index() == kImage && !thrown->exchange(true)) throw std::bad_alloc();
      sink(std::move(state));
    };
    std::optional<JoinHandle<void>> handle;
    if (image_task) {
      auto job = std::make_shared<RemoteImageJob>();
      job->push = push;
      job->url = peer_->url("/files/small.png");
      job->min_backoff = 20ms;
      handle = spawn(rt_.executor(), "remote image", remote_image_task(job));
    } else {
      auto job = std::make_shared<RemoteWidgetJob>();
      job->push = push;
      job->ids = WidgetIds{"scene", "w1"};
      job->widget_url = peer_->url("/files/m");
      job->config = config_with(remote_widget(job->widget_url));
      job->min_backoff = 20ms;
      handle = spawn(rt_.executor(), "remote widget", remote_widget_task(job));
    }
    const bool three_pushed = pushes.wait_for(3);
    stop(rt_, *handle);
    ASSERT_TRUE(three_pushed) << (image_task ? "image" : "widget") << " task ended";
    EXPECT_EQ(pushes.indexes()[1], kFailed);
    EXPECT_EQ(pushes.indexes()[2], kImage);
    std::lock_guard lock(pushes.mutex);
    EXPECT_EQ(std::get<display::RemoteFailedToLoad>(pushes.states[1]).error.chain(),
              "Failed to complete the cycle: not enough memory");
  }
}

TEST_F(RemoteFetch, WidgetTaskThatCannotStartSaysWhyOrEndsQuietly) {
  const std::string good = peer_->url("/files/w");
  config::Widget clock{"w1", 0, 0, config::WidgetSize::Small, config::ClockWidget{}};
  config::Widget elsewhere = remote_widget(good);
  elsewhere.id = "other";
  struct Case {
    std::string url;
    SharedConfig config;
    std::vector<std::size_t> pushed;
  };
  constexpr std::size_t kUnexpected = 5;
  const std::vector<Case> cases = {
      {"widgets/today", config_with(remote_widget("widgets/today")), {kInvalid}},
      {good, config_with(clock), {kUnexpected}},
      {good, config_with(elsewhere), {}},
  };
  for (const auto& c : cases) {
    Pushes pushes;
    auto job = std::make_shared<RemoteWidgetJob>();
    job->push = pushes.sink();
    job->ids = WidgetIds{"scene", "w1"};
    job->widget_url = c.url;
    job->config = c.config;
    rt_.block_on(remote_widget_task(job), 20s);
    EXPECT_EQ(pushes.indexes(), c.pushed) << c.url;
  }
}

}  // namespace
}  // namespace dalk::widget_tasks
