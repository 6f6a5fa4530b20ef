// The hand-off between the async main sequence and the UI on the main
// thread: the test's main thread plays the process's main thread.
#include "dalk/openwrt/ui_host.hpp"

#include "dalk/display/ui_platform.hpp"
#include "dalk/shared/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace dalk::openwrt {
namespace {

using namespace std::chrono_literals;

int g_argc = 1;
char g_name[] = "ui_host_test";
char* g_argv[] = {g_name, nullptr};

TEST(UiHostTest, WindowHandedToTheTaskThenTheLoopEndsWithTheMainSequence) {
  Runtime rt(2);
  UiHost ui(g_argc, g_argv, UiDisplay{});
  std::atomic<bool> got_handle{false};
  std::atomic<bool> posted_ran{false};
  auto main_sequence = [&]() -> boost::asio::awaitable<void> {
    auto handle = co_await ui.start_ui_thread(1280, 480);
    got_handle = handle.has_value() && handle->window != nullptr;
    // The UI thread is running its loop: a posted closure runs there.
    (void)display::post_to_ui([&] { posted_ran = true; });
    co_await sleep_for(200ms);
    ui.finish(7);
  };
  spawn(rt.executor(), "main sequence", main_sequence());
  EXPECT_EQ(ui.run(), 7);
  EXPECT_TRUE(got_handle);
  EXPECT_TRUE(posted_ran);
  // The UI is gone with its loop: posts fail instead of queueing forever.
  EXPECT_FALSE(display::post_to_ui([] {}).has_value());
}

TEST(UiHostTest, AMainSequenceThatEndsBeforeAskingNeverStartsTheUi) {
  Runtime rt(1);
  UiHost ui(g_argc, g_argv, UiDisplay{});
  auto main_sequence = [&]() -> boost::asio::awaitable<void> {
    ui.finish(1);
    co_return;
  };
  spawn(rt.executor(), "main sequence", main_sequence());
  EXPECT_EQ(ui.run(), 1);
}

}  // namespace
}  // namespace dalk::openwrt
