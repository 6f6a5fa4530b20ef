/*
 * Lets the main sequence, on the runtime, drive a UI that must stay on the main thread. Both sides
 * meet in State, under its mutex: start_ui_thread leaves a Request and wakes run(), which serves
 * it and sends the handle back through the request's oneshot channel. serve() then stays in the UI
 * event loop until that ends, after which run() waits again. finish() stores the exit status,
 * which releases run(), and also asks a running loop to quit.
 */
#include "dalk/openwrt/ui_host.hpp"

#include "first_frame_log.hpp"
#include "frame_dir_sink.hpp"
#include "ui_state_file.hpp"

#include "dalk/display/ui/main_window.hpp"
#include "dalk/display/ui_platform.hpp"
#include "dalk/openwrt/log.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/sync.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace dalk::openwrt {

namespace {
constexpr std::string_view kTarget = "dalk_openwrt";

// The panel and the frame directory at once (the virtual-machine test).
class BothSinks final : public dalk::display::ui::FrameSink {
 public:
  // Both sinks are borrowed and must outlive this object.
  BothSinks(FrameSink& first, FrameSink& second) : first_(first), second_(second) {}
  void present(const QImage& frame, const QRegion& damage) override {
    first_.present(frame, damage);
    second_.present(frame, damage);
  }

 private:
  FrameSink& first_;
  FrameSink& second_;
};

// The panel's buffer is portrait: the landscape UI, swapped, turned by 270
// degrees.
constexpr std::uint8_t kPanelRotation = 3;
}

struct UiHost::Request {
  std::uint32_t width;
  std::uint32_t height;
  // Destroying the request unanswered closes the channel, which ends the wait in start_ui_thread
  // with an error.
  oneshot::Sender<dalk::display::UiHandle> reply;
};

struct UiHost::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Request> request;
  std::optional<int> exit_status;
  // True while finish() has to post a quit; changed only under the mutex.
  bool loop_running = false;
};

UiHost::UiHost(int& argc, char** argv, UiDisplay display)
    : argc_(argc), argv_(argv), display_(std::move(display)), state_(std::make_shared<State>()) {}

UiHost::~UiHost() = default;

boost::asio::awaitable<Result<dalk::display::UiHandle>> UiHost::start_ui_thread(std::uint32_t width,
                                                                          std::uint32_t height) {
  auto [tx, rx] = oneshot::channel<dalk::display::UiHandle>();
  {
    // The lock ends before the co_await: the coroutine may resume on another thread, and a mutex
    // must be unlocked by the thread that locked it.
    std::lock_guard lock(state_->mutex);
    state_->request.emplace(Request{width, height, std::move(tx)});
  }
  state_->wake.notify_all();
  auto handle = co_await rx.recv();
  if (!handle) co_return fail("Cannot receive ui_handle", Error("receiving on a closed channel"));
  co_return std::move(*handle);
}

void UiHost::finish(int exit_status) {
  bool loop_running = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->exit_status = exit_status;
    loop_running = state_->loop_running;
  }
  state_->wake.notify_all();
  // With no loop running the stored status is enough: run() or serve() finds it at its next check.
  if (loop_running) (void)dalk::display::post_to_ui([] { dalk::display::UiPlatform::quit(); });
}

int UiHost::run() {
  for (;;) {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait(lock, [this] { return state_->request.has_value() || state_->exit_status.has_value(); });
    // Checked before the request, so a request still waiting when the daemon ends is not served.
    if (state_->exit_status) return *state_->exit_status;
    // Taken out and unlocked before serving, since serve() lasts as long as the UI and finish()
    // needs the mutex meanwhile.
    Request request = std::move(*state_->request);
    state_->request.reset();
    lock.unlock();
    serve(request);
  }
}

// A card or touch device that cannot be opened is an error of the loop; a
// display that fails to come up stops the UI like an internal error.
bool UiHost::start_panel(panel::LinuxDrmPlatform& screen, QQuickWindow& window) {
  // Both kinds of failure come back as false, so that serve() gives up the UI and the daemon goes
  // on.
  try {
    auto started = screen.start(window);
    if (!started) log::error(kTarget, "Cannot run event loop: " + started.error().chain());
    return started.has_value();
  } catch (const panel::DisplayBringUpFailure&) {
    report_panic(std::current_exception());
    return false;
  }
}

// Every failure is logged here and ends the UI; the reply sender goes with
// `request`, which tells the waiting side.
void UiHost::serve(Request& request) {
  log::info(kTarget, "Creating the UI platform for the display");
  std::unique_ptr<dalk::display::UiPlatform> platform;
  try {
    platform = std::make_unique<dalk::display::UiPlatform>(argc_, argv_);
  } catch (const std::exception& e) {
    log::error(kTarget, std::string("Cannot create platform: ") + e.what());
    return;
  }
  std::unique_ptr<panel::LinuxDrmPlatform> screen;
  if (display_.panel_devices) {
    // Height and width change places: a UI of 1280 x 480 gets a panel buffer of 480 x 1280.
    screen = std::make_unique<panel::LinuxDrmPlatform>(request.height, request.width, kPanelRotation,
                                                          *display_.panel_devices);
  }
  std::unique_ptr<dalk::display::ui::FrameSink> frame_dir_sink;
  if (display_.frame_dir) {
    frame_dir_sink = std::make_unique<FrameDirSink>(*display_.frame_dir);
  } else if (!screen) {
    frame_dir_sink = std::make_unique<dalk::display::ui::HeadlessSink>();
  }
  std::unique_ptr<dalk::display::ui::FrameSink> both;
  if (screen && frame_dir_sink) both = std::make_unique<BothSinks>(*screen, *frame_dir_sink);
  // One of the three exists in every case: without a panel, frame_dir_sink is either the
  // directory's sink or the headless one.
  FirstFrameLog sink(both ? *both : screen ? *screen : *frame_dir_sink);
  auto created = dalk::display::create_main_window(request.width, request.height, sink);
  if (!created) {
    log::error(kTarget, "Cannot initialize ui: " + created.error().chain());
    return;
  }
  // Sent before the panel starts, so the main sequence already has its handle if start_panel then
  // fails.
  if (!request.reply.send(created->handle)) {
    log::error(kTarget, "Cannot send ui_handle: sending on a closed channel");
    return;
  }
  if (screen && !start_panel(*screen, created->window->window())) return;
  bool ended_already = false;
  {
    // Reading the status and setting loop_running under one lock leaves no gap: either finish()
    // came first and the loop is skipped, or it sees loop_running and posts the quit.
    std::lock_guard lock(state_->mutex);
    ended_already = state_->exit_status.has_value();  // the daemon ended while the window was made
    state_->loop_running = !ended_already;
  }
  if (!ended_already) {
    std::unique_ptr<UiStateFile> state_file;
    if (display_.frame_dir) state_file = std::make_unique<UiStateFile>(*display_.frame_dir, *created->window);
    auto ran = dalk::display::run_main_window(std::move(created->window));
    {
      // From here finish() no longer posts to a loop that has ended.
      std::lock_guard lock(state_->mutex);
      state_->loop_running = false;
    }
    if (!ran) log::error(kTarget, "Cannot run event loop: " + ran.error().chain());
  }
  // Reached also when the loop was skipped, as the panel has been started by then.
  if (screen) {
    if (auto stopped = screen->stop(); !stopped) log::error(kTarget, "Cannot run event loop: " + stopped.error().chain());
  }
}

}  // namespace dalk::openwrt
