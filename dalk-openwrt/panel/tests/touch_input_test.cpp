// The touch input's life with a device that goes and comes back. This
// machine has no uinput, so the device is a FIFO at the device's path
// carrying raw input events: its writer closing is the device going away
// (its descriptor then stays readable for ever, as an unplugged evdev node
// does), the path made again is the device plugged back.
#include "dalk/openwrt/panel/touch_input.hpp"
#include "dalk/testing/time_scale.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <linux/input.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalk::openwrt::panel {
namespace {

using Kind = PointerEvent::Kind;

class FifoTouch final : public TouchSource {
 public:
  FifoTouch(int fd, int& reads) : fd_(fd), reads_(reads) {}
  ~FifoTouch() override { ::close(fd_); }
  int fd() const override { return fd_; }
  ReadResult read_into(TouchDecoder& decoder, std::vector<PointerEvent>& out) override {
    ++reads_;
    for (;;) {
      input_event ev{};
      const ssize_t n = ::read(fd_, &ev, sizeof ev);
      if (n == static_cast<ssize_t>(sizeof ev)) {
        decoder.feed(ev.type, ev.code, ev.value, out);
      } else if (n < 0 && errno == EAGAIN) {
        return ReadResult::Drained;
      } else {
        return ReadResult::Gone;
      }
    }
  }

 private:
  int fd_;
  int& reads_;
};

class TouchInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "touch_input_test";
      static char* argv[] = {name, nullptr};
      static QCoreApplication app(argc, argv);
    }
  }
  void SetUp() override {
    char dir[] = "/tmp/touch-input-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    path_ = dir_ / "event0";
  }
  void TearDown() override {
    if (writer_ >= 0) ::close(writer_);
    std::filesystem::remove_all(dir_);
  }

  // The device node appears; the test holds its writing end.
  void plug() {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    writer_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
  }
  void unplug() {
    ::close(writer_);
    writer_ = -1;
    std::filesystem::remove(path_);
  }
  void report(int x, int y, int touch) {
    const input_event events[] = {{{}, EV_ABS, ABS_X, x}, {{}, EV_ABS, ABS_Y, y}, {{}, EV_KEY, BTN_TOUCH, touch},
                                  {{}, EV_SYN, SYN_REPORT, 0}};
    ASSERT_EQ(::write(writer_, events, sizeof events), static_cast<ssize_t>(sizeof events));
  }

  std::unique_ptr<TouchInput> open_input() {
    TouchInput::Options options;
    options.retry_interval = std::chrono::milliseconds(30);
    options.opener = [this](const std::filesystem::path& path) -> Result<std::unique_ptr<TouchSource>> {
      ++opens;
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return tl::unexpected(os_error(errno));
      return std::make_unique<FifoTouch>(fd, reads);
    };
    auto input = TouchInput::open(path_, [this](const PointerEvent& e) { events.push_back(e); }, options);
    EXPECT_TRUE(input) << (input ? "" : input.error().chain());
    return input ? std::move(*input) : nullptr;
  }

  // Runs the event loop until `done` holds; false when it never does.
  static bool run_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5) * dalk::testing::time_scale();
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
    }
    return true;
  }

  std::filesystem::path dir_;
  std::filesystem::path path_;
  int writer_ = -1;
  int opens = 0;
  int reads = 0;
  std::vector<PointerEvent> events;
};

TEST_F(TouchInputTest, ADeviceThatGoesMidDragIsLookedForOnATimerAndReadAgainWhenBack) {
  plug();
  auto input = open_input();
  ASSERT_NE(input, nullptr);
  report(100, 200, 1);
  ASSERT_TRUE(run_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (std::vector<PointerEvent>{{Kind::Moved, 100, 200}, {Kind::Pressed, 100, 200}}));

  // Gone with the finger down: the press is released where it was.
  unplug();
  ASSERT_TRUE(run_until([&] { return !input->connected(); }));
  EXPECT_EQ(events.back(), (PointerEvent{Kind::Released, 100, 200}));
  events.clear();

  // Absent, it is only looked for on the timer: no read of the dead device.
  const int reads_when_gone = reads;
  const int opens_when_gone = opens;
  ASSERT_TRUE(run_until([&] { return opens >= opens_when_gone + 3; }));
  EXPECT_EQ(reads, reads_when_gone);
  EXPECT_FALSE(input->connected());

  // Back: a fresh tap comes through whole.
  plug();
  ASSERT_TRUE(run_until([&] { return input->connected(); }));
  report(300, 100, 1);
  report(300, 100, 0);
  ASSERT_TRUE(run_until([&] { return events.size() == 4; }));
  EXPECT_EQ(events, (std::vector<PointerEvent>{{Kind::Moved, 300, 100},
                                               {Kind::Pressed, 300, 100},
                                               {Kind::Moved, 300, 100},
                                               {Kind::Released, 300, 100}}));
}

TEST_F(TouchInputTest, ADeviceMissingAtTheStartIsAnError) {
  auto input = TouchInput::open(path_, [](const PointerEvent&) {});
  ASSERT_FALSE(input);
  EXPECT_NE(input.error().chain().find("No such file"), std::string::npos) << input.error().chain();
}

}  // namespace
}  // namespace dalk::openwrt::panel
