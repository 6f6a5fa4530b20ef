/*
 * Measures parsing and writing the configuration document, once for the default configuration and
 * once for a large synthetic one. Each benchmark builds its configuration before the timed loop
 * starts, and the read and write helpers then repeat a single conversion and report throughput in
 * bytes.
 */
#include <benchmark/benchmark.h>

#include "dalk/config/config.hpp"
#include "dalk/config/ids.hpp"

using namespace dalk::config;

namespace {

// 50 combined scenes of 8 small widgets (every kind), 20 alarms, 3 accounts.
Config large_config() {
  Config c;
  for (int s = 0; s < 50; ++s) {
    Scene scene = Scene::new_combined();
    scene.cycle_duration = Duration{45, 0};
    for (std::uint8_t k = 0; k < 8; ++k) {
      WidgetKind kind;
      // Eight widgets over seven kinds: 0 to 6 take each kind once, and 7 wraps round to a second
      // clock.
      switch (k % 7) {
        case 0: kind = ClockWidget{ClockStyle::AnalogRound, FontStyle::Light, true, false, true,
                                   *dalk::time::Timezone::from_name("Europe/Prague")}; break;
        case 1: kind = TickerBtcWidget{TimeFrame::Week2}; break;
        case 2: kind = BlockHeightWidget{}; break;
        case 3: kind = OrvanePoolWidget{OrvanePoolStyle::BigChart, ChartFrame::Days7, std::string("acc")}; break;
        case 4: kind = RemoteImageWidget{"http://example.com/image.png", Duration{300, 0}}; break;
        case 5: kind = BlockchainDataWidget{}; break;
        default:
          kind = RemoteWidget{"Weather", "Local weather", "http://10.0.0.2/w", "http://10.0.0.2/i",
                              nlohmann::json{{"city", "Brno"}, {"units", "metric"}, {"days", 3}}};
      }
      // Fills two rows of four columns; k = 6 lands in row 1, column 2.
      Widget w = Widget::create(kind, k / 4, k % 4, WidgetSize::Small);
      scene.widgets.insert_or_assign(w.id, w);
    }
    c.scenes.insert_or_assign(scene.id, scene);
  }
  // The alarm list is optional and must exist before the loop appends to it.
  c.alarms.emplace();
  for (int a = 0; a < 20; ++a) {
    // The loop index is the minute, so the alarms run from 06:00 to 06:19.
    c.alarms->push_back(AlarmData{new_id(), true, "Alarm", TimeOfDay::hms(6, a), {Weekday::Monday, Weekday::Friday},
                                  Sound::PriceUp, SnoozeOptions{SnoozeLimit::Three, SnoozeDuration::TenMinutes}});
  }
  for (int a = 0; a < 3; ++a) {
    Account acc = Account::create("Pool", Authentication{"key"});
    c.accounts.insert_or_assign(acc.id, acc);
  }
  c.set_night_mode_enabled(true);
  c.set_time_system(TimeFormat::Hour12);
  return c;
}

void read(benchmark::State& state, const Config& config) {
  // The text is made once outside the loop, so only parsing is timed.
  const std::string text = config.to_json();
  for (auto _ : state) {
    auto parsed = Config::deserialize(text);
    // Keeps the optimiser from dropping a result that nothing else uses.
    benchmark::DoNotOptimize(parsed);
  }
  // Iterations times document size gives the total bytes, from which the library derives the rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["doc_bytes"] = static_cast<double>(text.size());
}

void write(benchmark::State& state, const Config& config) {
  // Set inside the loop so that finding the size needs no extra serialisation; the configuration
  // is constant, so every pass yields the same length.
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = config.to_json();
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_ReadDefault(benchmark::State& state) { read(state, Config::default_config()); }
void BM_WriteDefault(benchmark::State& state) { write(state, Config::default_config()); }
void BM_ReadLarge(benchmark::State& state) { read(state, large_config()); }
void BM_WriteLarge(benchmark::State& state) { write(state, large_config()); }

}  // namespace

BENCHMARK(BM_ReadDefault);
BENCHMARK(BM_WriteDefault);
BENCHMARK(BM_ReadLarge);
BENCHMARK(BM_WriteLarge);
