/*
 * Checks the LED strip at three levels: the bytes written for one frame, the state that picks the
 * picture for a given time, and the task that turns commands into frames on an SPI device. The
 * first two need no runtime; the state tests pass made-up time points in, so seconds of effect
 * time cost no waiting. The task tests send commands through a channel and poll a shared log of
 * writes until the expected frame appears. A frame is thirteen writes there: a start block, ten
 * LEDs and two closing blocks.
 */
#include "dalk/led/strip.hpp"

#include "dalk/test_support/async.hpp"
#include "dalk/test_support/log_capture.hpp"
#include "recording_spi.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace dalk::led {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::Bytes;
using testing::RecordingSpi;

// An LED's four bytes in the default wire order. The colours run opposite to Rgb: Rgb{1, 2, 3} at
// brightness 31 is led(0xFF, 3, 2, 1).
Bytes led(std::uint8_t b0, std::uint8_t blue, std::uint8_t green, std::uint8_t red) { return {b0, blue, green, red}; }

TEST(StripFrame, ThirteenWritesInBlueGreenRedOrder) {
  auto log = std::make_shared<RecordingSpi::Log>();
  RecordingSpi spi(log);
  Frame frame = dark_frame();
  // Pixel 0 lands in write 1 and pixel 9 in write 10, because write 0 is the start block.
  frame[0] = Pixel{31, Rgb{1, 2, 3}};
  frame[9] = Pixel{15, Rgb{255, 0, 128}};
  ASSERT_TRUE(write_led_frame(spi, frame));
  ASSERT_EQ(log->writes.size(), 13u);
  EXPECT_EQ(log->writes[0], Bytes(4, 0));
  EXPECT_EQ(log->writes[1], led(0xFF, 3, 2, 1));
  EXPECT_EQ(log->writes[2], led(0xE0, 0, 0, 0));
  // The first byte is 0xE0 with the brightness in its low five bits: 15 gives 0xEF, 31 gives 0xFF
  // and 0 gives 0xE0.
  EXPECT_EQ(log->writes[10], led(0xEF, 128, 0, 255));
  EXPECT_EQ(log->writes[11], Bytes(4, 0));
  EXPECT_EQ(log->writes[12], Bytes(1, 0));

  // Solid green at full brightness; other pixel orders place the bytes.
  log->writes.clear();
  Frame green;
  green.fill(Pixel{31, Rgb{0, 255, 0}});
  ASSERT_TRUE(write_led_frame(spi, green));
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(log->writes[i], led(0xFF, 0, 255, 0));
  log->writes.clear();
  ASSERT_TRUE(write_led_frame(spi, frame, PixelOrder::GRB, 2));
  // In GRB order Rgb{1, 2, 3} goes out as 2, 1, 3, so the parameter names of led() do not fit
  // here. The last argument of the call above sets the length of the closing write: two zero bytes
  // instead of the default one.
  EXPECT_EQ(log->writes[1], led(0xFF, 2, 1, 3));
  EXPECT_EQ(log->writes[12], Bytes(2, 0));
}

TEST(StripFrame, FailedWriteSkipsTheRestOfTheFrame) {
  auto log = std::make_shared<RecordingSpi::Log>();
  // The recorder compares this with the number of writes stored so far, so the start block and
  // LEDs 0 and 1 succeed and LED 2 fails.
  log->fail_at = 3;
  RecordingSpi spi(log);
  EXPECT_FALSE(write_led_frame(spi, dark_frame()));
  // The failed write is not stored and the recorder fails just once, so any further write would
  // push the count above 3.
  EXPECT_EQ(log->writes.size(), 3u);
}

TEST(StripState, TemporaryEffectThenPersistentWithItsCycle) {
  const auto t0 = Clock::time_point{} + 100s;
  StripState state(t0);
  EXPECT_EQ(state.frame(t0), dark_frame());
  const LedEffect green{EffectKind::Solid, Rgb{0, 255, 0}};
  const LedEffect blue{EffectKind::Breathe, Rgb{0, 0, 255}};
  state.apply(LedCommand::set_effect(green, LedEffectDuration::temporary_for(2s), 0ns), t0);
  // Arrives while green is still showing: it must wait its turn without cutting green short.
  state.apply(LedCommand::set_effect(blue, LedEffectDuration::persistent(), 4s), t0 + 1ms);
  // The 4 s cycle divided into 2000 frames.
  EXPECT_EQ(state.period(), 2ms);
  EXPECT_EQ(state.frame(t0 + 1999ms), render_effect(green, 0.0f, 31));
  // Phase measured from the persistent command: a quarter cycle later.
  EXPECT_EQ(state.frame(t0 + 1ms + 5s), render_effect(blue, 0.25f, 31));
}

TEST(StripState, DisableDarkensAndKeepsEffects) {
  const auto t0 = Clock::time_point{} + 100s;
  StripState state(t0);
  const LedEffect red{EffectKind::Solid, Rgb{255, 0, 0}};
  const LedEffect white{EffectKind::Solid, Rgb{255, 255, 255}};
  state.apply(LedCommand::set_effect(white, LedEffectDuration::persistent(), 0ns), t0);
  state.apply(LedCommand::disable(), t0);
  // A temporary effect sent to a disabled strip still starts its 2 s at once, so it is over before
  // the strip is enabled at t0 + 3s.
  state.apply(LedCommand::set_effect(red, LedEffectDuration::temporary_for(2s), 0ns), t0);
  EXPECT_EQ(state.frame(t0 + 1s), dark_frame());
  state.apply(LedCommand::set_brightness(0.5f), t0);
  state.apply(LedCommand::enable(), t0 + 3s);
  // The temporary effect's time ran out while the strip was dark.
  EXPECT_EQ(state.frame(t0 + 3s), render_effect(white, 0.0f, 15));
}

TEST(StripState, OnlyMovingPicturesAndTemporaryEndsWakeTheStrip) {
  const auto t0 = Clock::time_point{} + 100s;
  StripState state(t0);
  EXPECT_EQ(state.next_change(t0), std::nullopt);  // dark
  // Solid (whatever its cycle) and an effect without a cycle stand still.
  state.apply(LedCommand::set_effect(LedEffect{EffectKind::Solid, Rgb{255, 255, 255}}, LedEffectDuration::persistent(),
                                     1s),
              t0);
  EXPECT_EQ(state.next_change(t0), std::nullopt);
  state.apply(LedCommand::set_effect(LedEffect{EffectKind::Breathe, Rgb{1, 2, 3}}, LedEffectDuration::persistent(), 0ns),
              t0);
  EXPECT_EQ(state.next_change(t0), std::nullopt);
  // A still temporary flash wakes the strip once, at its end.
  state.apply(LedCommand::set_effect(LedEffect{EffectKind::Solid, Rgb{0, 255, 0}},
                                     LedEffectDuration::temporary_for(2s), 0ns),
              t0);
  // The end itself no longer belongs to the flash: at t0 + 1s the wake-up is due at t0 + 2s, and
  // at t0 + 2s nothing is due, since the Breathe beneath has no cycle.
  EXPECT_EQ(state.next_change(t0 + 1s), t0 + 2s);
  EXPECT_EQ(state.next_change(t0 + 2s), std::nullopt);
  // An animation: the next of its 2000 frames per cycle (once the flash is
  // over; until then the flash's end).
  state.apply(LedCommand::set_effect(LedEffect{EffectKind::KnightRider, Rgb{107, 80, 255}},
                                     LedEffectDuration::persistent(), 1s),
              t0);
  EXPECT_EQ(state.next_change(t0), t0 + 2s);
  // One second over 2000 frames is 500us per frame; t0 + 3s falls exactly on a frame, so the
  // answer is the one after it.
  EXPECT_EQ(state.next_change(t0 + 3s), t0 + 3s + 500us);
  state.apply(LedCommand::disable(), t0);
  EXPECT_EQ(state.next_change(t0 + 3s), std::nullopt);
}

class StripTaskTest : public dalk::testing::AsyncTest {
 protected:
  // The process id keeps test processes that run side by side out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("dalk-led-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(StripTaskTest, DarkFramesUntilAnEffectArrives) {
  auto log = std::make_shared<RecordingSpi::Log>();
  // The recorder drops old writes in whole frames (13 * 4 at a time), so the last frame can still
  // be found by dividing by 13.
  log->keep_recent_only = true;
  SpiOpener opener = testing::recording_opener(log);
  auto last_led0 = [log] { return testing::last_frame_led(*log, 0); };
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
    auto task = spawn(ex, "strip", platform_led_task(std::move(rx), "/dev/spidev0.0", opener));
    // Waits up to about a second; last_led0 is empty until a whole frame has been written.
    for (int i = 0; i < 200 && last_led0().empty(); ++i) co_await sleep_for(5ms);
    EXPECT_EQ(last_led0(), led(0xE0, 0, 0, 0));
    const LedCommand solid =
        LedCommand::set_effect(LedEffect{EffectKind::Solid, Rgb{0, 255, 0}}, LedEffectDuration::persistent(), 1s);
    co_await tx.send(solid);
    for (int i = 0; i < 200 && last_led0() != led(0xFF, 0, 255, 0); ++i) co_await sleep_for(5ms);
    EXPECT_EQ(last_led0(), led(0xFF, 0, 255, 0));
    task.abort();
  }());
}

TEST_F(StripTaskTest, StillPictureIsWrittenOnceAndAFlashEndsByItself) {
  // keep_recent_only stays off here: the test addresses frames by their number from the start, and
  // trimming the log would shift those numbers.
  auto log = std::make_shared<RecordingSpi::Log>();
  SpiOpener opener = testing::recording_opener(log);
  auto frames = [log] {
    std::lock_guard lock(log->mu);
    return log->writes.size() / 13;
  };
  auto last_led0 = [log] { return testing::last_frame_led(*log, 0); };
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
    auto task = spawn(ex, "strip", platform_led_task(std::move(rx), "/dev/spidev0.0", opener));
    const LedCommand white = LedCommand::set_effect(LedEffect{EffectKind::Solid, Rgb{255, 255, 255}},
                                                    LedEffectDuration::persistent(), 1s);
    co_await tx.send(white);
    for (int i = 0; i < 200 && last_led0() != led(0xFF, 255, 255, 255); ++i) co_await sleep_for(5ms);
    const auto shown = frames();  // the white one, maybe after the dark start frame
    co_await sleep_for(200ms);
    // Nothing more while the picture stands still.
    EXPECT_EQ(frames(), shown);
    const LedCommand flash = LedCommand::set_effect(LedEffect{EffectKind::Solid, Rgb{0, 255, 0}},
                                                    LedEffectDuration::temporary_for(100ms), 0ns);
    co_await tx.send(flash);
    // The flash, then at its end the white again without a command. Read from
    // the frames written: on a busy machine the short flash may be over before
    // the test looks at the last one.
    for (int i = 0; i < 400 && frames() < shown + 2; ++i) co_await sleep_for(5ms);
    // shown is a count, so it is also the index of the next frame. With dark and white written it
    // is 2, the flash is frame 2 and the returning white is frame 3.
    EXPECT_EQ(testing::frame_led(*log, shown, 0), led(0xFF, 0, 255, 0));
    EXPECT_EQ(testing::frame_led(*log, shown + 1, 0), led(0xFF, 255, 255, 255));
    co_await sleep_for(200ms);
    // The flash and the white after it: two frames in all.
    EXPECT_EQ(frames(), shown + 2);
    task.abort();
  }());
}

TEST_F(StripTaskTest, DeviceThatCannotBeSetUpEndsTheTaskWithoutFrames) {
  // A missing node, and a plain file that refuses the SPI settings.
  (void)dalk::testing::LogCapture::instance("info");
  const auto missing = (dir / "spidev0.0").string();
  const auto plain = (dir / "plain").string();
  // The temporary stream closes at the end of this statement, so the byte is on disk before the
  // file is cut back to zero length.
  std::ofstream(plain).put('\0');
  std::filesystem::resize_file(plain, 0);
  for (const auto& path : {missing, plain}) {
    run([&]() -> awaitable<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto [tx, rx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
      auto task = spawn(ex, "strip", platform_led_task(std::move(rx), path, open_spidev));
      // No command is sent: the task has to end by itself when the setup fails, or this join would
      // not return.
      co_await task.join();
      // The receiver is gone with the task: the engine's sends fail.
      EXPECT_TRUE(tx.is_closed());
    }());
  }
  // Opening must not create the missing node, and the plain file must still be empty, which shows
  // that no frame bytes reached it.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(std::filesystem::file_size(plain), 0u);
  EXPECT_EQ(dalk::testing::LogCapture::instance().occurrences("SPI device open failed No such file or directory (os error 2)"), 1u);
  EXPECT_EQ(dalk::testing::LogCapture::instance().occurrences("SPI device configuration failed Inappropriate ioctl for device (os error 25)"),
            1u);
}

}  // namespace
}  // namespace dalk::led
