// Pictures whose decoding costs far more than their size warrants: the
// decode gives up once it has spent its budget, and it runs apart from the
// runtime's workers.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <atomic>

#include "dalk/shared/runtime.hpp"
#include "dalk/widget_tasks/remote_fetch.hpp"

namespace dalk::widget_tasks {
namespace {

using namespace std::chrono_literals;

constexpr PictureSize kLargeSlot{638, 480};

void put_marker_segment(std::string& out, unsigned char marker, const std::string& body) {
  const std::size_t length = body.size() + 2;
  out += '\xFF';
  out += static_cast<char>(marker);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length & 0xFF);
  out += body;
}

// A progressive colour JPEG of `size` whose DC scan comes `scans` times.
// Each scan is a few bytes with no data, yet costs the decoder a pass over
// every block of the picture: a real picture has about ten.
std::string many_scan_jpeg(PictureSize size, int scans) {
  std::string out("\xFF\xD8", 2);
  put_marker_segment(out, 0xDB, std::string(1, '\0') + std::string(64, '\1'));  // quantisation: all ones
  const std::string frame{8,
                          static_cast<char>(size.height >> 8), static_cast<char>(size.height & 0xFF),
                          static_cast<char>(size.width >> 8),  static_cast<char>(size.width & 0xFF),
                          3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
  put_marker_segment(out, 0xC2, frame);
  // One DC code, "0", for a difference of zero: what missing data reads as.
  put_marker_segment(out, 0xC4, std::string("\x00\x01", 2) + std::string(15, '\0') + std::string(1, '\0'));
  const std::string dc_scan("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10);
  for (int i = 0; i < scans; ++i) put_marker_segment(out, 0xDA, dc_scan);
  out += "\xFF\xD9";
  return out;
}

// Packs LZW codes least significant bit first, as GIF stores them.
class CodeWriter {
 public:
  void put(unsigned code, unsigned width) {
    bits_ |= static_cast<std::uint64_t>(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      bytes_.push_back(static_cast<char>(bits_ & 0xFF));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  std::string finish() {
    if (count_ > 0) bytes_.push_back(static_cast<char>(bits_ & 0xFF));
    return bytes_;
  }

 private:
  std::string bytes_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
};

// A GIF whose screen is `screen` and whose first frame is 65535 x 65535
// pixels of one colour: `rounds` times, LZW codes that each stand for one
// pixel more than the one before, so every few bytes hold thousands of
// pixels for the decoder to walk.
std::string huge_frame_gif(PictureSize screen, int rounds) {
  std::string out("GIF89a");
  const auto put16 = [&out](unsigned v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
  };
  put16(screen.width);
  put16(screen.height);
  out += std::string("\x81\x00\x00", 3);                     // four global colours
  out += std::string("\x20\x60\xA0\xFF\xFF\xFF\x00\x00\x00\x10\x10\x10", 12);
  out += ',';
  put16(0);
  put16(0);
  put16(0xFFFF);
  put16(0xFFFF);
  out += '\0';
  out += '\x02';  // LZW minimum code size
  constexpr unsigned kClear = 4, kFirstFree = 6, kMostCodes = 4096;
  CodeWriter codes;
  unsigned width = 3;
  for (int round = 0; round < rounds; ++round) {
    codes.put(kClear, width);
    width = 3;
    codes.put(0, width);
    for (unsigned next = kFirstFree; next < kMostCodes;) {
      codes.put(next, width);  // the last string and one pixel more
      ++next;
      if (next == (1U << width) && width < 12) ++width;
    }
  }
  const std::string data = codes.finish();
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    out += static_cast<char>(block.size());
    out += block;
  }
  out += '\0';
  out += ';';
  return out;
}

std::string png_of(PictureSize size) {
  QImage image(static_cast<int>(size.width), static_cast<int>(size.height), QImage::Format_RGB32);
  image.fill(QColor(40, 90, 160));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes.toStdString();
}

// A budget far below what the costly pictures take (seconds of CPU without
// one), far above what a real picture of the slot takes.
DecodeBudget tight_budget() {
  DecodeBudget budget;
  budget.cpu = 30ms;
  budget.wall = 30s;
  return budget;
}

TEST(DecodeBudget, ACostlyDecodeIsGivenUpOnceItsBudgetIsSpent) {
  struct Case {
    std::string name;
    std::string body;
    SizeCheck check;
  };
  const std::vector<Case> cases = {
      {"jpeg of many scans", many_scan_jpeg(kLargeSlot, 40'000), SizeCheck::Exact},
      {"gif frame larger than its screen", huge_frame_gif(kLargeSlot, 60), SizeCheck::FitSlot},
  };
  for (const auto& c : cases) {
    auto result = decode_picture(c.body, kLargeSlot, c.check, nullptr, tight_budget());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), "Failed to decode image") << c.name << ": " << result.error().chain();
  }
  // A real picture of the slot decodes well within it.
  auto real = decode_picture(png_of(kLargeSlot), kLargeSlot, SizeCheck::Exact, nullptr, tight_budget());
  EXPECT_TRUE(real) << real.error().chain();

  // A decode told to stop gives up, however cheap its picture.
  std::atomic<bool> stop{true};
  DecodeBudget stopped = tight_budget();
  stopped.stop = &stop;
  auto given_up = decode_picture(png_of(kLargeSlot), kLargeSlot, SizeCheck::Exact, nullptr, stopped);
  ASSERT_FALSE(given_up);
  EXPECT_EQ(given_up.error().display(), "Failed to decode image");
}

// A runtime of one worker goes on serving its other tasks while a costly
// picture decodes, and a task cancelled meanwhile ends without waiting for
// the decode's budget to run out.
TEST(DecodeBudget, PicturesDecodeApartFromTheWorkersAndACancelledTaskGivesItsDecodeUp) {
  Runtime rt(1);
  struct Progress {
    std::atomic<bool> decoded{false};
  };
  auto progress = std::make_shared<Progress>();
  auto decode = [](std::shared_ptr<Progress> progress) -> boost::asio::awaitable<void> {
    // Far over any budget: it ends only when given up.
    auto result = co_await decode_picture_apart(many_scan_jpeg(kLargeSlot, 2'000'000), kLargeSlot,
                                                SizeCheck::Exact);
    progress->decoded = true;
  };
  auto handle = spawn(rt.executor(), "costly decode", decode(progress));
  auto meanwhile = [](std::shared_ptr<Progress> progress, JoinHandle<void> handle) -> boost::asio::awaitable<bool> {
    co_await sleep_for(20ms);
    const bool served_while_decoding = !progress->decoded;
    handle.abort();
    try {
      co_await handle.join();
    } catch (const TaskAborted&) {
    }
    co_return served_while_decoding;
  };
  EXPECT_TRUE(rt.block_on(meanwhile(progress, std::move(handle)), 60s));
}

}  // namespace
}  // namespace dalk::widget_tasks
