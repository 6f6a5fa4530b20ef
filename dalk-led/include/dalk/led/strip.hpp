#pragma once
// The strip driver: keeps the current effect and writes a whole frame to
// the SPI device on every tick of a timer that follows the effect's cycle.

#include "dalk/led/effects.hpp"
#include "dalk/led/engine.hpp"
#include "dalk/shared/error.hpp"
#include "dalk/shared/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace dalk::led {

// The spidev node of the strip on the device.
inline constexpr std::string_view kSpiDevice = "/dev/spidev0.0";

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

 private:
  bool enabled_ = true;
  std::uint8_t brightness_ = kMaxBrightness;
  LedEffect persistent_;
  LedEffect temporary_;
  Clock::time_point temporary_start_;
  Clock::duration temporary_length_{0};
  std::uint64_t cycle_us_ = 0;
  Clock::time_point origin_;
};

// Opens and configures the device, then writes a frame per timer tick and
// applies at most one command per tick, for the life of the process. When
// the device cannot be opened or configured it logs the error and ends,
// dropping `commands` so that the engine's sends fail.
boost::asio::awaitable<void> platform_led_task(LedCommandReceiver commands, std::string path, SpiOpener opener);

// Starts the strip driver on `path` and returns the sender of its command
// channel (16). Never fails: the device is opened by the task.
LedCommandSender start_platform_led_driver(const Executor& ex, std::string path, SpiOpener opener = open_spidev);

}  // namespace dalk::led
