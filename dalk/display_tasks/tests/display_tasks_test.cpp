/*
 * Runs the display tasks on a real runtime against a recording screen, fake device and system, and
 * a local statistics server, and compares the screen calls, log lines and requests they leave
 * behind. A typical test scripts the fakes, starts a task, waits with eventually() until the
 * expected record appears, and then aborts the task or drops the sender it listens to and joins
 * it. Watch channels keep just the newest value, so tests that check successive states wait for
 * the effect of one before sending the next. The pure rules for signal level, snoozing, level
 * steps and shown addresses are checked directly, without a runtime.
 */
#include <gtest/gtest.h>

#include "../../stats_client/tests/stats_server.hpp"
#include "display_fakes.hpp"

#include <algorithm>
#include <thread>

namespace dalk::display_tasks {
namespace {

using namespace std::chrono_literals;
using dalk::testing::eventually;
using dalk::testing::StatsReply;
using dalk::testing::StatsServer;
using testing::FakeDevice;
using testing::FakeScreen;
using testing::FakeSystem;

using Calls = std::vector<std::string>;

// Shared setting for the task tests. Members are destroyed in reverse order of declaration, so the
// runtime goes while the server is still there. Tasks get the fakes as shared pointers, which lets
// a test replace display or device between runs.
class DisplayTasksTest : public ::testing::Test {
 protected:
  DisplayTasksTest() : from_(dalk::testing::task_log().mark()) {
    // The periods and pauses shrink to milliseconds so that loops turn many times within one wait.
    // A test that needs a pause to hold copies these timings and lengthens that one.
    fast.clock_period = 10ms;
    fast.wifi_period = 10ms;
    fast.step_pause = 1ms;
    fast.downloaded_pause = 1ms;
    fast.access_info_pause = 1ms;
    fast.address_retry_pause = 1ms;
    settings.base_url = server.base_url();
    settings.refresh_period = 50ms;
  }

  std::size_t logged(std::initializer_list<std::string_view> fragments) const {
    // Counting starts at the mark taken when the fixture was built. The log is reached through a
    // global function, so without the mark lines from earlier tests in the same process would be
    // counted too.
    return dalk::testing::task_log().count(from_, fragments);
  }
  // Runs a task that ends by itself, bounded.
  void finish(boost::asio::awaitable<void> task) {
    auto handle = spawn(rt.executor(), "task under test", std::move(task));
    // The join is limited to 10 s, so a task that fails to end does not hang the test run.
    rt.block_on(handle.join(), 10s);
  }
  JoinHandle<void> start(boost::asio::awaitable<void> task) {
    return spawn(rt.executor(), "task under test", std::move(task));
  }
  bool shows(const std::string& call) const {
    const auto calls = display->calls->entries();
    // Looks for the exact text anywhere in the record, so it says nothing about order or repeats.
    // A test that must tell a new call from an old equal one has to clear the record first.
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  std::size_t from_;
  StatsServer server;
  Runtime rt{4};
  std::shared_ptr<FakeScreen> display = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
  Timings fast;
  stats::StatsSettings settings;
  config::FormatsSender formats_tx = watch::channel<std::uint64_t>(0).first;
  // Taken from formats_tx, so it must be declared after it. The sender lives as long as the
  // fixture, which keeps this watch open for the tasks.
  config::FormatsReceiver formats_rx = formats_tx.subscribe();
};

TEST(DisplayRulesTest, SignalLevels) {
  // The pairs sit on both sides of each edge: -60 is the weakest reading that still gives 3, -61
  // to -75 give 2, and -76 falls to 1. A reading of 0 counts as no signal, the same as having none
  // at all.
  const std::pair<std::optional<std::int32_t>, int> cases[] = {
      {std::nullopt, 0}, {0, 0}, {-30, 3}, {-60, 3}, {-61, 2}, {-75, 2}, {-76, 1}, {-95, 1}};
  for (const auto& [dbm, level] : cases) EXPECT_EQ(wifi_signal_level(dbm), level) << dbm.value_or(0);
}

TEST(DisplayRulesTest, SnoozeAvailability) {
  using config::SnoozeLimit;
  // The second argument of snooze_available is the number of snoozes already used. With a limit of
  // three, a count of 2 leaves one more and a count of 3 leaves none. An alarm without snooze
  // options can't be snoozed even at 0.
  auto options = [](SnoozeLimit l) { return std::optional<config::SnoozeOptions>(config::SnoozeOptions{l, {}}); };
  EXPECT_FALSE(snooze_available(std::nullopt, 0));
  EXPECT_TRUE(snooze_available(options(SnoozeLimit::Forever), 100));
  EXPECT_TRUE(snooze_available(options(SnoozeLimit::Three), 2));
  EXPECT_FALSE(snooze_available(options(SnoozeLimit::Three), 3));
  EXPECT_TRUE(snooze_available(options(SnoozeLimit::Five), 4));
  EXPECT_FALSE(snooze_available(options(SnoozeLimit::Five), 5));
}

TEST(DisplayRulesTest, StepsAndNightModeTexts) {
  // A step is 10 points, held within 0 to 100: 95 + 10 would be 105 and stops at 100, 5 - 10 stops
  // at 0, and 40 goes down to 30. The clamp at 0 matters because the levels are passed on as
  // unsigned bytes.
  EXPECT_EQ(step_percent(95, AdjustEvent::Increase), 100);
  EXPECT_EQ(step_percent(100, AdjustEvent::Increase), 100);
  EXPECT_EQ(step_percent(5, AdjustEvent::Decrease), 0);
  EXPECT_EQ(step_percent(0, AdjustEvent::Decrease), 0);
  EXPECT_EQ(step_percent(40, AdjustEvent::Decrease), 30);
  night_mode::NightModeSettings s{config::TimeOfDay::hms(22, 30), config::TimeOfDay::hms(6, 30), 25, 40, true};
  // The text names the next change, not the current period: while night mode is active it gives
  // the end time, 06:30, and otherwise the start, 22:30. With the schedule disabled there is no
  // next change and the text is empty.
  EXPECT_EQ(night_mode_status_text(true, s), "Until 06:30");
  EXPECT_EQ(night_mode_status_text(false, s), "Until 22:30");
  s.enabled = false;
  EXPECT_EQ(night_mode_status_text(false, s), "");
}

TEST_F(DisplayTasksTest, WifiStatusShowsLevelAndOffline) {
  auto link = [](std::int32_t dbm) {
    device::ActiveWifiStatus s;
    s.status.sta_link_state = device::WifiLinkState{"Home", dbm};
    return Result<device::ActiveWifiStatus>(s);
  };
  // Three passes with different link answers: an error, a status without a link, and a link at -70
  // dBm. The first two must look the same on screen, signal 0 and offline, while -70 lies between
  // -61 and -75 and gives level 2.
  device->links = {tl::unexpected(Error("iwinfo failed")), Result<device::ActiveWifiStatus>(device::ActiveWifiStatus{}),
                   link(-70)};
  auto task = start(wifi_status_task(display, device, fast.wifi_period));
  // The fake counts a query when it begins. The fourth one can therefore only start after the
  // third pass has put its calls on screen.
  EXPECT_TRUE(eventually([&] { return device->link_queries >= 4; }));
  task.abort();
  const auto calls = display->calls->entries();
  ASSERT_GE(calls.size(), 7u);
  // Only the first seven calls are compared, because the loop may go on before the abort takes
  // hold. The address is sent in the first pass alone, as it does not change: 3 + 2 + 2 calls.
  EXPECT_EQ(Calls(calls.begin(), calls.begin() + 7),
            (Calls{"set_device_address none", "set_wifi_signal 0", "set_offline true", "set_wifi_signal 0",
                   "set_offline true", "set_wifi_signal 2", "set_offline false"}));
  // The scripted error is returned once, so one warning is due. The second pass, a successful
  // answer without a link, must not log one.
  EXPECT_EQ(logged({"WARN dalk::display_tasks: Failed to retrieve wifi status", "err=", "iwinfo failed"}), 1u);
}

TEST(ShownDeviceAddress, OnlyAddressesAPersonCanOpen) {
  namespace ip = boost::asio::ip;
  // The same link-local address with scope id 3, which its text form carries as a suffix. The rule
  // must recognise the address by its bits, zone or no zone.
  const ip::address_v6 zoned(ip::make_address_v6("fe80::ff:fea0:abff").to_bytes(), 3);
  const std::pair<std::optional<ip::address>, std::optional<std::string>> cases[] = {
      {ip::make_address("192.168.77.20"), "192.168.77.20"},
      {ip::make_address("2001:db8::1"), "2001:db8::1"},
      {ip::make_address("fe80::ff:fea0:abff"), std::nullopt},
      {ip::address(zoned), std::nullopt},  // with its interface's zone
      {ip::make_address("febf::1"), std::nullopt},  // the top of fe80::/10
      {ip::make_address("fec0::1"), "fec0::1"},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [address, shown] : cases) {
    EXPECT_EQ(shown_device_address(address), shown) << (address ? address->to_string() : "none");
  }
}

TEST_F(DisplayTasksTest, WifiStatusKeepsTheShownAddressTheDevicesOwn) {
  // The home network goes (leaving the link-local address, then none),
  // comes back, and the device moves to another one.
  device->addresses = {"192.168.77.20", "192.168.77.20", "fe80::ff:fea0:abff", std::nullopt, "192.168.77.20",
                       "10.0.0.7"};
  auto task = start(wifi_status_task(display, device, fast.wifi_period));
  // Six answers are scripted, so the start of a seventh query means that the sixth answer has been
  // handled.
  EXPECT_TRUE(eventually([&] { return device->address_queries >= 7; }));
  task.abort();
  Calls addresses;
  for (const auto& call : display->calls->entries()) {
    if (call.starts_with("set_device_address")) addresses.push_back(call);
  }
  EXPECT_EQ(addresses, (Calls{"set_device_address 192.168.77.20", "set_device_address none",
                              "set_device_address 192.168.77.20", "set_device_address 10.0.0.7"}));
}

TEST_F(DisplayTasksTest, ClockFollowsZoneAndTimeSystem) {
  auto cfg = dalk::testing::memory_config();
  auto task = start(clock_tick_task(display, device, cfg, fast.clock_period));
  EXPECT_TRUE(eventually([&] { return shows("set_current_time Europe/Prague 24h"); }));
  // Set directly, without the announcement change_zone() would make. The clock has to find the new
  // zone by asking the device again on a later tick.
  device->zone = time::Timezone::from_name("Asia/Tokyo").value();
  {
    // The configuration comes in as a parameter because a coroutine keeps its parameters in its
    // frame, but not the captures of the lambda that made it. The write lock is released when w
    // goes out of scope at the end.
    auto set12 = [](dalk::widget_tasks::SharedConfig c) -> boost::asio::awaitable<void> {
      auto w = co_await c->write();
      w->config.set_time_system(config::TimeFormat::Hour12);
    };
    rt.block_on(set12(cfg), 5s);
  }
  EXPECT_TRUE(eventually([&] { return shows("set_current_time Asia/Tokyo 12h"); }));
  task.abort();
}

// Ticks within one minute change nothing on screen and send nothing: 35
// ticks of 10 ms cross at most one minute boundary.
TEST_F(DisplayTasksTest, ClockSendsEachShownMinuteOnce) {
  auto cfg = dalk::testing::memory_config();
  auto task = start(clock_tick_task(display, device, cfg, fast.clock_period));
  EXPECT_TRUE(eventually([&] { return shows("set_current_time Europe/Prague 24h"); }));
  std::this_thread::sleep_for(350ms);
  task.abort();
  const auto calls = display->calls->entries();
  // The recorded text holds zone and format but not the minute, so two different minutes leave
  // equal entries. One is expected for the starting minute and a second if the 350 ms cross into
  // the next; sending on each tick would give about 35.
  EXPECT_LE(std::count(calls.begin(), calls.end(), std::string("set_current_time Europe/Prague 24h")), 2);
}

TEST_F(DisplayTasksTest, TimezoneChangesBeforeTheTaskLooksGiveOneLine) {
  auto [tx, rx] = watch::channel<time::Timezone>(time::Timezone());
  // Both changes are made before the task starts. The watch keeps the last value only, so Berlin
  // is overwritten and the single log line must name Paris.
  tx.send(time::Timezone::from_name("Europe/Berlin").value());
  tx.send(time::Timezone::from_name("Europe/Paris").value());
  auto task = start(timezone_watch_task(rx));
  EXPECT_TRUE(eventually([&] { return logged({"INFO dalk::display_tasks: Timezone was changed"}) == 1; }));
  EXPECT_EQ(logged({"Timezone was changed", "Europe/Paris"}), 1u);
  {
    // A structured binding can't be destroyed on its own, so the sender is moved into a local that
    // dies at the end of this block. With the sender gone the watch closes, and the task must
    // return instead of waiting on.
    auto gone = std::move(tx);
  }
  rt.block_on(task.join(), 5s);
  EXPECT_TRUE(display->calls->entries().empty());
}

TEST_F(DisplayTasksTest, ConnectionScreensByDeviceState) {
  struct Case {
    device::DeviceState state;
    bool upgrade_result;
    std::vector<std::optional<std::string>> addresses;
    Calls calls;
    int address_queries;
    Calls actions;
  };
  device::WifiStatus in_use;
  in_use.configuration = device::WifiConfiguration{device::WifiMode::Station, "Home", {}};
  // This link state marks the network as the one in use. The SSID shown must come from this entry.
  in_use.sta_link_state = device::WifiLinkState{"Home", -50};
  // When no usable address ever comes, the task gives up after 11 queries, and a link-local
  // address counts as unusable. The pending upgrade result is shown, as states 3 and 4, only on an
  // operational device; a factory-default one takes it without showing it, and one in set-up does
  // not take it. In set-up, having no address at all leads to a soft factory reset, while a
  // link-local one lets set-up finish.
  const Case cases[] = {
      {device::DeviceState::Operational, false, {std::nullopt}, Calls{"set_connection_state 1", "set_wifi_ssid Home", "set_connection_state 2",
                                                                       "set_ready true", "set_connection_state 3"},
       11, {"take upgrade result"}},
      {device::DeviceState::Operational, true, {"10.0.0.7"},
       Calls{"set_upgrade_state 3", "set_upgrade_state 4", "set_connection_state 1", "set_wifi_ssid Home", "set_device_address 10.0.0.7", "set_connection_state 0", "set_ready true",
             "set_connection_state 3"},
       1, {"take upgrade result"}},
      {device::DeviceState::FactoryDefault, true, {std::nullopt}, Calls{"set_wifi_ssid Tavlo-AB12", "set_setup_state 0"}, 0,
       {"take upgrade result"}},
      {device::DeviceState::DeviceSetup, false, {std::nullopt, std::nullopt, "192.168.1.9"},
       Calls{"set_setup_state 1", "set_wifi_ssid Home", "set_device_address 192.168.1.9", "set_setup_state 5"}, 3, {}},
      {device::DeviceState::DeviceSetup, false, {std::nullopt}, Calls{"set_setup_state 1", "set_wifi_ssid Home", "set_setup_state 4"}, 11,
       {"factory reset soft"}},
      // The link-local address comes before the network's: it is waited past.
      {device::DeviceState::Operational, false, {"fe80::1", "fe80::1", "10.0.0.7"},
       Calls{"set_connection_state 1", "set_wifi_ssid Home", "set_device_address 10.0.0.7", "set_connection_state 0",
             "set_ready true", "set_connection_state 3"},
       3, {"take upgrade result"}},
      {device::DeviceState::Operational, false, {"fe80::1"}, Calls{"set_connection_state 1", "set_wifi_ssid Home", "set_connection_state 2",
                                                                    "set_ready true", "set_connection_state 3"},
       11, {"take upgrade result"}},
      // Set-up is not thrown away for it: the step shows no address.
      {device::DeviceState::DeviceSetup, false, {"fe80::1"},
       Calls{"set_setup_state 1", "set_wifi_ssid Home", "set_device_address none", "set_setup_state 5"}, 11, {}},
  };
  for (const auto& c : cases) {
    // New fakes for each case, since query counters, recorded actions and screen calls would
    // otherwise add up across cases.
    display = std::make_shared<FakeScreen>();
    device = std::make_shared<FakeDevice>();
    device->state = c.state;
    device->upgrade_result = c.upgrade_result;
    device->addresses = c.addresses;
    // A blank status comes first, so taking the SSID from the first entry instead of the network
    // in use would not give Home.
    device->networks = std::vector<device::WifiStatus>{device::WifiStatus{}, in_use};
    finish(connection_screen_task(display, device, fast));
    EXPECT_EQ(display->calls->entries(), c.calls) << static_cast<int>(c.state);
    EXPECT_EQ(device->address_queries.load(), c.address_queries);
    EXPECT_EQ(device->actions.entries(), c.actions);
  }
}

TEST_F(DisplayTasksTest, SetupScreensFollowTheWatch) {
  using initial_setup::InitialSetupState;
  using Kind = InitialSetupState::Kind;
  auto [tx, rx] = initial_setup::setup_state_channel();
  // No address ever comes, so the success step runs through its retries and still has to finish,
  // with the address shown as none.
  device->addresses = {std::nullopt};
  auto task = start(initial_setup_screen_task(display, rx, device, fast));
  // These follow the screen through a whole set-up, including a failed attempt. After the failure
  // the screen returns to the device's own access point: state 3, then the set-up SSID, then state
  // 0 again.
  const std::pair<InitialSetupState, Calls> steps[] = {
      {InitialSetupState::connecting_to_wifi("Home"), {"set_wifi_ssid Home", "set_setup_state 1"}},
      {InitialSetupState::of(Kind::WifiConnectionSuccess), {"set_setup_state 2", "set_device_address none", "set_setup_state 5"}},
      {InitialSetupState::of(Kind::WifiConnectionFailed), {"set_setup_state 3", "set_wifi_ssid Tavlo-AB12", "set_setup_state 0"}},
      {InitialSetupState::of(Kind::UnexpectedError), {"set_setup_state 4"}},
      {InitialSetupState::of(Kind::DeviceSetupSuccess), {"set_setup_state 6", "set_ready true", "set_setup_state 7"}},
  };
  for (const auto& [state, calls] : steps) {
    // Cleared before the send, so that the comparison covers exactly the calls this state causes.
    // Waiting for them before the next round also keeps the watch from dropping a state the task
    // has not yet seen.
    display->calls->clear();
    initial_setup::send_initial_setup_state(tx, state);
    EXPECT_TRUE(eventually([&, &calls = calls] { return display->calls->entries() == calls; }))
        << state.debug();
  }
  EXPECT_EQ(logged({"INFO dalk::display_tasks: Initial setup state was changed", "state=Some(UnexpectedError)"}), 1u);
  {
    auto gone = std::move(tx);
  }
  rt.block_on(task.join(), 5s);
}

TEST_F(DisplayTasksTest, UpgradeScreens) {
  using upgrade::UpgradeStatus;
  using Kind = UpgradeStatus::Kind;
  auto [tx, rx] = watch::channel<std::optional<UpgradeStatus>>(std::nullopt);
  Timings timings = fast;
  // With the 1 ms of the fast timings, set_upgrade_state 4 would follow the full bar and break the
  // exact comparison. Installing arrives during this pause and must show state 1 with no 4 before
  // it.
  timings.downloaded_pause = 60s;  // the install follows well within it
  auto task = start(upgrade_progress_task(display, rx, timings));
  // The layer is opened once, by DownloadStarted; a Downloading status moves the bar alone.
  // Downloaded reports 0 as its progress here, yet the bar must be full, so the task has to use
  // the total for both figures: 12.5 of 12.5.
  const std::pair<UpgradeStatus, Calls> steps[] = {
      {UpgradeStatus{Kind::DownloadStarted, 0, 12.5f, {}}, {"set_download_progress 0 12.5", "set_upgrade_state 0"}},
      {UpgradeStatus{Kind::Downloading, 3.5f, 12.5f, {}}, {"set_download_progress 3.5 12.5"}},
      {UpgradeStatus{Kind::Downloaded, 0, 12.5f, "abc"}, {"set_download_progress 12.5 12.5"}},
      {UpgradeStatus::of(Kind::Installing), {"set_upgrade_state 1"}},
      {UpgradeStatus::of(Kind::Failed), {"set_upgrade_state 2", "set_upgrade_state 4"}},
  };
  for (const auto& [status, calls] : steps) {
    display->calls->clear();
    upgrade::publish_upgrade_status(tx, status);
    EXPECT_TRUE(eventually([&, &calls = calls] { return display->calls->entries() == calls; }));
  }
  {
    auto gone = std::move(tx);
  }
  rt.block_on(task.join(), 5s);
}

// A download that no install follows: the full bar shows, then the layer
// goes; a later download shows it again.
TEST_F(DisplayTasksTest, DownloadScreenGoesWhenNoInstallFollows) {
  using upgrade::UpgradeStatus;
  using Kind = UpgradeStatus::Kind;
  auto [tx, rx] = watch::channel<std::optional<UpgradeStatus>>(std::nullopt);
  auto task = start(upgrade_progress_task(display, rx, fast));
  // The second round shows that the task keeps listening after it has closed the layer, and opens
  // it again with state 0.
  for (int round = 0; round < 2; ++round) {
    display->calls->clear();
    upgrade::publish_upgrade_status(tx, UpgradeStatus{Kind::DownloadStarted, 0, 12.5f, {}});
    // Both calls of the start must be on record before Downloaded is published. Otherwise the
    // watch could replace DownloadStarted before the task has read it, and the layer would never
    // open.
    EXPECT_TRUE(eventually([&] { return display->calls->entries().size() == 2; }));
    upgrade::publish_upgrade_status(tx, UpgradeStatus{Kind::Downloaded, 0, 12.5f, "abc"});
    const Calls expected{"set_download_progress 0 12.5", "set_upgrade_state 0", "set_download_progress 12.5 12.5",
                         "set_upgrade_state 4"};
    EXPECT_TRUE(eventually([&] { return display->calls->entries() == expected; })) << round;
  }
  {
    auto gone = std::move(tx);
  }
  rt.block_on(task.join(), 5s);
}

// Builds a Started event for an alarm that has been snoozed count times already. The screen offers
// another snooze only if count is still below the limit in the options.
alarm::AlarmEvent started(std::string name, std::optional<config::SnoozeOptions> snooze, std::uint32_t count) {
  config::AlarmData data;
  data.name = std::move(name);
  data.snooze_options = snooze;
  return alarm::AlarmEvent{alarm::AlarmEvent::Started{alarm::TriggeredAlarm{data, count}}};
}

TEST_F(DisplayTasksTest, AlarmScreenShowsLabelsAndOutlivesALag) {
  const alarm::AlarmBus bus = alarm::AlarmBus::create();
  // Subscribed before anything is published, so that the events below count as missed by this
  // receiver. A later subscription would start without a backlog and never lag.
  auto events = bus.subscribe();
  // More than the bus keeps before the task first reads: it lags at once.
  for (int i = 0; i < 10; ++i) bus.publish(alarm::AlarmEvent{alarm::AlarmEvent::Snoozed{}});
  auto task = start(alarm_screen_task(display, std::move(events)));
  // Ten events were published and eight calls are expected: the two oldest are lost, and each of
  // the eight the bus kept gives one call. The task must carry on after the lag instead of ending.
  EXPECT_TRUE(eventually([&] { return display->calls->size() == 8; }));
  display->calls->clear();
  // An empty name falls back to the label Alarm. Three snoozes of three are used, so the button is
  // off; the next alarm has used four of five and keeps it.
  bus.publish(started("", config::SnoozeOptions{config::SnoozeLimit::Three, {}}, 3));
  EXPECT_TRUE(eventually([&] { return display->calls->entries() == Calls{"set_ringing_alarm Alarm false", "set_alarm_screen_visible true"}; }));
  display->calls->clear();
  bus.publish(started("Wake", config::SnoozeOptions{config::SnoozeLimit::Five, {}}, 4));
  bus.publish(alarm::AlarmEvent{alarm::AlarmEvent::Stopped{"x"}});
  EXPECT_TRUE(eventually([&] {
    return display->calls->entries() == Calls{"set_ringing_alarm Wake true", "set_alarm_screen_visible true", "set_alarm_screen_visible false"};
  }));
  EXPECT_EQ(logged({"WARN dalk::display_tasks: Alarm screen fell behind"}), 1u);
  task.abort();
}

TEST_F(DisplayTasksTest, AlarmButtonsReachTheBus) {
  const alarm::AlarmBus bus = alarm::AlarmBus::create();
  auto commands = bus.subscribe_commands();
  auto task = start(alarm_event_task(display, bus));
  // The fake screen has this sender only once the task has asked for the button events. Using the
  // optional before then would reach into an empty one.
  EXPECT_TRUE(eventually([&] { return display->alarm_tx.has_value(); }));
  display->alarm_tx->send(AlarmUiEvent::Snooze);
  // Sent without waiting in between, so this also checks that the order is kept. The Stop button
  // becomes StopAll on the bus, since the button does not name an alarm.
  display->alarm_tx->send(AlarmUiEvent::Stop);
  auto next = [&]() { return rt.block_on(commands.recv(), 5s); };
  auto first = next();
  auto second = next();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::holds_alternative<alarm::AlarmCommand::Snooze>(first->value));
  EXPECT_TRUE(std::holds_alternative<alarm::AlarmCommand::StopAll>(second->value));
  EXPECT_EQ(logged({"DEBUG dalk::display_tasks: Alarm event received [Snooze], sending to AlarmBus"}), 1u);
  // Dropping the screen's sender ends the stream of button events, and with it the task.
  display->alarm_tx.reset();
  rt.block_on(task.join(), 5s);
}

TEST_F(DisplayTasksTest, FailedRebootsAreLoggedOncePerRequest) {
  device->fail_reboot = true;
  auto task = start(restart_event_task(display, device));
  EXPECT_TRUE(eventually([&] { return display->restart_tx.has_value(); }));
  // Two taps mean two attempts: a refused reboot must neither end the loop nor swallow the next
  // request.
  display->restart_tx->send(Tap{});
  display->restart_tx->send(Tap{});
  EXPECT_TRUE(eventually([&] { return device->actions.size() == 2; }));
  display->restart_tx.reset();
  // The fake records a reboot before it returns the error, so two recorded actions do not yet mean
  // two log lines. Joining first makes sure the second error has been written.
  rt.block_on(task.join(), 5s);
  EXPECT_EQ(logged({"ERROR dalk::display_tasks: Failed to reboot: reboot refused"}), 2u);
}

TEST_F(DisplayTasksTest, NightModeStatusFollowsTheWatch) {
  // Must be set before the task starts, as a disabled schedule gives an empty text.
  system->night.enabled = true;
  auto task = start(night_mode_until_task(display, system));
  EXPECT_TRUE(eventually([&] { return shows("set_night_mode_status false \'Until 22:30'"); }));
  system->night_tx->send(true);
  EXPECT_TRUE(eventually([&] { return shows("set_night_mode_status true \'Until 06:30'"); }));
  system->night_tx.reset();
  rt.block_on(task.join(), 5s);
}

TEST_F(DisplayTasksTest, LevelStepsChangeTheSettingInEffect) {
  // Both day levels lie within one step of their limits, so the steps are clamped: 95 goes to 100
  // and 5 to 0. Night brightness is already at 100 and stays there, while night volume goes from
  // 40 to 30.
  system->brightness = 95;
  system->volume = 5;
  system->night.brightness_pct = 100;
  auto brightness = start(brightness_event_task(display, system));
  auto volume = start(volume_event_task(display, system));
  EXPECT_TRUE(eventually([&] { return display->brightness_tx && display->volume_tx; }));

  display->brightness_tx->send(AdjustEvent::Increase);
  display->volume_tx->send(AdjustEvent::Decrease);
  // Both day steps must have been saved before night mode is switched on. A step handled after the
  // switch would change the night level instead.
  EXPECT_TRUE(eventually([&] { return system->sets.size() == 2; }));
  system->night_tx->send(true);
  display->brightness_tx->send(AdjustEvent::Increase);
  EXPECT_TRUE(eventually([&] { return system->sets.size() == 3; }));
  system->fail_saves = true;
  display->volume_tx->send(AdjustEvent::Decrease);
  // The refused save still counts here, because the fake records the request before it fails.
  EXPECT_TRUE(eventually([&] { return system->sets.size() == 4; }));

  auto sets = system->sets.entries();
  // The first two entries come from two tasks running side by side, so their order is open and
  // they are sorted. The last two were each waited for, and their order is part of the check.
  std::sort(sets.begin(), sets.begin() + 2);
  EXPECT_EQ(sets, (Calls{"day brightness 100", "day volume 0", "night brightness 100", "night volume 30"}));
  // Both presses of the brightness button are logged, including the one at night that could not
  // raise the level.
  EXPECT_EQ(logged({"DEBUG dalk::display_tasks: Brightness event received [Increase]"}), 2u);
  EXPECT_EQ(logged({"Current brightness: 100, night_mode_active: true"}), 1u);
  EXPECT_EQ(logged({"ERROR dalk::display_tasks: Failed to set sound volume: Failed to replace config file"}), 1u);
  display->brightness_tx.reset();
  display->volume_tx.reset();
  rt.block_on(brightness.join(), 5s);
  rt.block_on(volume.join(), 5s);
}

TEST_F(DisplayTasksTest, StatisticsShowTheReplyOrTheEmptyRecord) {
  // A valid reply without a price is not an error: the screen gets the empty record and nothing is
  // logged as failed.
  server.reply("/v1/price-stats", StatsReply{200, "{}"});
  // The first block in the list is the one to show. The second has neither its height nor a
  // timestamp, so picking it would change the expected text.
  server.reply("/v2/blocks", StatsReply{200, R"([{"height":870001,"timestamp":"2024-11-01T10:00:00"},{"height":1}])"});
  auto cfg = dalk::testing::memory_config();
  auto price = start(btc_price_task(display, cfg, settings, formats_rx));
  auto block = start(block_height_task(display, device, cfg, settings, formats_rx));
  EXPECT_TRUE(eventually([&] { return shows("set_btc_price none fmt0"); }));
  EXPECT_TRUE(eventually([&] { return shows("set_block_height 870001 Europe/Prague 24h date0 fmt0"); }));
  EXPECT_EQ(logged({"Failed to"}), 0u);

  // Replaced while the tasks run; the 50 ms refresh period brings the new replies in. An empty
  // block list must clear the height shown before.
  server.reply("/v1/price-stats", StatsReply{200, R"({"price":65000.5})"});
  server.reply("/v2/blocks", StatsReply{200, "[]"});
  EXPECT_TRUE(eventually([&] { return shows("set_btc_price 65000.5 fmt0"); }));
  EXPECT_TRUE(eventually([&] { return shows("set_block_height none Europe/Prague 24h date0 fmt0"); }));
  price.abort();
  block.abort();

  stats::StatsSettings nowhere = settings;
  nowhere.base_url = "http://127.0.0.1:1";
  // The first part of the test has already recorded the same empty price. Without this the final
  // check would pass on that old entry.
  display->calls->clear();
  auto down = start(btc_price_task(display, cfg, nowhere, formats_rx));
  // Waiting for two warnings shows that the loop tries again after a failed fetch instead of
  // giving up.
  EXPECT_TRUE(eventually([&] { return logged({"WARN dalk::display_tasks::stats: Failed to fetch Bitcoin price data from API", "error="}) >= 2; }));
  down.abort();
  EXPECT_TRUE(shows("set_btc_price none fmt0"));
}

// A saved change of the formats (a settings call, the set-up) shows the
// figures already fetched again in the new formats at once: the next fetch
// is an hour away here.
TEST_F(DisplayTasksTest, ChangedFormatsShowTheLastFiguresAgainAtOnce) {
  server.reply("/v1/price-stats", StatsReply{200, R"({"price":93861})"});
  server.reply("/v2/blocks", StatsReply{200, R"([{"height":870001,"timestamp":"2026-12-19T08:20:00"}])"});
  server.reply("/v1/difficulty-stats", StatsReply{200, "{}"});
  server.reply("/v2/hashrate-stats", StatsReply{200, "{}"});
  auto cfg = dalk::testing::memory_config();
  stats::StatsSettings hourly = settings;
  // Long enough that no second fetch falls within the test, so whatever is shown after the change
  // must come from figures the tasks have kept.
  hourly.refresh_period = 1h;
  std::vector<JoinHandle<void>> tasks;
  tasks.push_back(start(btc_price_task(display, cfg, hourly, formats_rx)));
  tasks.push_back(start(block_height_task(display, device, cfg, hourly, formats_rx)));
  tasks.push_back(start(difficulty_task(display, cfg, hourly, formats_rx)));
  tasks.push_back(start(hashrate_task(display, cfg, hourly, formats_rx)));
  EXPECT_TRUE(eventually([&] {
    return shows("set_btc_price 93861 fmt0") && shows("set_block_height 870001 Europe/Prague 24h date0 fmt0") &&
           shows("set_difficulty_stats fmt0") && shows("set_hashrate_stats fmt0");
  }));
  // Taken once the four figures have been shown, so their requests are already counted. An equal
  // number later proves that the redraws fetched nothing.
  const std::size_t fetched = server.targets().size();

  device->change_zone("Asia/Tokyo");
  auto choose = [](dalk::widget_tasks::SharedConfig c) -> boost::asio::awaitable<void> {
    auto w = co_await c->write();
    w->config.set_time_system(config::TimeFormat::Hour12);
    w->config.set_date_format(config::DateFormat::YyyyMmDdDash);
    w->config.set_number_format(config::NumberFormat::CommaGroupDotDecimal);
  };
  rt.block_on(choose(cfg), 5s);
  // Writing the configuration wakes none of the tasks by itself; this does. It must come after the
  // write has finished, or a task could wake and read the old formats.
  config::tell_formats_changed(formats_tx);
  EXPECT_TRUE(eventually([&] {
    return shows("set_btc_price 93861 fmt1") && shows("set_block_height 870001 Asia/Tokyo 12h date7 fmt1") &&
           shows("set_difficulty_stats fmt1") && shows("set_hashrate_stats fmt1");
  })) << ::testing::PrintToString(display->calls->entries());
  EXPECT_EQ(server.targets().size(), fetched);

  // The block's time follows a zone change the same way.
  device->change_zone("America/New_York");
  // Only the zone was announced this time, with no word about the formats. The block task must
  // therefore watch the zone as well as the formats.
  EXPECT_TRUE(eventually([&] { return shows("set_block_height 870001 America/New_York 12h date7 fmt1"); }));
  EXPECT_EQ(server.targets().size(), fetched);
  for (auto& task : tasks) task.abort();
}

TEST_F(DisplayTasksTest, NoClientMeansNoHashrateRequestEver) {
  stats::StatsSettings bad = settings;
  // The HTTP client does not accept this scheme, so building it fails. Each task must then log one
  // error and return, which is why finish() can join them.
  bad.base_url = "ftp://127.0.0.1";
  auto cfg = dalk::testing::memory_config();
  finish(hashrate_task(display, cfg, bad, formats_rx));
  finish(difficulty_task(display, cfg, bad, formats_rx));
  EXPECT_EQ(logged({"ERROR dalk::display_tasks::stats: HTTP Client init failed"}), 2u);
  // Not even the empty record is sent: that is shown for a failed fetch, and here no fetch was
  // ever tried.
  EXPECT_TRUE(display->calls->entries().empty());
  EXPECT_TRUE(server.targets().empty());
}

TEST_F(DisplayTasksTest, LauncherStartsEveryTaskAndTheAlarmScreenSeesEarlyAlarms) {
  // The senders in these three bindings stay in scope until the test ends. Dropping one would
  // close its watch and let the task behind it finish early.
  auto [upgrade_tx, upgrade_rx] = watch::channel<std::optional<upgrade::UpgradeStatus>>(std::nullopt);
  auto [tz_tx, tz_rx] = watch::channel<time::Timezone>(time::Timezone());
  auto [setup_tx, setup_rx] = initial_setup::setup_state_channel();
  const alarm::AlarmBus bus = alarm::AlarmBus::create();
  // A usable address on the first query lets the connection screen go straight on to ready instead
  // of working through its retries.
  device->addresses = {"10.1.1.1"};
  auto launch = [&]() -> boost::asio::awaitable<void> {
    const Executor ex = co_await boost::asio::this_coro::executor;
    // A subscription receives only what is published after it. For the early alarm to show, the
    // launcher itself must subscribe to the bus before it returns; leaving that to the alarm
    // task's first run could miss the event.
    spawn_display_tasks(ex, DisplayTaskContext{display, upgrade_rx, tz_rx, formats_rx, setup_rx, bus, system, std::nullopt,
                                               device, dalk::testing::memory_config(), settings, fast});
    // Published before any task had a chance to run.
    bus.publish(started("Early", std::nullopt, 0));
  };
  rt.block_on(launch(), 5s);
  EXPECT_TRUE(eventually([&] { return shows("set_ringing_alarm Early false"); }));
  EXPECT_TRUE(eventually([&] { return shows("set_ready true"); }));
  EXPECT_TRUE(eventually([&] { return shows("set_wifi_signal 0") && shows("set_current_time Europe/Prague 24h"); }));
  // No statistics replies are scripted here, so the tasks show their empty records, and those are
  // enough to prove that they run.
  EXPECT_TRUE(eventually([&] { return shows("set_btc_price none fmt0") && shows("set_hashrate_stats fmt0") && shows("set_difficulty_stats fmt0"); }));
  EXPECT_TRUE(eventually([&] { return shows("set_night_mode_status false \''"); }));
  EXPECT_TRUE(eventually([&] {
    // The fake gets each of these senders when the matching task asks for its events, so their
    // presence shows that the four button tasks have started.
    return display->alarm_tx && display->restart_tx && display->brightness_tx && display->volume_tx;
  }));
}

}  // namespace
}  // namespace dalk::display_tasks
