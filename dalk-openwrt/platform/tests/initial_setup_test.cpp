// The first-time set-up against the real platform manager driving the fake
// OpenWrt tools, with a scripted WiFi driver, a real scheduler and a real
// configuration file in a temporary directory.
#include <boost/asio/this_coro.hpp>
#include <dalk/config/config_file.hpp>
#include <dalk/device/own_changes.hpp>
#include <dalk/initial_setup/setup_device.hpp>
#include <dalk/initial_setup/wifi_setup_task.hpp>
#include <dalk/openwrt/openwrt_manager.hpp>
#include <dalk/openwrt/ubus_session_store.hpp>
#include <dalk/shared/change_owner.hpp>
#include <dalk/test_support/held_change.hpp>

#include "fake_platform.hpp"

namespace dalk::initial_setup {
namespace {

using openwrt::testing::FakePlatform;
using openwrt::testing::read_text;
using openwrt::testing::ScriptedWifi;
using openwrt::testing::write_text;
using Kind = InitialSetupState::Kind;
using namespace std::chrono_literals;

TEST(InitialSetupState, WakesReceiversOnlyForChanges) {
  auto [tx, rx] = setup_state_channel();
  send_initial_setup_state(tx, InitialSetupState::connecting_to_wifi("Home"));
  EXPECT_TRUE(rx.has_changed());
  rx.borrow_and_update();
  send_initial_setup_state(tx, InitialSetupState::connecting_to_wifi("Home"));
  EXPECT_FALSE(rx.has_changed());
  send_initial_setup_state(tx, InitialSetupState::connecting_to_wifi("Cafe"));
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow()->debug(), "ConnectingToWifi { wifi_ssid: \"Cafe\" }");
}

class InitialSetupFlow : public ::testing::Test, public openwrt::testing::RuntimeFixture {
 protected:
  InitialSetupFlow() {
    openwrt::OpenWrtOptions options;
    options.paths = fake.paths();
    manager =
        std::make_shared<openwrt::OpenWrtManager>(time::Timezone(), wifi, "Orvane Tavlo", options);
    in_progress->store(true);
  }
  void run_task() { run(join_to_its_end(this)); }
  // Starts the join as the request does, for `client`.
  tl::expected<JoinHandle<void>, ChangeRefused> start_join(const Executor& ex, std::string client = "192.0.2.7") {
    device::WifiCredentials credentials{"Home", std::string("pw"), device::WifiEncryption::Wpa2};
    return start_wifi_initial_setup(ex, std::move(client), std::move(credentials), state_tx, manager, in_progress,
                                    10ms);
  }
  static boost::asio::awaitable<void> join_to_its_end(InitialSetupFlow* t) {
    const Executor ex = co_await boost::asio::this_coro::executor;
    auto join = t->start_join(ex);
    if (!join) {
      ADD_FAILURE() << "join refused: " << describe(join.error());
      co_return;
    }
    co_await join->join();
  }
  std::optional<InitialSetupState> published() const { return state_tx.borrow(); }
  std::size_t reboots() const { return fake.calls_of("reboot").size(); }

  FakePlatform fake;
  std::shared_ptr<ScriptedWifi> wifi = std::make_shared<ScriptedWifi>();
  std::shared_ptr<openwrt::OpenWrtManager> manager;
  SetupStateSender state_tx = setup_state_channel().first;
  std::shared_ptr<std::atomic<bool>> in_progress = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(InitialSetupFlow, JoinedNetworkMovesToDeviceSetup) {
  fake.set_flag("factory_default");
  fake.set_flag("setup_pending");
  run_task();
  EXPECT_EQ(published(), InitialSetupState::of(Kind::WifiConnectionSuccess));
  EXPECT_EQ(wifi->connected, std::vector<std::string>{"Home"});
  EXPECT_EQ(run(manager->device_state()), device::DeviceState::DeviceSetup);
  EXPECT_FALSE(in_progress->load());
  EXPECT_EQ(reboots(), 0u);
}

TEST_F(InitialSetupFlow, FailedJoinBringsTheAccessPointBack) {
  fake.set_flag("factory_default");
  wifi->connect_result = fail("IP cannot be assigned. Failed to setup wifi");
  run_task();
  EXPECT_EQ(published(), InitialSetupState::of(Kind::WifiConnectionFailed));
  EXPECT_EQ(wifi->setup_aps.size(), 1u);
  EXPECT_FALSE(in_progress->load());  // a new attempt is not refused
  EXPECT_EQ(reboots(), 0u);
}

TEST_F(InitialSetupFlow, FailedFallBackReboots) {
  // No longer in the factory-default stage: the access point is not rebuilt.
  wifi->connect_result = fail("IP cannot be assigned. Failed to setup wifi");
  run_task();
  EXPECT_EQ(published(), InitialSetupState::of(Kind::UnexpectedError));
  EXPECT_TRUE(wifi->setup_aps.empty());
  EXPECT_EQ(reboots(), 1u);
  EXPECT_FALSE(in_progress->load());
}

TEST_F(InitialSetupFlow, UnexpectedPlatformFailureReboots) {
  fake.set_flag("factory_default");
  fake.set_outcome("disable_captive_portal", "1", "busy\n");
  run_task();
  EXPECT_EQ(published(), InitialSetupState::of(Kind::UnexpectedError));
  EXPECT_EQ(reboots(), 1u);
  EXPECT_FALSE(in_progress->load());
}

// A factory reset the API began holds the device: the reboot after a failed
// join waits for it to end instead of cutting it, then runs.
TEST_F(InitialSetupFlow, TheRebootAfterAFailureWaitsForAResetAlreadyRunning) {
  auto body = [](SetupStateSender state, std::shared_ptr<device::DeviceManager> manager,
                 const FakePlatform* fake) -> boost::asio::awaitable<std::vector<std::size_t>> {
    const Executor ex = co_await boost::asio::this_coro::executor;
    auto held = co_await dalk::testing::hold_change(ChangeOf::Power, std::string("192.0.2.7"), "factory reset");
    auto rebooting = spawn(ex, "fail and reboot", fail_and_reboot(state, manager, 10ms));
    while (ChangeOwner::process().waiting() == 0) co_await sleep_for(1ms);
    const std::size_t while_held = fake->calls_of("reboot").size();
    held.release.send(true);
    co_await held.task.join();
    co_await rebooting.join();
    co_return std::vector<std::size_t>{while_held, fake->calls_of("reboot").size()};
  };
  EXPECT_EQ(run(body(state_tx, manager, &fake)), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(published(), InitialSetupState::of(Kind::UnexpectedError));
}

// The join is a change of the network and a reset one of the whole device:
// a reset asked while the join is midway (the portal off, the stage not yet
// moved on) waits for the join's end instead of wiping the device under it.
TEST_F(InitialSetupFlow, AResetAskedWhileTheJoinRunsWaitsForItsEnd) {
  fake.set_flag("factory_default");
  fake.set_flag("setup_pending");
  fake.set_outcome("init.d.dnsmasq.restart", "hold");
  auto body = [](auto* t) -> boost::asio::awaitable<std::vector<std::size_t>> {
    const Executor ex = co_await boost::asio::this_coro::executor;
    auto join = t->start_join(ex);
    if (!join) co_return std::vector<std::size_t>{};
    while (t->fake.calls_of("init.d/dnsmasq").empty()) co_await sleep_for(5ms);
    auto reset = spawn(ex, "button reset", device::factory_reset_change(t->manager));
    // Admitted to wait, or (wrongly) run at once.
    while (ChangeOwner::process().waiting() == 0 && t->fake.calls_of("kelo").empty()) co_await sleep_for(1ms);
    const std::size_t resets_while_held = t->fake.calls_of("kelo").size();
    t->fake.clear_outcome("init.d.dnsmasq.restart");
    co_await join->join();
    const Status reset_done = co_await reset.join();
    co_return std::vector<std::size_t>{resets_while_held, t->fake.calls_of("kelo").size(),
                                       reset_done ? 1u : 0u};
  };
  EXPECT_EQ(run(body(this)), (std::vector<std::size_t>{0, 1, 1}));
  EXPECT_EQ(published(), InitialSetupState::of(Kind::WifiConnectionSuccess));
  // The reset came last: its flags are back after the join cleared them.
  EXPECT_TRUE(fake.has_flag("factory_default"));
  EXPECT_FALSE(in_progress->load());
}

// A join asked while a reset holds the device is refused before it runs a
// single tool, and leaves the set-up free to ask again once the reset ended.
TEST_F(InitialSetupFlow, AJoinAskedUnderAResetIsRefusedBeforeItsFirstStep) {
  fake.set_flag("factory_default");
  fake.set_flag("setup_pending");
  auto body = [](auto* t) -> boost::asio::awaitable<bool> {
    auto held = co_await dalk::testing::hold_change(ChangeOf::Power, std::string("192.0.2.8"), "factory reset");
    const Executor ex = co_await boost::asio::this_coro::executor;
    auto join = t->start_join(ex);
    const bool busy = !join && join.error() == ChangeRefused::Busy;
    held.release.send(true);
    co_await held.task.join();
    co_return busy;
  };
  EXPECT_TRUE(run(body(this)));
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_TRUE(wifi->connected.empty());
  EXPECT_FALSE(published().has_value());
  EXPECT_FALSE(in_progress->load());
  in_progress->store(true);
  run_task();
  EXPECT_EQ(published(), InitialSetupState::of(Kind::WifiConnectionSuccess));
}

class SetupDevice : public InitialSetupFlow {
 protected:
  SetupDevice() {
    config_path = fake.root() / "dalk_config.json";
    config = std::make_shared<RwLock<config::ConfigFile>>(
        config::ConfigFile{config::Config{}, config_path, {}});
    fake.set_flag("setup_pending");
    fake.write_uci("system",
                   "config system\n\toption hostname 'OrvaneTavlo'\n\toption zonename 'Etc/GMT'\n");
    write_text(fake.root() / "shadow", "root::19000:0:99999:7:::\n");
    settings.timezone = *time::Timezone::from_name("Europe/Berlin");
    settings.date_format = config::DateFormat::YyyyMmDdDash;
    settings.number_format = config::NumberFormat::CommaGroupDotDecimal;
    settings.time_system = config::TimeFormat::Hour12;
    settings.data_collection = true;
  }

  // setup_device with a fresh scheduler; `jobs` gets its "autoupgrade" jobs.
  // The caller: the session `caller_session` names, if any, from kSetupClient.
  tl::expected<void, SetupDeviceFailure> setup(std::vector<scheduler::JobEntry>* jobs = nullptr) {
    auto body =
        [](SetupSettings settings, std::shared_ptr<RwLock<config::ConfigFile>> config,
           std::shared_ptr<device::DeviceManager> manager, std::shared_ptr<session::SessionStore> sessions,
           SetupCaller caller, SetupStateSender state, std::vector<scheduler::JobEntry>* jobs,
           time::Clock clock) -> boost::asio::awaitable<tl::expected<void, SetupDeviceFailure>> {
      auto [zone_tx, zone_rx] = watch::channel<time::Timezone>(time::Timezone());
      scheduler::Scheduler scheduler = co_await scheduler::start_scheduler(std::nullopt, zone_rx);
      scheduler::AsyncAction job = []() -> boost::asio::awaitable<void> { co_return; };
      SetupHandles handles{config, manager, scheduler, state, job, clock, std::nullopt, sessions};
      auto result = co_await setup_device(settings, handles, caller);
      if (jobs) *jobs = (co_await scheduler.jobs_by_source("autoupgrade")).value();
      co_return result;
    };
    SetupCaller caller{session::Handle{caller_session, !caller_session.empty()}, kSetupClient};
    return run(body(settings, config, manager, sessions, caller, state_tx, jobs, clock));
  }
  // A session of the automatic login (root has no password yet).
  std::string automatic_session(const session::Client& client) {
    auto cookie = run(sessions->login("", client));
    EXPECT_TRUE(cookie) << (cookie ? "" : cookie.error().display());
    return cookie ? cookie->value : std::string();
  }
  bool accepted(const std::string& id) {
    return run(sessions->session_from_cookies({{"session_id", id}}, kSetupClient)).has_value();
  }

  static inline const session::Client kSetupClient{"192.0.2.30"};
  std::shared_ptr<openwrt::UbusSessionStore> sessions = std::make_shared<openwrt::UbusSessionStore>();
  std::string caller_session;

  time::Clock clock = [] { return std::chrono::system_clock::now(); };
  config::Config stored() { return (*config->try_read())->config; }

  std::filesystem::path config_path;
  std::shared_ptr<RwLock<config::ConfigFile>> config;
  SetupSettings settings;
};

TEST_F(SetupDevice, AppliesSavesAndSchedulesTheWeeklyUpgrade) {
  settings.password = "hunter2";
  std::vector<scheduler::JobEntry> jobs;
  auto done = setup(&jobs);
  ASSERT_TRUE(done) << static_cast<int>(done.error().kind) << " " << done.error().cause;

  auto saved = config::load_config_sync(config_path);
  ASSERT_TRUE(saved) << saved.error().error.chain();
  EXPECT_EQ(saved->localization->date_format, config::DateFormat::YyyyMmDdDash);
  EXPECT_EQ(saved->localization->time_system, config::TimeFormat::Hour12);
  EXPECT_EQ(saved->data_collection, true);
  ASSERT_TRUE(saved->autoupgrade && saved->autoupgrade->enabled && saved->autoupgrade->cron);
  EXPECT_EQ(saved->autoupgrade, stored().autoupgrade);
  EXPECT_EQ(jobs.size(), 1u);

  EXPECT_EQ(run(manager->device_state()), device::DeviceState::Operational);
  EXPECT_EQ(published(), InitialSetupState::of(Kind::DeviceSetupSuccess));
  EXPECT_NE(read_text(fake.root() / "shadow").substr(0, 6), "root::");
  EXPECT_NE(fake.uci_file("system").find("Europe/Berlin"), std::string::npos)
      << fake.uci_file("system");
}

// A password chosen in the set-up ends the sessions the automatic login
// handed out before it, as any password set does; the page that chose it
// keeps its own. Chosen from a page without a session, it ends them all.
TEST_F(SetupDevice, AChosenPasswordEndsTheSessionsFromBefore) {
  for (bool caller_has_one : {true, false}) {
    SCOPED_TRACE(caller_has_one ? "the caller has a session" : "the caller has none");
    fake.set_flag("setup_pending");
    write_text(fake.root() / "shadow", "root::19000:0:99999:7:::\n");
    const std::string lan_client = automatic_session(session::Client{"192.0.2.31"});
    caller_session = caller_has_one ? automatic_session(kSetupClient) : std::string();
    settings.password = "hunter2";
    ASSERT_TRUE(setup());
    EXPECT_FALSE(accepted(lan_client));
    if (caller_has_one) EXPECT_TRUE(accepted(caller_session));
    EXPECT_FALSE(run(sessions->login("", kSetupClient)));
  }
}

TEST_F(SetupDevice, BusyConfigurationRefusesAtOnce) {
  auto reader = config->try_read();
  auto busy = setup();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, SetupDeviceFailure::Kind::InProgress);
  EXPECT_TRUE(fake.calls_of("uci").empty());
  EXPECT_FALSE(std::filesystem::exists(config_path));
}

TEST_F(SetupDevice, RefusedPasswordKeepsTheConfiguration) {
  write_text(fake.root() / "shadow", "nobody:*:19000:0:99999:7:::\n");
  settings.password = "hunter2";
  auto refused = setup();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SetupDeviceFailure::Kind::PasswordFailed);
  EXPECT_NE(fake.uci_file("system").find("Europe/Berlin"), std::string::npos);  // already applied
  EXPECT_FALSE(std::filesystem::exists(config_path));
  EXPECT_EQ(run(manager->device_state()), device::DeviceState::DeviceSetup);
}

TEST_F(SetupDevice, FailedSaveChangesNothingInMemory) {
  (*config->try_write())->path = fake.root() / "missing-dir" / "dalk_config.json";
  auto unsaved = setup();
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().kind, SetupDeviceFailure::Kind::SaveFailed);
  EXPECT_EQ(unsaved.error().cause.rfind("Failed to replace config file", 0), 0u)
      << unsaved.error().cause;
  EXPECT_EQ(stored(), config::Config{});
  EXPECT_EQ(run(manager->device_state()), device::DeviceState::DeviceSetup);
}

// No password, so nothing to end: the automatic login goes on as before.
TEST_F(SetupDevice, EmptyPasswordLeavesRootWithoutOne) {
  const std::string lan_client = automatic_session(session::Client{"192.0.2.31"});
  settings.password = "";
  ASSERT_TRUE(setup());
  EXPECT_EQ(read_text(fake.root() / "shadow"), "root::19000:0:99999:7:::\n");
  EXPECT_TRUE(accepted(lan_client));
}

// Set up at 23:59:50 UTC on Wednesday 2026-12-16: the first check is
// 15 s later, 00:00:05 UTC, which is 01:00:05 on Thursday in Berlin.
TEST_F(SetupDevice, WeeklyUpgradeStartsJustAfterTheSetupInTheNewZone) {
  using namespace std::chrono;
  clock = [] { return sys_days(year(2026) / December / 16) + 23h + 59min + 50s; };
  ASSERT_TRUE(setup());
  ASSERT_TRUE(stored().autoupgrade && stored().autoupgrade->cron);
  EXPECT_EQ(stored().autoupgrade->cron->text(), "5 0 1 * * 4");
}

}  // namespace
}  // namespace dalk::initial_setup
