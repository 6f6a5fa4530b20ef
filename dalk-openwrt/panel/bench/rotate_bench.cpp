// Rotating and converting one full 1280 x 480 frame into the 480 x 1280
// panel buffer, for both pixel formats.
#include "dalk/openwrt/panel/pixel_rotation.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace dalk::openwrt::panel;

void rotate_full_frame(benchmark::State& state, PixelFormat format) {
  constexpr int kW = 1280, kH = 480;
  std::vector<std::uint32_t> frame(kW * kH);
  // The product may wrap; the cast keeps its low 32 bits and the OR forces the top byte to 0xFF,
  // so pixels vary but stay opaque.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u);
  // A target line holds 480 pixels: 960 bytes in RGB565, 1920 in XRGB8888.
  const int pitch = kH * static_cast<int>(bytes_per_pixel(format));
  std::vector<std::byte> buffer(static_cast<std::size_t>(pitch) * kW);
  const SourceFrame source{frame.data(), kW, kH, kW};
  const TargetBuffer target{buffer.data(), kH, kW, pitch, format};
  for (auto _ : state) {
    rotate_into(source, {0, 0, kW, kH}, 3, target);
    // Together these make the compiler treat the buffer as used, so the writes are not optimised
    // away.
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(rotate_full_frame, rgb565, PixelFormat::Rgb565)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(rotate_full_frame, xrgb8888, PixelFormat::Xrgb8888)->Unit(benchmark::kMicrosecond);

}  // namespace
