// Time to build and rasterise the largest chart pictures: the pool's
// full-size big chart (hashrate, then the worker series over it) and the
// ticker at full size and at its small size.
#include "dalk/display/ui/charts.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

using namespace dalk::display;

std::vector<double> wave(int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(60000 + 900 * std::sin(i * 0.45) + 40 * i);
  return v;
}

void BM_PoolHashrateFull(benchmark::State& state) {
  const auto colors = charts::default_chart_colors();
  std::vector<HashrateSlot> slots;
  for (double v : wave(static_cast<int>(state.range(0)))) slots.push_back({{}, v / 400});
  for (auto _ : state) {
    QImage image = ui::render_pool_hashrate_chart(slots, 1054, 370, true, colors);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PoolHashrateFull)->Arg(48)->Arg(168)->Unit(benchmark::kMillisecond);

void BM_PoolWorkersOverHashrateFull(benchmark::State& state) {
  const auto colors = charts::default_chart_colors();
  std::vector<HashrateSlot> hashrate;
  std::vector<WorkerSlot> workers;
  for (double v : wave(168)) hashrate.push_back({{}, v / 400});
  for (int i = 0; i < 168; ++i) workers.push_back({{}, static_cast<std::uint32_t>(5 + (i / 6) % 3)});  // steps, as workers come and go
  const QImage under = ui::render_pool_hashrate_chart(hashrate, 1054, 370, true, colors);
  for (auto _ : state) {
    QImage image = ui::render_pool_workers_chart(workers, 1054, 370, under, colors);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_PoolWorkersOverHashrateFull)->Unit(benchmark::kMillisecond);

void BM_Ticker(benchmark::State& state) {
  const auto colors = charts::default_chart_colors();
  const std::vector<double> prices = wave(288);
  const auto w = static_cast<std::uint32_t>(state.range(0));
  const auto h = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    QImage image = ui::render_ticker_chart(prices, w, h, colors);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Ticker)->Args({317, 238})->Args({1280, 480})->Unit(benchmark::kMillisecond);

}  // namespace
