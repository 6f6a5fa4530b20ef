// A decode gives up once it has spent its budget, and decodes run apart
// from the runtime's workers.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <atomic>
#include <cstring>
#include <random>

#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/remote_fetch.hpp"

namespace dalk::widget_tasks {
namespace {

using namespace std::chrono_literals;

constexpr PictureSize kLargeSlot{638, 480};
// Twice the slot each way: the largest picture a remote widget's slot takes.
constexpr PictureSize kLargestForSlot{2 * 638, 2 * 480};

// Noise, so that no encoder makes its decoding cheap.
QImage noise(PictureSize size) {
  QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGB32);
  std::mt19937 random(7);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) line[x] = 0xFF000000U | (random() & 0xFFFFFFU);
  }
  return image;
}

std::string encoded(const QImage& image, const char* format, bool progressive = false) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setQuality(100);
  writer.setProgressiveScanWrite(progressive);
  EXPECT_TRUE(writer.write(image)) << format;
  return bytes.toStdString();
}

// Far below what these pictures take to decode (tens of milliseconds here).
DecodeBudget tiny_budget() {
  DecodeBudget budget;
  budget.cpu = 1ms;
  budget.wall = 30s;
  return budget;
}

// The costly pictures that get this far are refused by what their structure
// shows; the budget is what stops any other. Shown here with pictures that
// pass every check and a budget far too small for them.
TEST(DecodeBudget, ADecodeIsGivenUpOnceItsBudgetIsSpentAndWhenItsTaskIsGone) {
  const QImage picture = noise(kLargestForSlot);
  struct Case {
    std::string name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"png", encoded(picture, "PNG")},
      {"progressive jpeg", encoded(picture, "JPEG", true)},
  };
  for (const auto& c : cases) {
    auto spent = decode_picture(c.body, kLargeSlot, SizeCheck::FitSlot, nullptr, tiny_budget());
    ASSERT_FALSE(spent) << c.name;
    EXPECT_EQ(spent.error().display(), "Failed to decode image") << c.name << ": " << spent.error().chain();
    // The slot's own budget leaves such a picture plenty.
    auto decoded = decode_picture(c.body, kLargeSlot, SizeCheck::FitSlot);
    EXPECT_TRUE(decoded) << c.name << ": " << decoded.error().chain();
  }

  // Read through the budget's device, a picture of megabytes comes out whole.
  const QImage slot_noise = noise(kLargeSlot);
  auto whole = decode_picture(encoded(slot_noise, "PNG"), kLargeSlot, SizeCheck::Exact);
  ASSERT_TRUE(whole) << whole.error().chain();
  const QImage expected = slot_noise.convertToFormat(QImage::Format_RGB888);
  bool same = whole->pixels->size() == static_cast<std::size_t>(expected.width()) * expected.height() * 3;
  for (int y = 0; same && y < expected.height(); ++y) {
    same = std::memcmp(whole->pixels->data() + static_cast<std::size_t>(y) * expected.width() * 3,
                       expected.constScanLine(y), static_cast<std::size_t>(expected.width()) * 3) == 0;
  }
  EXPECT_TRUE(same);

  // A decode told to stop gives up, however cheap its picture.
  std::atomic<bool> stop{true};
  DecodeBudget stopped = decode_budget(kLargeSlot, SizeCheck::Exact);
  stopped.stop = &stop;
  auto given_up = decode_picture(encoded(noise(kLargeSlot), "PNG"), kLargeSlot, SizeCheck::Exact, nullptr, stopped);
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().display(), "Failed to decode image");
}

// Off a runtime of one worker, on the picture decoders: the picture and its
// size come back as decode_picture gives them.
TEST(DecodeBudget, PicturesDecodeApartGiveWhatDecodePictureGives) {
  Runtime rt(1);
  auto decode = [](std::string body) -> boost::asio::awaitable<std::pair<Result<display::RemotePicture>, PictureSize>> {
    PictureSize actual;
    auto picture = co_await decode_picture_apart(PictureBody::copy_of(body), kLargeSlot, SizeCheck::FitSlot, &actual);
    co_return std::make_pair(std::move(picture), actual);
  };
  auto [picture, actual] = rt.block_on(decode(encoded(noise(kLargestForSlot), "PNG")), 60s);
  ASSERT_TRUE(picture) << picture.error().chain();
  EXPECT_EQ(picture->width, kLargeSlot.width);
  EXPECT_EQ(picture->height, kLargeSlot.height);
  EXPECT_EQ(actual.width, kLargestForSlot.width);
}

}  // namespace
}  // namespace dalk::widget_tasks
