#include "dalk/openwrt/ui_host.hpp"

#include "frame_dir_sink.hpp"
#include "ui_state_file.hpp"

#include "dalk/display/ui_platform.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/sync.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace dalk::openwrt {

namespace {
constexpr std::string_view kTarget = "dalk_openwrt";
}

struct UiHost::Request {
  std::uint32_t width;
  std::uint32_t height;
  oneshot::Sender<display::UiHandle> reply;
};

struct UiHost::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Request> request;
  std::optional<int> exit_status;
  bool loop_running = false;
};

UiHost::UiHost(int& argc, char** argv, std::optional<std::filesystem::path> frame_dir)
    : argc_(argc), argv_(argv), frame_dir_(std::move(frame_dir)), state_(std::make_shared<State>()) {}

UiHost::~UiHost() = default;

boost::asio::awaitable<Result<display::UiHandle>> UiHost::start_ui_thread(std::uint32_t width,
                                                                          std::uint32_t height) {
  auto [tx, rx] = oneshot::channel<display::UiHandle>();
  {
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
  if (loop_running) (void)display::post_to_ui([] { display::UiPlatform::quit(); });
}

int UiHost::run() {
  for (;;) {
    std::unique_lock lock(state_->mutex);
    state_->wake.wait(lock, [this] { return state_->request.has_value() || state_->exit_status.has_value(); });
    if (state_->exit_status) return *state_->exit_status;
    Request request = std::move(*state_->request);
    state_->request.reset();
    lock.unlock();
    serve(request);
  }
}

// Every failure is logged here and ends the UI; the reply sender goes with
// `request`, which tells the waiting side.
void UiHost::serve(Request& request) {
  log::info(kTarget, "Creating the UI platform for the display");
  std::unique_ptr<display::UiPlatform> platform;
  try {
    platform = std::make_unique<display::UiPlatform>(argc_, argv_);
  } catch (const std::exception& e) {
    log::error(kTarget, std::string("Cannot create platform: ") + e.what());
    return;
  }
  std::unique_ptr<display::ui::FrameSink> sink;
  if (frame_dir_) {
    sink = std::make_unique<FrameDirSink>(*frame_dir_);
  } else {
    sink = std::make_unique<display::ui::HeadlessSink>();
  }
  auto created = display::create_main_window(request.width, request.height, *sink);
  if (!created) {
    log::error(kTarget, "Cannot initialize ui: " + created.error().chain());
    return;
  }
  if (!request.reply.send(created->handle)) {
    log::error(kTarget, "Cannot send ui_handle: sending on a closed channel");
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->exit_status) return;  // the daemon ended while the window was made
    state_->loop_running = true;
  }
  std::unique_ptr<UiStateFile> state_file;
  if (frame_dir_) state_file = std::make_unique<UiStateFile>(*frame_dir_, *created->window);
  auto ran = display::run_main_window(std::move(created->window));
  {
    std::lock_guard lock(state_->mutex);
    state_->loop_running = false;
  }
  if (!ran) log::error(kTarget, "Cannot run event loop: " + ran.error().chain());
}

}  // namespace dalk::openwrt
