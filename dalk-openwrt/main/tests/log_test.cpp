#include "dalk/openwrt/log.hpp"

#include "dalk/shared/log.hpp"
#include "dalk/shared/log_setup.hpp"
#include "dalk/shared/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace dalk::openwrt {
namespace {

namespace fs = std::filesystem;

// Each case runs in a child process (the logger is installed once per
// process) that logs into a temporary log root; the parent reads the file.
class DaemonLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child of a death test re-runs SetUp: it must find the same root.
    ::setenv("DALK_TEST_PARENT_PID", std::to_string(::getpid()).c_str(), 0);
    root_ = fs::temp_directory_path() /
            ("dalk-openwrt-log-" + std::string(std::getenv("DALK_TEST_PARENT_PID")) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::unsetenv("DALK_LOG");
    ::unsetenv("DALK_BACKTRACE");
    ::unsetenv("NO_COLOR");
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string log_text() const {
    std::ifstream in(root_ / "dalk" / "dalk.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  int count(const std::string& what) const {
    auto text = log_text();
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  fs::path root_;
};

TEST_F(DaemonLogTest, FileSinkWritesPlainFilteredLines) {
  EXPECT_EXIT(
      {
        init_logging(true, root_);
        log::info("dalk::startup", "Starting server on http://0.0.0.0:80");
        log::debug("dalk::startup", "not shown");
        log::flush();  // as the daemon does before it ends this way
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  auto text = log_text();
  EXPECT_NE(text.find("Z  INFO dalk::startup: Starting server on http://0.0.0.0:80\n"), std::string::npos);
  EXPECT_EQ(text.find("not shown"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // colours never go to the file
}

TEST_F(DaemonLogTest, UncreatableLogDirectoryEndsStartUpWith101) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_EXIT(init_logging(true, root_ / "file"), ::testing::ExitedWithCode(101),
              "thread 'main' panicked at 'create dir: ");
}

TEST_F(DaemonLogTest, ThreadFailureIsReportedInThreeEventsWithoutBacktrace) {
  EXPECT_EXIT(
      {
        init_logging(true, root_);
        install_panic_hook();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_NE(log_text().find(
                "ERROR dalk_openwrt::log: thread '<unnamed>' panicked at 'boom', <unknown location>\n"),
            std::string::npos)
      << log_text();
  EXPECT_EQ(count(" ERROR dalk_openwrt::log: "), 3);
  EXPECT_EQ(count("ERROR dalk_openwrt::log: disabled backtrace\n"), 1);
  EXPECT_EQ(count("DALK_BACKTRACE=full"), 1);
}

TEST_F(DaemonLogTest, BacktraceSwitchGivesTwoEventsWithTheFrames) {
  EXPECT_EXIT(
      {
        ::setenv("DALK_BACKTRACE", "1", 1);
        init_logging(true, root_);
        install_panic_hook();
        std::thread([] {
          pthread_setname_np(pthread_self(), "led-engine");
          throw std::logic_error("bad state");
        }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(count("thread 'led-engine' panicked at 'bad state'"), 1);
  EXPECT_EQ(count(" ERROR dalk_openwrt::log: "), 2);
  EXPECT_EQ(count("stack backtrace:"), 1);
  EXPECT_EQ(count("disabled backtrace"), 0);
}

TEST_F(DaemonLogTest, TaskFailureEndsOnlyThatTask) {
  EXPECT_EXIT(
      {
        init_logging(true, root_);
        install_panic_hook();
        Runtime rt(2);
        int after = rt.block_on(
            []() -> boost::asio::awaitable<int> {
              auto ex = co_await boost::asio::this_coro::executor;
              auto failing = spawn(ex, "widget", []() -> boost::asio::awaitable<void> {
                throw std::runtime_error("task boom");
                co_return;
              }());
              try {
                co_await failing.join();
              } catch (const std::runtime_error&) {
              }
              co_return 7;  // the runtime goes on
            }(),
            std::chrono::seconds(20));
        log::flush();
        std::_Exit(after == 7 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(count("thread 'dalk-worker' panicked at 'task boom'"), 1) << log_text();
}

}  // namespace
}  // namespace dalk::openwrt
