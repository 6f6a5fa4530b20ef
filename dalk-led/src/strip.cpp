#include "dalk/led/strip.hpp"

#include "dalk/shared/log.hpp"

#include <array>
#include <optional>

namespace dalk::led {

namespace {

constexpr std::string_view kTarget = "dalk_openwrt::led_driver::platform_led_driver";

std::array<std::uint8_t, 3> colour_bytes(Rgb c, PixelOrder order) {
  switch (order) {
    case PixelOrder::RGB: return {c.r, c.g, c.b};
    case PixelOrder::RBG: return {c.r, c.b, c.g};
    case PixelOrder::GRB: return {c.g, c.r, c.b};
    case PixelOrder::GBR: return {c.g, c.b, c.r};
    case PixelOrder::BRG: return {c.b, c.r, c.g};
    case PixelOrder::BGR: return {c.b, c.g, c.r};
  }
  return {c.b, c.g, c.r};
}

}  // namespace

Status write_led_frame(SpiDevice& device, const Frame& frame, PixelOrder order, std::uint32_t end_frame_len) {
  constexpr std::array<std::uint8_t, 4> kZeros{};
  if (auto r = device.write(kZeros); !r) return r;
  for (const Pixel& pixel : frame) {
    const auto colours = colour_bytes(pixel.color, order);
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
  origin_ = now;
  if (command.duration.temporary) {
    temporary_ = command.effect;
    temporary_length_ = std::chrono::duration_cast<Clock::duration>(*command.duration.temporary);
    temporary_start_ = now;
  } else {
    persistent_ = command.effect;
  }
}

Frame StripState::frame(Clock::time_point now) {
  if (!enabled_) return dark_frame();
  const float phase =
      animation_phase(std::chrono::duration_cast<std::chrono::microseconds>(now - origin_), cycle_us_);
  const LedEffect* effect = &persistent_;
  if (temporary_.kind != EffectKind::None) {
    if (now - temporary_start_ < temporary_length_) {
      effect = &temporary_;
    } else {
      temporary_ = LedEffect{};
    }
  }
  return render_effect(*effect, phase, brightness_);
}

boost::asio::awaitable<void> platform_led_task(LedCommandReceiver commands, std::string path, SpiOpener opener) {
  auto device = opener(path);
  path.clear();
  if (!device) {
    log::error(kTarget, "SPI device open failed " + device.error().chain());
    co_return;
  }
  if (auto configured = (*device)->configure(); !configured) {
    log::error(kTarget, "SPI device configuration failed " + configured.error().chain());
    co_return;
  }

  StripState state(Clock::now());
  auto ticker = std::make_unique<Ticker>(state.period(), MissedTick::Burst);
  for (;;) {
    if (auto command = commands.try_recv()) {
      const auto now = Clock::now();
      state.apply(*command, now);
      if (command->kind == LedCommand::Kind::SetEffect) {
        // A fresh timer for the new cycle; its first tick comes at once.
        ticker = std::make_unique<Ticker>(now, state.period(), MissedTick::Burst);
        log::debug(kTarget, "Set effect to " + to_string(command->effect) + " with " +
                                to_string(command->duration) + " persistence for " + duration_text(command->cycle));
      }
    }
    // A failed write drops the rest of this frame; the next tick writes a
    // whole one again.
    (void)write_led_frame(**device, state.frame(Clock::now()));
    co_await ticker->tick();
  }
}

LedCommandSender start_platform_led_driver(const Executor& ex, std::string path, SpiOpener opener) {
  auto [tx, rx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
  spawn(ex, "platform led driver", platform_led_task(std::move(rx), std::move(path), std::move(opener)));
  return tx;
}

}  // namespace dalk::led
