// Resident memory while every picture-bearing widget kind, shown alone at
// full size, has its pictures replaced 1,000 times with a frame drawn after
// each update. A replaced picture must be released at once, so the peak of
// the resident size over a kind's run stays near its size before the run.
// (The peak is sampled after every frame: VmHWM is only brought up to date
// by the kernel now and then.)
#include "dalk/display/display_controller.hpp"
#include "dalk/display/ui/frame_renderer.hpp"
#include "dalk/display/ui/frame_sink.hpp"
#include "dalk/display/ui/main_window.hpp"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace dalk::display;
using namespace std::chrono_literals;

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

struct Window {
  ui::HeadlessSink sink;
  CreatedWindow created;
};

// One window for every run (the sink must stay where the window saw it).
Window& window() {
  static Window* w = [] {
    auto* made = new Window;
    auto created = create_main_window(1280, 480, made->sink);
    if (!created) throw std::runtime_error(created.error().chain());
    made->created = std::move(*created);
    return made;
  }();
  return *w;
}

void frame() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  window().created.window->renderer().render_now();
}

// One full-size widget of `kind` in the only scene; `update(display, i)`
// replaces its pictures.
void run(benchmark::State& state, std::uint8_t kind, std::uint8_t clock_style,
         const std::function<void(const DisplayController&, int)>& update) {
  const DisplayController display(window().created.handle);
  WidgetRecord widget;
  widget.id = "w";
  widget.kind = kind;
  widget.size = 3;
  widget.clock.clock_style = clock_style;
  widget.clock.show_seconds = true;
  widget.pool_style = 1;  // the big-chart style draws both full-size charts
  display.set_ready(true);
  display.set_scenes({SceneRecord{"s", true, std::nullopt, {widget}}});
  // Warm up: the view, its fonts and first textures exist before measuring.
  for (int i = 0; i < 20; ++i) {
    update(display, i);
    frame();
  }
  const long rss_before = status_kib("VmRSS");
  long rss_peak = rss_before;
  int i = 20;
  for (auto _ : state) {
    update(display, i++);
    frame();
    rss_peak = std::max(rss_peak, status_kib("VmRSS"));
  }
  state.counters["rss_before_kib"] = static_cast<double>(rss_before);
  state.counters["rss_peak_kib"] = static_cast<double>(rss_peak);
  state.counters["rss_after_kib"] = static_cast<double>(status_kib("VmRSS"));
  state.counters["peak_growth_kib"] = static_cast<double>(rss_peak - rss_before);
}

RemotePicture picture(int i) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{1280} * 480 * 3,
                                                            static_cast<std::uint8_t>(i));
  return RemotePicture{1280, 480, PixelLayout::Rgb8, std::move(pixels)};
}

template <typename Point>
std::vector<Point> series(int i) {
  std::vector<Point> points;
  for (int k = 0; k < 60; ++k) points.push_back(Point{"", 100.0 + ((k * 7 + i) % 23) + (i % 2 ? k : -k)});
  return points;
}

void BM_RemoteImage(benchmark::State& state) {
  run(state, 4, 0, [](const DisplayController& d, int i) { d.update_remote_image_widget("s", "w", picture(i)); });
}
void BM_RemoteWidget(benchmark::State& state) {
  run(state, 6, 0, [](const DisplayController& d, int i) { d.update_remote_widget("s", "w", picture(i)); });
}
void BM_Ticker(benchmark::State& state) {
  run(state, 1, 0, [](const DisplayController& d, int i) {
    d.update_ticker_widget("s", "w", BtcHistoryData{series<PricePoint>(i)});
  });
}
void BM_Blockchain(benchmark::State& state) {
  run(state, 5, 0, [](const DisplayController& d, int i) {
    d.update_blockchain_price_history("s", "w", BtcHistoryData{series<PricePoint>(i)});
    DiffHashrateData history{series<DifficultyPoint>(i), HashrateField{series<HashratePoint>(i + 1)}};
    d.update_blockchain_difficulty("s", "w", history, separators_for(std::uint8_t{1}));
    d.update_blockchain_hashrate("s", "w", std::move(history));
  });
}
void clock(benchmark::State& state, std::uint8_t style) {
  const dalk::time::Timezone utc;
  const auto start = std::chrono::sys_days{std::chrono::year{2025} / 3 / 5} + 10h;
  run(state, 0, style, [&](const DisplayController& d, int i) {
    d.update_clock_widget("s", "w", utc.local_time_at(start + std::chrono::seconds(i)), "Etc/GMT", true);
  });
}
void BM_ClockRound(benchmark::State& state) { clock(state, 0); }
void BM_ClockRect(benchmark::State& state) { clock(state, 1); }
void BM_Pool(benchmark::State& state) {
  run(state, 3, 0, [](const DisplayController& d, int i) {
    const auto start = std::chrono::system_clock::now() - 24h;
    UserHashrateHistory hashrate{{}, start, start + 24h};
    UserWorkerHistory workers;
    for (int k = 0; k < 24; ++k) {
      hashrate.slots.push_back({start + k * 1h, 1000.0 + 40 * ((k + i) % 5)});
      workers.slots.push_back({start + k * 1h, static_cast<std::uint32_t>(3 + (k + i) % 4)});
    }
    const auto zone = dalk::time::Timezone();
    d.update_pool_hashrate_history("s", "w", zone, true, 0, hashrate, separators_for(std::uint8_t{1}));
    d.update_pool_worker_history("s", "w", workers, separators_for(std::uint8_t{1}));
  });
}

BENCHMARK(BM_RemoteImage)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteWidget)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ticker)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Blockchain)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockRound)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClockRect)->Iterations(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pool)->Iterations(1000)->Unit(benchmark::kMillisecond);

}  // namespace
