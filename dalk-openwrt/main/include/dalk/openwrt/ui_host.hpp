#pragma once
// The UI toolkit lives on the process's main thread. The async main
// sequence, running on the runtime, asks that thread through UiHost to bring
// the UI up and waits for the handle; the main thread then runs the UI event
// loop until the main sequence ends, and returns its exit status.

#include "dalk/display/display_controller.hpp"
#include "dalk/openwrt/panel/linux_drm_platform.hpp"
#include "dalk/shared/error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace dalk::openwrt {

// Where the UI's frames go.
struct UiDisplay {
  // The device's panel (DRM/KMS scan-out, evdev touch); none: headless.
  std::optional<panel::DisplayDevices> panel_devices;
  // Where the current frame is also kept as frame.png (none: the headless
  // display keeps it in memory only).
  std::optional<std::filesystem::path> frame_dir;
};

class UiHost {
 public:
  // `argc` and `argv` go to the UI toolkit's application object; they must
  // outlive the host.
  UiHost(int& argc, char** argv, UiDisplay display);
  ~UiHost();
  UiHost(const UiHost&) = delete;
  UiHost& operator=(const UiHost&) = delete;

  // From a task: has the main thread create the window (width x height)
  // and resolves with its handle; an error when the UI gave up without one
  // (the UI side has logged why).
  boost::asio::awaitable<Result<dalk::display::UiHandle>> start_ui_thread(std::uint32_t width, std::uint32_t height);

  // From any thread: the main sequence is over. The UI event loop is asked
  // to end and run() returns `exit_status`.
  void finish(int exit_status);

  // The main thread: serves the UI request, runs the UI event loop, and
  // returns the exit status given to finish(). A UI that fails or whose
  // loop ends leaves the daemon running without it.
  int run();

 private:
  struct State;
  struct Request;
  void serve(Request& request);
  static bool start_panel(panel::LinuxDrmPlatform& screen, QQuickWindow& window);

  int& argc_;
  char** argv_;
  UiDisplay display_;
  std::shared_ptr<State> state_;
};

}  // namespace dalk::openwrt
