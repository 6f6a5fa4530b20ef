// The device daemon's entry. The main thread belongs to the UI toolkit; the
// main sequence runs as a task on the async runtime and asks the main
// thread for the window when its turn comes.
#include "dalk/openwrt/args.hpp"
#include "dalk/openwrt/log.hpp"
#include "dalk/openwrt/main_sequence.hpp"
#include "dalk/openwrt/ui_host.hpp"

#include "dalk/shared/error.hpp"
#include "dalk/shared/log_setup.hpp"
#include "dalk/startup/paths.hpp"
#include "dalk/shared/cpus.hpp"
#include "dalk/shared/runtime.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <utility>

namespace {

using dalk::openwrt::Args;
using dalk::openwrt::UiHost;

// Runs the main sequence and hands its exit status to the main thread.
boost::asio::awaitable<void> run_main_sequence(Args args, dalk::startup::Paths paths, UiHost& ui) {
  int status = 0;
  try {
    auto result = co_await dalk::openwrt::async_main(args, std::move(paths), ui);
    if (!result) {
      // The log lines that led here come first, as they were written first.
      dalk::log::flush();
      std::fprintf(stderr, "Error: %s\n", result.error().chain().c_str());
      status = 1;
    }
  } catch (...) {
    dalk::openwrt::report_panic(std::current_exception());
    status = 101;
  }
  ui.finish(status);
}

// Every thread that allocates would otherwise get a malloc arena of its own
// (the async workers, the blocking pool, Qt's threads), each keeping freed
// memory resident. The web front's connection threads allocate on every
// request, though: sharing two arenas, they queued on the arenas' locks.
// So: one arena per usable CPU (as many as connection threads) beside the
// main one and one more; threads that find theirs locked move to a free one.
// (A fixed low mmap or trim threshold was measured too: it returns large
// pictures to the system at once, but more than doubled the daemon's idle
// CPU. The thresholds are left to the allocator until the web front's first
// give-back after a burst of clients, dalk::heap::give_back, which fixes
// them where the allocator's adjustment leads.) Set before any thread starts.
void tune_heap() { mallopt(M_ARENA_MAX, static_cast<int>(2 + dalk::usable_cpus())); }

// Start-up frees much of what it allocates (the UI's compiled views, the
// configuration's parsing, the first fetches and charts), but the freed
// pages stay resident inside the heaps. Once the daemon has settled they go
// back to the system: a trim costs a walk of every arena under its lock, so
// it is not repeated on a timer; the window trims again after each change of
// scene, the one large change of what is built while running.
constexpr auto kHeapTrimAfterStart = std::chrono::seconds(30);
boost::asio::awaitable<void> trim_heap_after_start() {
  co_await dalk::sleep_for(kHeapTrimAfterStart);
  auto trim = [] { return malloc_trim(0); };
  co_await dalk::run_blocking(trim);
}

}  // namespace

int main(int argc, char** argv) {
  tune_heap();
  std::unique_ptr<dalk::Runtime> runtime;
  try {
    runtime = std::make_unique<dalk::Runtime>();
  } catch (const std::exception& e) {
    dalk::openwrt::fatal_startup_failure(std::string("Failed building the Runtime: ") + e.what());
  }
  // Parsed on this thread: help and usage errors exit here, before any task runs.
  const Args args = Args::parse(argc, argv);

  // The device's panel, unless DALK_DISPLAY=headless (the sandbox of a
  // development machine); DALK_FRAME_DIR keeps the current frame as a PNG.
  dalk::startup::Paths paths = dalk::startup::Paths::new_paths();
  dalk::openwrt::UiDisplay display;
  const char* display_kind = std::getenv("DALK_DISPLAY");
  if (display_kind == nullptr || std::string_view(display_kind) != "headless") {
    display.panel_devices = dalk::openwrt::panel::DisplayDevices{paths.display_card, paths.touch_device};
  }
  if (const char* dir = std::getenv("DALK_FRAME_DIR"); dir != nullptr && *dir != '\0') display.frame_dir = dir;
  UiHost ui(argc, argv, std::move(display));
  dalk::spawn(runtime->executor(), "main sequence", run_main_sequence(args, std::move(paths), ui));
  dalk::spawn(runtime->executor(), "heap trim", trim_heap_after_start());
  const int status = ui.run();
  // The process ends with the main sequence: tasks and blocking work still
  // running are not waited for.
  dalk::log::flush();
  std::fflush(nullptr);
  std::_Exit(status);
}
