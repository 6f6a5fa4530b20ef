/*
 * Runs the button task against a scripted stream and a fake clock, so holds of many seconds take
 * no real time. The stream and the task's time function share one clock, and each step moves it
 * before its event is handed over. When the script is empty the stream yields nothing, which ends
 * the task and lets the fixture return the actions the fake manager recorded. The log lines are
 * checked beside the actions.
 */
#include "dalk/system/button.hpp"

#include "dalk/test_support/async.hpp"
#include "dalk/test_support/fake_device_manager.hpp"
#include "dalk/test_support/log_capture.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace dalk::system {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

const ButtonState kPress{ButtonState::Kind::Pressed, ButtonKind::Reset};
const ButtonState kRelease{ButtonState::Kind::Released, ButtonKind::Reset};

// Each step moves the fake clock, then yields the event.
struct Step {
  Clock::duration advance;
  Result<ButtonState> item;
};

class ScriptedStream final : public ButtonEventStream {
 public:
  ScriptedStream(std::deque<Step> steps, std::shared_ptr<Clock::time_point> clock)
      : steps_(std::move(steps)), clock_(std::move(clock)) {}
  awaitable<std::optional<Result<ButtonState>>> next() override {
    if (steps_.empty()) co_return std::nullopt;
    Step step = steps_.front();
    steps_.pop_front();
    *clock_ += step.advance;
    co_return std::optional<Result<ButtonState>>(step.item);
  }

 private:
  std::deque<Step> steps_;
  std::shared_ptr<Clock::time_point> clock_;
};

class ScriptedDriver final : public ButtonDriver {
 public:
  ScriptedDriver(std::deque<Step> steps, std::shared_ptr<Clock::time_point> clock)
      : steps_(std::move(steps)), clock_(std::move(clock)) {}
  Result<std::unique_ptr<ButtonEventStream>> open_uevent_socket() override {
    if (refuse) return fail("Operation not permitted (os error 1)");
    // The script is copied, so the driver keeps its own steps and the stream empties only its
    // copy.
    return std::unique_ptr<ButtonEventStream>(std::make_unique<ScriptedStream>(steps_, clock_));
  }
  bool refuse = false;

 private:
  std::deque<Step> steps_;
  std::shared_ptr<Clock::time_point> clock_;
};

class ButtonManagerTest : public dalk::testing::AsyncTest {
 protected:
  std::vector<std::string> run_steps(std::deque<Step> steps, bool fail_actions = false) {
    // With a press at 1000 s, a release step of 4900 ms moves the clock to 1004.9 s, a hold of 4.9
    // s.
    auto clock = std::make_shared<Clock::time_point>(Clock::time_point{} + 1000s);
    auto manager = std::make_shared<dalk::testing::FakeDeviceManager>();
    manager->fail_actions(fail_actions);
    ButtonManager bm{std::make_shared<ScriptedDriver>(std::move(steps), clock), manager, [clock] { return *clock; }};
    run(button_manager_task(bm));
    return manager->actions();
  }
};

TEST_F(ButtonManagerTest, HoldTimeChoosesTheAction) {
  (void)dalk::testing::LogCapture::instance("info");
  // The holds sit on both sides of the 5 s and 10 s limits, and zero is the shortest possible
  // press.
  const std::pair<Clock::duration, std::vector<std::string>> cases[] = {
      {4900ms, {"reboot"}},         {5000ms, {"factory_reset"}}, {9900ms, {"factory_reset"}},
      {10000ms, {}},                {0ms, {"reboot"}},
  };
  for (const auto& [held, actions] : cases) {
    EXPECT_EQ(run_steps({{0s, kPress}, {held, kRelease}}), actions) << held.count();
  }
  // Only the 10000 ms case reaches the ignoring branch, so the line is logged once over the five
  // runs.
  EXPECT_EQ(dalk::testing::LogCapture::instance().occurrences("Reset button pressed for more than 10 seconds, ignoring"), 1u);
}

TEST_F(ButtonManagerTest, UnpairedEventsAndErrors) {
  (void)dalk::testing::LogCapture::instance("info");
  // A second press restarts the timing; a release without a press and a
  // read error do nothing; a failed action does not stop the task.
  EXPECT_EQ(run_steps({{0s, kRelease}, {0s, kPress}, {8s, kPress}, {2s, kRelease}}), std::vector<std::string>{"reboot"});
  // The first hold spans the read error: 1 s + 1 s = 2 s, a reboot. The second lasts 6 s, a
  // factory reset, and is recorded although the reboot before it failed.
  EXPECT_EQ(run_steps({{0s, kPress}, {1s, fail("Network is down (os error 100)")}, {1s, kRelease},
                       {0s, kPress}, {6s, kRelease}},
                      true),
            (std::vector<std::string>{"reboot", "factory_reset"}));
  const std::string lines[] = {
      "New button event: Ok(Released(Reset))",
      "Button released without being pressed: Reset",
      "Button pressed without being released: Reset",
      "New button event: Err(Network is down (os error 100))",
      "Error while reading button event: Network is down (os error 100)",
      "Rebooting the system",
      "Error while rebooting: reboot failed",
      "Performing factory soft reset",
      "Error while factory soft reset: Wrong password or other error: kelo failed",
  };
  // Some lines are logged more than once, such as the reboot line in both runs, so at least one
  // occurrence is asked for, not exactly one.
  for (const auto& line : lines) EXPECT_GE(dalk::testing::LogCapture::instance().occurrences("dalk::button_manager: " + line), 1u) << line;
}

TEST_F(ButtonManagerTest, StreamThatCannotOpenIsAnInternalError) {
  auto clock = std::make_shared<Clock::time_point>();
  auto driver = std::make_shared<ScriptedDriver>(std::deque<Step>{}, clock);
  driver->refuse = true;
  // No time function is given: the task calls now() before it opens the stream, so the default one
  // serves here.
  ButtonManager bm{driver, std::make_shared<dalk::testing::FakeDeviceManager>()};
  try {
    run(button_manager_task(bm));
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "BUG: Can't create button stream: Operation not permitted (os error 1)");
  }
}

}  // namespace
}  // namespace dalk::system
