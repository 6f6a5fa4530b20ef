/*
 * Keeps the state of the strip's picture, encodes frames as bytes and starts the strip driver.
 * platform_led_task opens and configures the device, then hands received commands to a
 * StripWorker. On the worker's thread StripState applies a command, tells when the next picture is
 * due and renders it, and write_led_frame sends it. StripState has no lock and gets the time as an
 * argument, so it has to stay on one thread.
 */
#include "dalk/led/strip.hpp"

#include "strip_worker.hpp"

#include "dalk/shared/log.hpp"

#include <array>
#include <optional>

namespace dalk::led {

namespace {

constexpr std::string_view kStripTarget = "dalk_openwrt::led_driver::platform_led_driver";

std::array<std::uint8_t, 3> colour_bytes(Rgb c, PixelOrder order) {
  switch (order) {
    case PixelOrder::RGB: return {c.r, c.g, c.b};
    case PixelOrder::RBG: return {c.r, c.b, c.g};
    case PixelOrder::GRB: return {c.g, c.r, c.b};
    case PixelOrder::GBR: return {c.g, c.b, c.r};
    case PixelOrder::BRG: return {c.b, c.r, c.g};
    case PixelOrder::BGR: return {c.b, c.g, c.r};
  }
  // Reached only by a value outside the enumerators, which is treated as BGR.
  return {c.b, c.g, c.r};
}

}  // namespace

Status write_led_frame(SpiDevice& device, const Frame& frame, PixelOrder order, std::uint32_t end_frame_len) {
  constexpr std::array<std::uint8_t, 4> kZeros{};
  if (auto r = device.write(kZeros); !r) return r;
  for (const Pixel& pixel : frame) {
    const auto colours = colour_bytes(pixel.color, order);
    // The top three bits are set in each LED's first byte and the low five carry the brightness:
    // 31 gives 0xFF, 10 gives 0xEA. The mask keeps a larger value out of the top bits.
    const std::array<std::uint8_t, 4> led{static_cast<std::uint8_t>(0xE0 | (pixel.brightness & 0x1F)), colours[0],
                                          colours[1], colours[2]};
    if (auto r = device.write(led); !r) return r;
  }
  if (auto r = device.write(kZeros); !r) return r;
  if (end_frame_len > 0) {
    const std::vector<std::uint8_t> end(end_frame_len, 0);
    if (auto r = device.write(end); !r) return r;
  }
  return {};
}

StripState::StripState(Clock::time_point start) : temporary_start_(start), origin_(start) {}

void StripState::apply(const LedCommand& command, Clock::time_point now) {
  switch (command.kind) {
    case LedCommand::Kind::Disable: enabled_ = false; return;
    case LedCommand::Kind::Enable: enabled_ = true; return;
    case LedCommand::Kind::SetBrightness: brightness_ = brightness_level(command.brightness); return;
    case LedCommand::Kind::SetEffect: break;
  }
  cycle_us_ = cycle_micros(command.cycle);
  // The phase counts from here, so a new effect starts at the beginning of its cycle. The other
  // kinds returned above and leave a running animation undisturbed.
  origin_ = now;
  if (command.duration.temporary) {
    temporary_ = command.effect;
    temporary_length_ = std::chrono::duration_cast<Clock::duration>(*command.duration.temporary);
    temporary_start_ = now;
  } else {
    // temporary_ is left alone: a running flash stays visible and this effect appears once it is
    // over.
    persistent_ = command.effect;
  }
}

bool StripState::temporary_active(Clock::time_point now) const {
  // The end is exclusive: a 2 s effect is over exactly 2 s after its start, so a frame drawn at
  // the time next_change gives already shows the persistent effect.
  return temporary_.kind != EffectKind::None && now - temporary_start_ < temporary_length_;
}

Frame StripState::frame(Clock::time_point now) {
  // Returns before the temporary effect is looked at; its time runs on while the strip is dark.
  if (!enabled_) return dark_frame();
  const float phase =
      animation_phase(std::chrono::duration_cast<std::chrono::microseconds>(now - origin_), cycle_us_);
  const LedEffect* effect = &persistent_;
  if (temporary_active(now)) {
    effect = &temporary_;
  } else {
    temporary_ = LedEffect{};
  }
  return render_effect(*effect, phase, brightness_);
}

std::optional<Clock::time_point> StripState::next_change(Clock::time_point now) const {
  // While dark the temporary effect's end is not looked at.
  if (!enabled_) return std::nullopt;
  const bool temporary = temporary_active(now);
  const LedEffect& shown = temporary ? temporary_ : persistent_;
  // With a cycle of 0 nothing moves, whatever the effect.
  const bool moves = cycle_us_ > 0 && shown.kind != EffectKind::None && shown.kind != EffectKind::Solid;
  // Comes before the temporary effect's end because frame() notices that end itself on one of the
  // regular redraws.
  if (moves) return now + period();
  if (temporary) return temporary_start_ + temporary_length_;
  // A still picture has no next change; the worker then sleeps until a command or the stop wakes
  // it.
  return std::nullopt;
}

boost::asio::awaitable<void> platform_led_task(LedCommandReceiver commands, std::string path, SpiOpener opener) {
  // Capturing by reference works because the coroutine waits for the call, so its frame keeps
  // opener and path alive meanwhile.
  auto open = [&opener, &path]() -> Result<std::unique_ptr<SpiDevice>> {
    auto device = opener(path);
    if (!device) return fail("SPI device open failed " + device.error().chain());
    if (auto configured = (*device)->configure(); !configured) {
      return fail("SPI device configuration failed " + configured.error().chain());
    }
    return device;
  };
  auto device = co_await run_blocking(open);
  path.clear();
  if (!device) {
    log::error(kStripTarget, device.error().display());
    co_return;
  }
  // Lives until the command channel ends; its destructor then tells the thread to stop.
  StripWorker strip(std::move(*device));
  while (auto command = co_await commands.recv()) strip.push(std::move(*command));
}

LedCommandSender start_platform_led_driver(const Executor& ex, std::string path, SpiOpener opener) {
  auto [tx, rx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
  spawn(ex, "platform led driver", platform_led_task(std::move(rx), std::move(path), std::move(opener)));
  return tx;
}

}  // namespace dalk::led
