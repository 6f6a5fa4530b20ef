// The entry of the benchmarks that draw with Qt. The application object
// lives in main() and is gone before the program exits: held in a static, it
// was destroyed among the exit handlers, after Qt's per-thread data, and the
// program crashed on its way out.
#include "dalk/display/ui_platform.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    dalk::display::UiPlatform platform(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
