#pragma once
// The strip driver: keeps the current effect and writes a whole frame to
// the SPI device on every tick of a timer that follows the effect's cycle.
// A still picture (a solid colour, dark, an effect without a cycle) is
// written once; the driver then sleeps until the next command or the end of
// a temporary effect. The device is written by a thread of its own, never
// by the async workers.

#include "dalk/led/effects.hpp"
#include "dalk/led/engine.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace dalk::led {

// An open SPI device.
class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  // Word size 8 bits, clock 4 MHz, mode 0, in this order; the first
  // failure is returned.
  virtual Status configure() = 0;
  // One write of the whole piece: retried when interrupted, continued when
  // partial; a write that writes nothing is an error.
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
};

// Opens the device for reading and writing; errors read "No such file or
// directory (os error 2)".
using SpiOpener = std::function<Result<std::unique_ptr<SpiDevice>>(const std::string& path)>;
Result<std::unique_ptr<SpiDevice>> open_spidev(const std::string& path);

// Order of the three colour bytes after the brightness byte.
enum class PixelOrder : std::uint8_t { RGB, RBG, GRB, GBR, BRG, BGR };

// One frame: the 4-byte start frame, 4 bytes per LED (0xE0 | brightness,
// then the colours in `order`), 4 zero bytes, then `end_frame_len` zero
// bytes; each piece is one write. Stops at the first failed write.
Status write_led_frame(SpiDevice& device, const Frame& frame, PixelOrder order = PixelOrder::BGR,
                       std::uint32_t end_frame_len = 1);

// The driver's state, driven by commands and the clock.
class StripState {
 public:
  explicit StripState(Clock::time_point start);

  void apply(const LedCommand& command, Clock::time_point now);
  // The frame to show at `now`; ends a temporary effect whose time is up.
  Frame frame(Clock::time_point now);
  // The frame timer's period for the current cycle.
  std::chrono::microseconds period() const { return frame_period(cycle_us_); }
  // When the picture shown at `now` changes by itself: the next animation
  // frame, or the end of a still temporary effect. None for a still picture
  // that only a command changes.
  std::optional<Clock::time_point> next_change(Clock::time_point now) const;

 private:
  bool enabled_ = true;
  std::uint8_t brightness_ = kMaxBrightness;
  LedEffect persistent_;
  LedEffect temporary_;
  Clock::time_point temporary_start_;
  Clock::duration temporary_length_{0};
  std::uint64_t cycle_us_ = 0;
  Clock::time_point origin_;

  bool temporary_active(Clock::time_point now) const;
};

// Opens and configures the device (on the blocking pool), then hands the
// commands to the strip's own thread, which applies one per frame and
// writes a frame per timer tick while the picture moves. When the device
// cannot be opened or configured it logs the error and ends, dropping
// `commands` so that the engine's sends fail. When every command sender is
// gone the strip keeps the last picture.
boost::asio::awaitable<void> platform_led_task(LedCommandReceiver commands, std::string path, SpiOpener opener);

// Starts the strip driver on `path` and returns the sender of its command
// channel (16). Never fails: the device is opened by the task.
LedCommandSender start_platform_led_driver(const Executor& ex, std::string path, SpiOpener opener = open_spidev);

}  // namespace dalk::led
