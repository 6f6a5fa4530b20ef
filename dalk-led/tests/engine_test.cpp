/*
 * Tests the LED engine from the inside out. First apply_led_event is called on plain slots, which
 * shows the choice of commands without channels or time, then the log texts are compared. The
 * LedDriverTest cases run the real coroutine between two channels and look at order, a full
 * channel and a closed one. Expected commands are written out by hand in the table, while the last
 * test gets its own by replaying the events through apply_led_event.
 */
#include "dalk/led/engine.hpp"

#include "dalk/test_support/async.hpp"
#include "dalk/test_support/log_capture.hpp"

#include <gtest/gtest.h>

namespace dalk::led {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

LedCommand effect(EffectKind kind, Rgb c, std::chrono::nanoseconds cycle) {
  return LedCommand::set_effect(LedEffect{kind, c}, LedEffectDuration::persistent(), cycle);
}
const LedCommand kGreenFlash =
    LedCommand::set_effect(LedEffect{EffectKind::Solid, {0, 255, 0}}, LedEffectDuration::temporary_for(2s), 0ns);
const LedCommand kAlarm = effect(EffectKind::Breathe, {255, 122, 13}, 4s);
const LedCommand kScan = effect(EffectKind::KnightRider, {107, 80, 255}, 1s);

// Starts from empty slots and throws away the commands of the setup events, so a flash raised
// during the setup is already used up when the tested event comes.
LedCommands after(std::initializer_list<LedEvent> setup, LedEvent event) {
  LedSlots slots;
  for (LedEvent e : setup) apply_led_event(slots, e);
  return apply_led_event(slots, event);
}

// Empty braces for an argument mean that no such command is expected, which differs from
// off_command(), an actual command to go dark.
LedCommands commands(std::optional<LedCommand> pass, std::optional<LedCommand> flash, std::optional<LedCommand> main) {
  LedCommands c;
  c.pass_through = pass;
  c.flash = flash;
  c.main = main;
  return c;
}

TEST(LedEngine, PicksTheCommandsOfEachEventByPriority) {
  using E = LedEvent;
  struct Case {
    const char* name;
    std::initializer_list<LedEvent> setup;
    LedEvent event;
    LedCommands expected;
  };
  // Each row gives the events before, the tested event and the three commands expected. A connect
  // flash comes without a main command when a scan or a price is set, but with off_command() when
  // nothing is and with the alarm when one is running. The upgrade row expects its flash as main,
  // again on a later event, because that slot isn't emptied by reading.
  const Case cases[] = {
      {"ready with nothing set", {}, E::DeviceReady, commands({}, {}, off_command())},
      {"disable", {}, E::Disable, commands(LedCommand::disable(), {}, off_command())},
      {"enable during an alarm", {E::ClockAlarm}, E::Enable, commands(LedCommand::enable(), {}, kAlarm)},
      {"connected alone", {}, E::WifiConnected, commands({}, kGreenFlash, off_command())},
      {"connected during an alarm", {E::ClockAlarm}, E::WifiConnected, commands({}, kGreenFlash, kAlarm)},
      {"connected during a scan", {E::WifiScan}, E::WifiConnected, commands({}, kGreenFlash, {})},
      {"connected with a price", {E::PriceUp}, E::WifiConnected, commands({}, kGreenFlash, {})},
      {"wifi error outranks a scan", {E::WifiScan, E::PriceUp}, E::WifiError, commands({}, {}, off_command())},
      {"either price end empties", {E::PriceUp}, E::PriceDownEnded, commands({}, {}, off_command())},
      {"upgrade flash repeats", {E::DownloadOrUpgradeSuccess}, E::WifiScan,
       commands({}, {}, LedCommand::set_effect(LedEffect{EffectKind::Solid, {0, 255, 0}},
                                               LedEffectDuration::temporary_for(2s), 0ns))},
      {"initialising outranks the alarm", {E::ClockAlarm, E::DeviceInitializing}, E::WifiScan,
       commands({}, {}, kScan)},
      {"scan below preview", {E::PreviewScene}, E::WifiScan,
       commands({}, {}, effect(EffectKind::Solid, {255, 255, 255}, 1s))},
      {"alarm ended falls back", {E::WifiScan, E::ClockAlarm}, E::ClockAlarmEnded, commands({}, {}, kScan)},
  };
  // The name is printed on failure, as the loop gives all rows the same source line.
  for (const auto& c : cases) EXPECT_EQ(after(c.setup, c.event), c.expected) << c.name;
}

TEST(LedEngine, FlashIsSentOnlyOnce) {
  LedSlots slots;
  EXPECT_TRUE(apply_led_event(slots, LedEvent::WifiConnected).flash);
  // The second event uses the same slots, so this fails if the flash is read without being taken
  // out.
  EXPECT_FALSE(apply_led_event(slots, LedEvent::PriceUp).flash);
}

TEST(LedText, FormsOfTheLogLines) {
  EXPECT_EQ(to_string(kAlarm), "SetEffect(Breathe(Rgb { r: 255, g: 122, b: 13 }), Persistent, 4s)");
  EXPECT_EQ(to_string(kGreenFlash), "SetEffect(Solid(Rgb { r: 0, g: 255, b: 0 }), Temporary(2s), 0ns)");
  EXPECT_EQ(to_string(off_command()), "SetEffect(None, Persistent, 0ns)");
  // A whole number keeps its decimal point in the text.
  EXPECT_EQ(to_string(LedCommand::set_brightness(1.0f)), "SetBrightness(1.0)");
  EXPECT_EQ(to_string(LedCommand::set_brightness(0.5f)), "SetBrightness(0.5)");
  EXPECT_EQ(duration_text(1500ms), "1.5s");
  EXPECT_EQ(duration_text(2ms), "2ms");
  // The last name of the table: it would come out wrong if an entry before it were missing.
  EXPECT_EQ(to_string(LedEvent::PreviewSceneEnded), "PreviewSceneEnded");
}

class LedDriverTest : public dalk::testing::AsyncTest {};

TEST_F(LedDriverTest, SendIsANoOpBeforeStartThenCommandsComeInOrder) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [ctx, crx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
    LedDriver driver;
    driver.send(LedEvent::ClockAlarm);  // before start: dropped
    // From here events have a channel to go to; the driver's own send and the returned sender feed
    // the same one.
    auto events = driver.start(ex, ctx);
    driver.send(LedEvent::Disable);
    auto first = co_await crx.recv();
    // One Disable gives two commands, the pass-through and then main. Main is off and not the
    // alarm, which shows that the early ClockAlarm never reached the slots.
    auto second = co_await crx.recv();
    EXPECT_EQ(first, LedCommand::disable());
    EXPECT_EQ(second, off_command());
    // Nothing more may follow: a queued ClockAlarm would have left a further command.
    EXPECT_FALSE(crx.try_recv());
  }());
}

TEST_F(LedDriverTest, SendDropsWhenTheChannelIsFull) {
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    // The strip driver's channel holds one command: the engine blocks on
    // its second send and the event channel fills behind it.
    auto [ctx, crx] = mpsc::channel<LedCommand>(1);
    LedDriver driver;
    auto events = driver.start(ex, ctx);
    for (int i = 0; i < 10; ++i) driver.send(LedEvent::Disable);
    // Gives the engine time to take an event and get stuck on its second command before the
    // commands are drained.
    co_await sleep_for(50ms);
    int received = 0;
    while (co_await finishes_soon(crx.recv())) ++received;
    // Each taken event gives two commands; at most 1 + 4 events got in.
    EXPECT_LE(received, 10);
    // At least one event gets through whole.
    EXPECT_GE(received, 2);
  }());
}

TEST_F(LedDriverTest, ClosedStripDriverLosesCommandsButKeepsTheEngine) {
  auto& log = dalk::testing::LogCapture::instance("info");
  // The log is shared by the tests of the process, so only lines after this mark are counted.
  const auto from = log.mark();
  run([]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [ctx, crx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
    // Closed before the engine starts, so that each of its sends fails, beginning with the first.
    crx.close();
    auto [etx, erx] = mpsc::channel<LedEvent>(kLedEventCapacity);
    // The task is spawned directly because a LedDriver would keep a sender of its own, and the
    // join below would then never return.
    auto engine = spawn(ex, "engine", led_driver_task(std::move(erx), ctx));
    co_await etx.send(LedEvent::ClockAlarm);
    co_await etx.send(LedEvent::WifiScan);
    { auto gone = std::move(etx); }
    co_await engine.join();  // ends once the last event sender is gone
  }());
  // Every command of both events is named once as lost: the engine went on
  // after the first failure.
  LedSlots slots;
  // Replaying the events on fresh slots gives the commands that must have been lost: the alarm
  // twice, since it outranks the scan set by the second event.
  std::vector<LedCommand> lost;
  for (LedEvent event : {LedEvent::ClockAlarm, LedEvent::WifiScan}) {
    const LedCommands out = apply_led_event(slots, event);
    for (const auto* command : {&out.pass_through, &out.flash, &out.main}) {
      if (*command) lost.push_back(**command);
    }
  }
  // With an empty list the count below would compare 0 with 0 and prove nothing.
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(log.count(from, {"ERROR", "Failed to send LED command"}), lost.size()) << log.text();
  for (const auto& command : lost) {
    const std::string line = "Failed to send LED command " + to_string(command) + ": channel closed";
    // At least one and not exactly one, because both events lose the same alarm command and so log
    // the same line twice.
    EXPECT_GE(log.count(from, {"ERROR", line}), 1u) << log.text();
  }
}

}  // namespace
}  // namespace dalk::led
