/*
 * Tests the tasks that turn WiFi status, alarms, upgrade progress, platform events and the LED
 * setting into LedEvents for the LED engine. Most tests spawn one source, feed it from a fake or a
 * channel, and compare the events that come out of an mpsc channel. Two tests start the engine as
 * well, and one of them follows an alarm down to the bytes on a recorded SPI device. Waits are
 * mostly bounded polls, so a failing test usually ends in a failed expectation and not in a hang.
 */
#include "dalk/led/tasks.hpp"

#include "dalk/test_support/async.hpp"
#include "dalk/test_support/fake_device_manager.hpp"
#include "dalk/test_support/log_capture.hpp"
#include "recording_spi.hpp"
#include "dalk/led/strip.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace dalk::led {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using testing::FakeDeviceManager;

using namespace boost::asio::experimental::awaitable_operators;

// The detached LED tasks stay parked on the manager's event channel until
// the runtime ends; the manager, a base, goes after the runtime.
struct ManagerHolder {
  std::shared_ptr<FakeDeviceManager> manager = std::make_shared<FakeDeviceManager>();
};

// ManagerHolder must stay the first base: bases are destroyed in reverse order, so AsyncTest goes
// while the manager still exists.
class LedTasksTest : public ManagerHolder, public dalk::testing::AsyncTest {
 protected:

  // The events that arrive within a short while.
  static awaitable<std::vector<LedEvent>> drain(mpsc::Receiver<LedEvent>& rx) {
    std::vector<LedEvent> got;
    for (;;) {
      // The 200ms start anew for each event. Index 1 means the timer won, and an empty optional
      // means the channel is closed; either one ends the collection.
      auto r = co_await (rx.recv() || sleep_for(200ms));
      if (r.index() == 1 || !std::get<0>(r)) co_return got;
      got.push_back(*std::get<0>(r));
    }
  }
};

// Builds one scripted status. No signal means no link at all, so wifi(true, std::nullopt) is a
// station that is configured but not connected.
Result<device::ActiveWifiStatus> wifi(bool configured, std::optional<std::int32_t> signal) {
  device::ActiveWifiStatus s;
  if (configured) s.status.configuration = device::WifiConfiguration{device::WifiMode::Station, "home", {}};
  if (signal) s.status.sta_link_state = device::WifiLinkState{"home", *signal};
  return s;
}

TEST_F(LedTasksTest, StartSendsTheSettingFirst) {
  // One answer serves both rounds of the loop, because the fake repeats its last one.
  manager->script_wifi({wifi(true, -40)});
  for (bool enabled : {false, true}) {
    run([&]() -> awaitable<void> {
      auto ex = co_await boost::asio::this_coro::executor;
      auto [context, setting] = new_led_task_context({}, manager, enabled, {});
      auto [ctx, crx] = mpsc::channel<LedCommand>(kLedCommandCapacity);
      start_leds(ex, context, ctx);
      context.led_driver.send(LedEvent::DeviceReady);
      // DeviceReady and the WiFi status can lead to commands too, but the stored setting has to
      // come out ahead of them.
      auto first = co_await crx.recv();
      EXPECT_EQ(first, enabled ? LedCommand::enable() : LedCommand::disable());
    }());
  }
}

TEST_F(LedTasksTest, WifiStatusBecomesOneEventPerChange) {
  manager->script_wifi({wifi(true, 0), fail("no ubus"), wifi(true, std::nullopt), wifi(true, std::nullopt),
                        wifi(false, std::nullopt), wifi(true, -55)});
  auto events = run([&]() -> awaitable<std::vector<LedEvent>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [tx, rx] = mpsc::channel<LedEvent>(kLedEventCapacity);
    auto task = spawn(ex, "wifi", wifi_led_task(manager, tx, 1ms));
    // Every scripted answer read (the last one repeats), then what was sent.
    for (int i = 0; i < 400 && manager->wifi_reads() < 8; ++i) co_await sleep_for(5ms);
    auto got = co_await drain(rx);
    task.abort();
    co_return got;
  }());
  // The first two answers give one WifiError between them and the two equal ones a single
  // WifiConnecting. The unconfigured status is an error again, and the signal of -55 is a
  // connection; its repeats add nothing.
  EXPECT_EQ(events, (std::vector<LedEvent>{LedEvent::WifiError, LedEvent::WifiConnecting, LedEvent::WifiError,
                                           LedEvent::WifiConnected}));
}

enum class Alarm { Started, Stopped, Snoozed };
// Everything except Started counts as the end, so a snoozed alarm clears the strip too.
std::optional<LedEvent> alarm_event(Alarm a) {
  return a == Alarm::Started ? LedEvent::ClockAlarm : LedEvent::ClockAlarmEnded;
}

TEST_F(LedTasksTest, AlarmShowsOnTheStripAndEndsWithIt) {
  // The whole chain: alarm bus -> LED task -> engine -> strip driver -> SPI.
  manager->script_wifi({fail("no link")});  // WifiError: below the alarm
  auto log = std::make_shared<testing::RecordingSpi::Log>();
  log->keep_recent_only = true;
  const testing::Bytes dark{0xE0, 0, 0, 0};
  run([&]() -> awaitable<void> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [bus, bus_rx] = broadcast::channel<Alarm>(8);
    auto strip = start_platform_led_driver(ex, "/dev/spidev0.0", testing::recording_opener(log));
    // The feed's subscription is taken here, before the first bus.send below.
    auto [context, setting] = new_led_task_context({}, manager, true, alarm_led_feed(bus.subscribe(), alarm_event));
    start_leds(ex, context, strip);
    context.led_driver.send(LedEvent::DeviceReady);
    auto led0 = [&] { return testing::last_frame_led(*log, 0); };
    bus.send(Alarm::Started);
    // Breathe orange: lit, at full brightness, with the orange's blue-green-red order.
    auto lit_red = [&] { return led0().size() == 4 && led0()[0] == 0xFF && led0()[3] > 0; };
    for (int i = 0; i < 800 && !lit_red(); ++i) co_await sleep_for(5ms);
    // The strip keeps moving, so the checks below share one copy instead of reading the log again
    // for each byte.
    const auto lit = led0();
    EXPECT_EQ(lit.size(), 4u);
    // EXPECT_EQ does not stop the test, and the ASSERT macros use a plain return that a coroutine
    // does not allow, so the indexing needs its own guard.
    if (lit.size() == 4) {
      EXPECT_EQ(lit[0], 0xFF);
      EXPECT_LE(lit[1], lit[2]);  // blue is the smallest channel of the orange
      EXPECT_LE(lit[2], lit[3]);
    }
    bus.send(Alarm::Stopped);
    for (int i = 0; i < 400 && led0() != dark; ++i) co_await sleep_for(5ms);
    EXPECT_EQ(led0(), dark);
  }());
}

enum class Upgrade { None, Started, Progress, Finished, Installing, Failed };

TEST_F(LedTasksTest, UpgradeStatusSendsOnlyItsPhases) {
  // Counts the calls of classify, including those that give no event, which is how the test knows
  // that a value such as Progress has been looked at.
  std::atomic<int> seen = 0;
  auto classify = [&seen](Upgrade u) -> std::optional<LedEvent> {
    ++seen;
    switch (u) {
      case Upgrade::Started:
      case Upgrade::Installing: return LedEvent::DownloadOrUpgradeStarted;
      case Upgrade::Finished: return LedEvent::DownloadOrUpgradeSuccess;
      case Upgrade::Failed: return LedEvent::DownloadOrUpgradeError;
      default: return std::nullopt;
    }
  };
  auto events = run([&]() -> awaitable<std::vector<LedEvent>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [status, status_rx] = watch::channel<Upgrade>(Upgrade::None);
    auto [tx, rx] = mpsc::channel<LedEvent>(16);
    auto task = spawn(ex, "upgrade", upgrade_led_feed(status.subscribe(), classify)(tx));
    int sent = 0;
    for (Upgrade u : {Upgrade::Started, Upgrade::Progress, Upgrade::Progress, Upgrade::Finished, Upgrade::Installing}) {
      status.send(u);
      ++sent;
      // Waits until the feed has classified this value before sending the next, so that no status
      // is replaced unseen.
      for (int i = 0; i < 400 && seen < sent; ++i) co_await sleep_for(5ms);
    }
    auto got = co_await drain(rx);
    task.abort();
    co_return got;
  }());
  // Progress sends nothing. Installing maps to the same event as Started and is sent again,
  // because Finished came between them.
  EXPECT_EQ(events, (std::vector<LedEvent>{LedEvent::DownloadOrUpgradeStarted, LedEvent::DownloadOrUpgradeSuccess,
                                           LedEvent::DownloadOrUpgradeStarted}));
}


TEST_F(LedTasksTest, AlarmEventsAreDroppedWhenTheEngineIsFull) {
  (void)dalk::testing::LogCapture::instance("info");
  auto events = run([&]() -> awaitable<std::vector<LedEvent>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [bus, bus_rx] = broadcast::channel<Alarm>(8);
    auto [tx, rx] = mpsc::channel<LedEvent>(kLedEventCapacity);
    auto task = spawn(ex, "alarm", alarm_led_feed(bus.subscribe(), alarm_event)(tx));
    bus.send(Alarm::Snoozed);
    // Receiving this event shows that the feed is running and leaves the channel empty for the
    // next step.
    auto snoozed = co_await rx.recv();
    EXPECT_EQ(snoozed, LedEvent::ClockAlarmEnded);
    // These four take up the channel's whole capacity; the test depends on kLedEventCapacity
    // matching this count.
    for (int i = 0; i < 4; ++i) tx.try_send(LedEvent::WifiScan);
    bus.send(Alarm::Started);  // no room: lost
    // Gives the feed time to pick up the alarm and fail to pass it on. Draining earlier would make
    // room and let the event through.
    co_await sleep_for(50ms);
    auto got = co_await drain(rx);
    bus.send(Alarm::Started);  // room again
    auto again = co_await rx.recv();
    // The lost alarm is not sent again later, but the feed goes on working and delivers the next
    // one.
    EXPECT_EQ(again, LedEvent::ClockAlarm);
    task.abort();
    co_return got;
  }());
  EXPECT_EQ(events, std::vector<LedEvent>(4, LedEvent::WifiScan));
  EXPECT_EQ(dalk::testing::LogCapture::instance().occurrences("dalk::led: Failed to send command: no available capacity"), 1u);
}

TEST_F(LedTasksTest, SettingAndScanChangesFollow) {
  auto events = run([&]() -> awaitable<std::vector<LedEvent>> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto [state, state_rx] = watch::channel<LedState>(LedState::Enabled);
    auto [tx, rx] = mpsc::channel<LedEvent>(16);
    auto setting = spawn(ex, "setting", led_setting_task(state.subscribe(), tx));
    auto scans = spawn(ex, "scans", platform_led_feed(manager->subscribe_events())(tx));
    state.send(LedState::Disabled);
    // Taking Disable out before any scan event is sent keeps the order fixed, although two
    // separate tasks write to the same channel.
    auto first = co_await rx.recv();
    EXPECT_EQ(first, LedEvent::Disable);
    manager->send_event(device::PlatformEvent::WifiScanStarted);
    manager->send_event(device::PlatformEvent::WifiScanEnded);
    auto got = co_await drain(rx);
    setting.abort();
    scans.abort();
    co_return got;
  }());
  EXPECT_EQ(events, (std::vector<LedEvent>{LedEvent::WifiScan, LedEvent::WifiScanEnded}));
}

}  // namespace
}  // namespace dalk::led
