// Time to draw one full 1280 x 480 frame of the window with the software
// renderer, and the resident memory of the UI after start.
#include "dalk/display/display_controller.hpp"
#include "dalk/display/ui/frame_renderer.hpp"
#include "dalk/display/ui/frame_sink.hpp"
#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui_platform.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace dalk::display;

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A window drawing into `sink`, with one application object for the whole
// process; none (and the benchmark skipped) when it cannot be made.
std::optional<CreatedWindow> make_window(benchmark::State& state, ui::HeadlessSink& sink) {
  static int argc = 1;
  static char name[] = "dalk_display_render_bench";
  static char* argv[] = {name, nullptr};
  static UiPlatform platform(argc, argv);
  auto created = create_main_window(1280, 480, sink);
  if (!created) {
    state.SkipWithError(created.error().chain().c_str());
    return std::nullopt;
  }
  return std::move(*created);
}

void BM_FullFrame(benchmark::State& state) {
  ui::HeadlessSink sink;
  auto created = make_window(state, sink);
  if (!created) return;
  const DisplayController display(created->handle);
  display.set_device_address("192.168.1.100");
  display.set_connection_state(ConnectionState::AccessInfo);
  display.set_current_time(dalk::time::Timezone().now(), "Etc/GMT", true);
  QCoreApplication::sendPostedEvents();
  ui::MainWindow& window = *created->window;
  window.renderer().render_now();
  const long rss_after_start = rss_kib();

  // Changing the background colour dirties the whole window, so every frame
  // repaints all 1280 x 480 pixels and every item.
  auto* palette = window.globals().color_palette;
  const QColor colours[] = {QColor(0, 0, 0), QColor(0x16, 0x16, 0x16)};
  std::vector<double> frame_ms;
  int i = 0;
  for (auto _ : state) {
    palette->set_black(colours[++i % 2]);
    const auto start = std::chrono::steady_clock::now();
    window.renderer().render_now();
    frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // The last frame must show the last colour, or nothing was drawn.
  if (window.renderer().image().pixelColor(640, 470) != colours[i % 2]) {
    state.SkipWithError("frames were not repainted");
  }
  std::sort(frame_ms.begin(), frame_ms.end());
  state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
  state.counters["rss_after_start_kib"] = static_cast<double>(rss_after_start);
}
BENCHMARK(BM_FullFrame)->Iterations(100)->Unit(benchmark::kMillisecond);

// One frame of a ringing alarm: the three pulse rings move every frame
// (here 16 ms of the pulse per frame, as at 60 frames a second).
void BM_AlarmPulseFrame(benchmark::State& state) {
  ui::HeadlessSink sink;
  auto created = make_window(state, sink);
  if (!created) return;
  const DisplayController display(created->handle);
  display.set_current_time(dalk::time::Timezone().now(), "Etc/GMT", true);
  display.set_ringing_alarm("Wake up", true);
  display.set_alarm_screen_visible(true);
  QCoreApplication::sendPostedEvents();
  ui::MainWindow& window = *created->window;
  window.renderer().render_now();
  std::vector<QObject*> rings;
  for (const char* ring : {"pulse_ring_0", "pulse_ring_1", "pulse_ring_2"}) {
    rings.push_back(window.root_item().findChild<QObject*>(QString::fromLatin1(ring)));
    if (rings.back() == nullptr) {
      state.SkipWithError("no alarm screen");
      return;
    }
  }
  std::vector<double> frame_ms;
  int tick = 0;
  for (auto _ : state) {
    tick = (tick + 16) % 2000;
    for (QObject* ring : rings) ring->setProperty("tick", tick);
    const auto start = std::chrono::steady_clock::now();
    window.renderer().render_now();
    frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(frame_ms.begin(), frame_ms.end());
  state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
}
BENCHMARK(BM_AlarmPulseFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
