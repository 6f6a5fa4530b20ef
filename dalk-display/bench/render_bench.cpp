// Frame times of the window drawn with the software renderer into its
// 1280 x 480 image: a full repaint of a screen with a widget, and the
// updates the screen sees most (the clock's digits every second, a new
// ticker price). An update's time runs from the controller's call reaching
// the UI thread to the finished frame (bindings, polish, sync, render).
//
// Each benchmark checks what its frames repainted with one extra frame
// drawn over a marker colour: `repainted_px` is the number of pixels that
// frame rewrote, so a "full repaint" that is not one fails, and an update's
// figure shows how much of the screen it touched (`repainted_box_w` x
// `repainted_box_h`: the box that holds those pixels).
#include "dalk/display/display_controller.hpp"
#include "dalk/display/records.hpp"
#include "dalk/display/ui/frame_renderer.hpp"
#include "dalk/display/ui/frame_sink.hpp"
#include "dalk/display/ui/main_window.hpp"
#include "dalk/time/timezone.hpp"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace dalk::display;
using namespace std::chrono_literals;

constexpr std::uint8_t kClock = 0;
constexpr std::uint8_t kTicker = 1;
constexpr std::uint8_t kFull = 3;
constexpr std::uint8_t kDigitalFace = 2;
const QRgb kMarker = qRgb(0xFF, 0x00, 0xFF);

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// A ready window showing one scene with one full-size widget of `kind`,
// drawn once; the application object is main()'s.
struct BenchWindow {
  ui::HeadlessSink sink;
  std::optional<CreatedWindow> created;
  std::optional<DisplayController> display;

  ui::MainWindow& window() { return *created->window; }
  ui::FrameRenderer& renderer() { return window().renderer(); }

  bool open(benchmark::State& state, std::uint8_t kind) {
    auto made = create_main_window(1280, 480, sink);
    if (!made) {
      state.SkipWithError(made.error().chain().c_str());
      return false;
    }
    created = std::move(*made);
    display.emplace(created->handle);
    WidgetRecord widget;
    widget.id = "w";
    widget.kind = kind;
    widget.size = kFull;
    widget.clock.clock_style = kDigitalFace;
    widget.clock.show_seconds = true;
    widget.clock.show_date = true;
    SceneRecord scene;
    scene.id = "s";
    scene.enabled = true;
    scene.widgets.push_back(widget);
    std::vector<SceneRecord> scenes;
    scenes.push_back(std::move(scene));
    display->set_ready(true);
    display->set_scenes(std::move(scenes));
    display->set_btc_price(BitcoinData{96213.5f, 2.3f}, Separators{});
    display->set_current_time(dalk::time::Timezone().now(), "Etc/GMT", true);
    QCoreApplication::sendPostedEvents();
    renderer().render_now();
    return true;
  }

  // Runs `change`, the posted calls it made and one frame; milliseconds.
  double timed_frame(const std::function<void()>& change) {
    change();
    const auto start = std::chrono::steady_clock::now();
    QCoreApplication::sendPostedEvents();
    renderer().render_now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  // One more frame of `change` over a target filled with the marker: the
  // pixels it rewrote, and the box that holds them.
  struct Repainted {
    long pixels = 0;
    QRect box;
  };
  Repainted repainted_pixels(const std::function<void()>& change) {
    // The render target is the renderer's own image, which nothing else
    // holds, so it is painted in place.
    auto& target = const_cast<QImage&>(renderer().image());
    target.fill(kMarker);
    timed_frame(change);
    Repainted r;
    for (int y = 0; y < target.height(); ++y) {
      const auto* line = reinterpret_cast<const QRgb*>(target.constScanLine(y));
      for (int x = 0; x < target.width(); ++x) {
        if (line[x] == kMarker) continue;
        ++r.pixels;
        r.box |= QRect(x, y, 1, 1);
      }
    }
    return r;
  }
};

void report(benchmark::State& state, std::vector<double> frame_ms, const BenchWindow::Repainted& repainted) {
  std::sort(frame_ms.begin(), frame_ms.end());
  state.counters["median_ms"] = frame_ms[frame_ms.size() / 2];
  state.counters["p90_ms"] = frame_ms[frame_ms.size() * 9 / 10];
  state.counters["repainted_px"] = static_cast<double>(repainted.pixels);
  state.counters["repainted_box_x"] = repainted.box.x();
  state.counters["repainted_box_y"] = repainted.box.y();
  state.counters["repainted_box_w"] = repainted.box.width();
  state.counters["repainted_box_h"] = repainted.box.height();
}

void run_frames(benchmark::State& state, BenchWindow& w, const std::function<void()>& change) {
  std::vector<double> frame_ms;
  for (auto _ : state) frame_ms.push_back(w.timed_frame(change));
  report(state, std::move(frame_ms), w.repainted_pixels(change));
}

// Every pixel and every item: the whole view moves by one pixel each frame,
// which dirties the whole window (as a slide between scenes does).
void BM_FullRepaint(benchmark::State& state) {
  BenchWindow w;
  if (!w.open(state, kTicker)) return;
  w.display->update_ticker_widget("s", "w", BtcHistoryData{std::vector<PricePoint>{{"", 1}, {"", 3}, {"", 2}, {"", 5}}});
  const long rss_after_start = rss_kib();
  QQuickItem& view = w.window().root_item();
  int i = 0;
  run_frames(state, w, [&] { view.setX(++i % 2); });
  if (state.counters["repainted_px"] != 1280.0 * 480.0) {
    state.SkipWithError(("frames repainted only " + std::to_string(state.counters["repainted_px"].value) + " pixels").c_str());
  }
  state.counters["rss_after_start_kib"] = static_cast<double>(rss_after_start);
}
BENCHMARK(BM_FullRepaint)->Iterations(100)->Unit(benchmark::kMillisecond);

// The clock's second: the status time and a full-size digital clock with
// seconds move on by one second, as the daemon's clock tasks do.
void BM_ClockSecond(benchmark::State& state) {
  BenchWindow w;
  if (!w.open(state, kClock)) return;
  const dalk::time::Timezone zone;
  auto instant = dalk::time::SysTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  run_frames(state, w, [&] {
    instant += 1s;
    const auto now = zone.local_time_at(instant);
    w.display->set_current_time(now, "Etc/GMT", true);
    w.display->update_clock_widget("s", "w", now, "Etc/GMT", true);
  });
}
BENCHMARK(BM_ClockSecond)->Iterations(200)->Unit(benchmark::kMillisecond);

// A new price on a full-size ticker, as the daemon's minute brings it: the
// price task's new price and change, and the ticker task's history fetched
// again, which holds the same series until a new point comes (a time
// frame's points are minutes to days apart).
void BM_TickerPrice(benchmark::State& state) {
  BenchWindow w;
  if (!w.open(state, kTicker)) return;
  const std::vector<PricePoint> history{{"", 96000}, {"", 96300}, {"", 96100}, {"", 96200}};
  w.display->update_ticker_widget("s", "w", BtcHistoryData{history});
  float price = 96213.5f;
  run_frames(state, w, [&] {
    price += 1.25f;
    w.display->set_btc_price(BitcoinData{price, 2.3f}, Separators{});
    w.display->update_ticker_widget("s", "w", BtcHistoryData{history});
  });
}
BENCHMARK(BM_TickerPrice)->Iterations(200)->Unit(benchmark::kMillisecond);

// A new price together with a series that gained a point: the chart is
// drawn anew as well. The points go up and down, so that every frame's
// chart has a shape of its own (the chart spans the series' range).
void BM_TickerPriceAndChart(benchmark::State& state) {
  BenchWindow w;
  if (!w.open(state, kTicker)) return;
  std::vector<PricePoint> history{{"", 96000}, {"", 96300}, {"", 96100}, {"", 96200}};
  float price = 96213.5f;
  int n = 0;
  run_frames(state, w, [&] {
    price += 1.25f;
    history.push_back(PricePoint{"", price + 37.0f * static_cast<float>((++n * 7) % 5)});
    history.erase(history.begin());
    w.display->set_btc_price(BitcoinData{price, 2.3f}, Separators{});
    w.display->update_ticker_widget("s", "w", BtcHistoryData{history});
  });
}
BENCHMARK(BM_TickerPriceAndChart)->Iterations(200)->Unit(benchmark::kMillisecond);

// One frame of a ringing alarm: the three pulse rings move every frame
// (here 16 ms of the pulse per frame, as at 60 frames a second).
void BM_AlarmPulseFrame(benchmark::State& state) {
  BenchWindow w;
  if (!w.open(state, kClock)) return;
  w.display->set_ringing_alarm("Wake up", true);
  w.display->set_alarm_screen_visible(true);
  QCoreApplication::sendPostedEvents();
  w.renderer().render_now();
  std::vector<QObject*> rings;
  for (const char* ring : {"pulse_ring_0", "pulse_ring_1", "pulse_ring_2"}) {
    rings.push_back(w.window().root_item().findChild<QObject*>(QString::fromLatin1(ring)));
    if (rings.back() == nullptr) {
      state.SkipWithError("no alarm screen");
      return;
    }
  }
  int tick = 0;
  run_frames(state, w, [&] {
    tick = (tick + 16) % 2000;
    for (QObject* ring : rings) ring->setProperty("tick", tick);
  });
}
BENCHMARK(BM_AlarmPulseFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
