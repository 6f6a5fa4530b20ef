/*
 * Runs an OpenWrtManager's system-level work, from firmware upgrade and timezone to station
 * settings, support archive and shutdown, against fake command-line tools. A test prepares UCI
 * files, flags and scripted command outcomes on the fixture's fake, drives a manager coroutine to
 * its end with run(), then checks the returned result and, where commands matter, the recorded
 * command lines. The manager finds the fakes through the paths in its options, so those are set
 * before it is built. Recorded calls pile up during a test, so later expectations count earlier
 * steps too.
 */
#include <dalk/openwrt/command.hpp>
#include <dalk/openwrt/openwrt_manager.hpp>

#include "fake_platform.hpp"
#include "dalk/test_support/log_capture.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stop_token>
#include <thread>

namespace dalk::openwrt {
namespace {

using device::DeviceState;
using testing::FakePlatform;
using testing::RuntimeFixture;
using testing::write_text;
using Calls = std::vector<std::vector<std::string>>;

// GoogleTest builds a new fixture for each test, so every test has its own fake and its own two
// zones. Managers are made inside test bodies and are therefore gone before the fake is destroyed.
class SystemTest : public ::testing::Test, public RuntimeFixture {
 protected:
  // Takes the options by value and overwrites their paths with the fake's. A test that needs one
  // broken path can't use this helper and builds its OpenWrtManager directly.
  std::unique_ptr<OpenWrtManager> manager(OpenWrtOptions options = {}) {
    options.paths = fake.paths();
    return std::make_unique<OpenWrtManager>(zone_a, std::make_shared<device::UnavailableWifiManager>(),
                                            "Orvane Tavlo", std::move(options));
  }
  FakePlatform fake;
  // The manager starts in zone_a and tests move it to zone_b; the two must differ, or no change
  // would be announced. at() throws if the table has fewer than 21 entries.
  time::Timezone zone_a = time::timezone_table().at(10);
  time::Timezone zone_b = time::timezone_table().at(20);
};

TEST_F(SystemTest, UpgradeSucceedsOnlyOnCleanExit) {
  struct Case {
    bool keep_settings;
    const char* outcome;  // first line of exit/sysupgrade; empty: none
    const char* error;    // empty: success
  };
  // Status 1 is told apart as a bad image, while status 2 and death by a signal share the general
  // error. The wipe and keep variants differ in the arguments checked below.
  const Case cases[] = {
      {false, "", ""},
      {true, "", ""},
      {true, "1", "Invalid firmware image"},
      {true, "2", "Upgrade failed"},
      {true, "signal 9", "Upgrade failed"},
  };
  auto m = manager();
  for (const auto& c : cases) {
    // One manager serves all cases, so the call log is emptied here; otherwise the second case
    // would find two sysupgrade calls where exactly one is expected.
    std::filesystem::remove(fake.state() / "calls.jsonl");
    // A scripted outcome stays until its file is removed, so a success case placed after a failing
    // one would fail without this.
    std::filesystem::remove(fake.state() / "exit" / "sysupgrade");
    if (*c.outcome) fake.set_outcome("sysupgrade", c.outcome);
    auto result = run(m->system_upgrade("/tmp/firmware.tar", c.keep_settings));
    const std::string label = std::string(c.outcome) + (c.keep_settings ? " keep" : " wipe");
    if (*c.error) {
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error().display(), c.error) << label;
    } else {
      EXPECT_TRUE(result) << label;
    }
    // Dropping the settings adds -n before the image path; keeping them passes the path alone.
    const Calls expected = {c.keep_settings ? std::vector<std::string>{"/tmp/firmware.tar"}
                                            : std::vector<std::string>{"-n", "/tmp/firmware.tar"}};
    EXPECT_EQ(fake.calls_of("sysupgrade"), expected) << label;
  }
}

TEST_F(SystemTest, UpgradeWithoutInstallerFails) {
  OpenWrtOptions missing;
  missing.paths = fake.paths();
  missing.paths.sysupgrade = "/nonexistent/sysupgrade";
  OpenWrtManager broken(zone_a, std::make_shared<device::UnavailableWifiManager>(), "Orvane Tavlo", missing);
  // A tool that can't be started has to come back as an error result, neither as success nor as an
  // exception out of run().
  EXPECT_FALSE(run(broken.system_upgrade("/tmp/firmware.tar", true)));
}

TEST_F(SystemTest, UpgradeMarkerIsReportedOnce) {
  auto m = manager();
  EXPECT_FALSE(run(m->take_upgrade_result()));
  write_text(fake.root() / "upgrade_result", "ok");
  EXPECT_TRUE(run(m->take_upgrade_result()));
  // Reading the marker consumes it: the file is deleted by the first successful take, which is why
  // the third take finds nothing.
  EXPECT_FALSE(std::filesystem::exists(fake.root() / "upgrade_result"));
  EXPECT_FALSE(run(m->take_upgrade_result()));
}

TEST_F(SystemTest, TimezoneIsWrittenCommittedAppliedAndAnnounced) {
  fake.write_uci("system", "config system\n\toption hostname 'Tavlo'\n");
  auto m = manager();
  // The receiver is taken before the change, so that the new zone counts as unseen for it.
  auto rx = m->timezone_receiver();
  ASSERT_TRUE(run(m->set_timezone(zone_b)));
  // Both options are set before the single commit, and the service restart checked below makes the
  // fourth command.
  const Calls uci = {{"set", "system.@system[0].zonename=" + std::string(zone_b.name())},
                     {"set", "system.@system[0].timezone=" + std::string(zone_b.posix())},
                     {"commit", "system"}};
  EXPECT_EQ(fake.calls_of("uci"), uci);
  EXPECT_EQ(fake.calls_of("init.d/system"), Calls{{"restart"}});
  EXPECT_NE(fake.uci_file("system").find("option zonename '" + std::string(zone_b.name()) + "'"),
            std::string::npos);
  EXPECT_TRUE(m->timezone() == zone_b);
  EXPECT_TRUE(rx.has_changed());
  // Marks the new zone as seen. Without this, has_changed() would still be true from the first
  // change and the last check could not tell whether the repeat woke anyone.
  rx.borrow_and_update();

  // The same zone again: all four commands run, nobody is woken.
  ASSERT_TRUE(run(m->set_timezone(zone_b)));
  EXPECT_EQ(fake.calls_of("init.d/system").size(), 2u);
  EXPECT_FALSE(rx.has_changed());
}

TEST_F(SystemTest, TimezoneStopsAtTheFirstFailureAndKeepsTheWatch) {
  fake.write_uci("system", "config system\n");
  fake.set_outcome("uci.commit", "1", "uci: I/O error\n");
  auto m = manager();
  auto rx = m->timezone_receiver();
  auto result = run(m->set_timezone(zone_b));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Sys error: System command call failed: uci: I/O error\n");
  // The two sets and the failing commit make three calls. The failure ends the sequence there, so
  // the restart is never run and the manager still reports zone_a.
  EXPECT_EQ(fake.calls_of("uci").size(), 3u);
  EXPECT_TRUE(fake.calls_of("init.d/system").empty());
  EXPECT_TRUE(m->timezone() == zone_a);
  EXPECT_FALSE(rx.has_changed());
}

TEST_F(SystemTest, FactoryResetAndRebootRunTheirTools) {
  auto m = manager();
  ASSERT_TRUE(run(m->factory_reset(false)));
  ASSERT_TRUE(run(m->factory_reset(true)));
  EXPECT_EQ(fake.calls_of("kelo"), (Calls{{"factory_reset"}, {"factory_reset", "--hard"}}));
  ASSERT_TRUE(run(m->reboot()));
  // The inner braces stand for one call with an empty argument list, not for no calls.
  EXPECT_EQ(fake.calls_of("reboot"), Calls{{}});

  // The outcome is keyed by tool and subcommand, and its text must reach the caller unchanged,
  // trailing newline included.
  fake.set_outcome("kelo.factory_reset", "1", "busy\n");
  auto reset = run(m->factory_reset(false));
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error().kind(), device::ManagerError::Kind::Unix);
  EXPECT_EQ(reset.error().display(), "Sys error: System command call failed: busy\n");
  fake.set_outcome("reboot", "1", "not now\n");
  EXPECT_EQ(run(m->reboot()).error().display(), "Sys error: System command call failed: not now\n");
}

TEST_F(SystemTest, SetupStageMovesOneStepPerClear) {
  auto m = manager();
  fake.set_flag("factory_default");
  fake.set_flag("setup_pending");
  // With both flags set, factory_default decides the state. Each clear then removes just one flag,
  // in that order: FactoryDefault, DeviceSetup, Operational.
  EXPECT_EQ(run(m->device_state()), DeviceState::FactoryDefault);
  ASSERT_TRUE(run(m->clear_setup_flags()));
  EXPECT_FALSE(fake.has_flag("factory_default"));
  EXPECT_TRUE(fake.has_flag("setup_pending"));
  EXPECT_EQ(run(m->device_state()), DeviceState::DeviceSetup);
  ASSERT_TRUE(run(m->clear_setup_flags()));
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
  const auto before = fake.calls().size();
  ASSERT_TRUE(run(m->clear_setup_flags()));
  EXPECT_EQ(fake.calls().size(), before + 2);  // the two checks, nothing cleared
}

TEST_F(SystemTest, FailedClearNamesTheFlag) {
  auto m = manager();
  fake.set_flag("factory_default");
  fake.set_outcome("unset_factory_default", "1", "read-only\n");
  // The message naming the flag wraps the whole text of the command error, so both parts appear in
  // one line.
  EXPECT_EQ(run(m->clear_setup_flags()).error().display(),
            "Failed to remove factory default flag, error: Sys error: System command call failed: read-only\n");
  EXPECT_TRUE(fake.has_flag("factory_default"));
}

TEST_F(SystemTest, UnusableShellLibraryReadsAsOperational) {
  OpenWrtOptions options;
  options.paths = fake.paths();
  options.paths.kelo_defaults_lib = (fake.root() / "missing.sh").string();
  OpenWrtManager m(zone_a, std::make_shared<device::UnavailableWifiManager>(), "Orvane Tavlo", options);
  fake.set_flag("factory_default");
  // The factory flag is set, so Operational can only come from the check itself failing, which
  // counts as the flag being absent.
  EXPECT_EQ(run(m.device_state()), DeviceState::Operational);
}

TEST_F(SystemTest, StaticSettingsAreOneGoldenBatchThenARestart) {
  fake.write_uci("network", "config interface 'wifi_sta'\n\toption proto 'dhcp'\n");
  auto m = manager();
  device::StaStatic fixed;
  fixed.address = boost::asio::ip::make_address_v4("192.168.1.50");
  fixed.netmask = boost::asio::ip::make_address_v4("255.255.255.0");
  fixed.gateway = boost::asio::ip::make_address_v4("192.168.1.1");
  fixed.dns_servers = {boost::asio::ip::make_address_v4("192.168.1.1"),
                       boost::asio::ip::make_address_v4("192.168.1.2")};
  ASSERT_TRUE(run(m->set_network_config(fixed)));
  // All options and the commit travel in one uci batch, compared byte for byte; the DNS servers
  // are joined by a space into a single value.
  EXPECT_EQ(fake.batches(), std::vector<std::string>{"set network.wifi_sta.proto='static'\n"
                                                     "set network.wifi_sta.ipaddr='192.168.1.50'\n"
                                                     "set network.wifi_sta.netmask='255.255.255.0'\n"
                                                     "set network.wifi_sta.gateway='192.168.1.1'\n"
                                                     "set network.wifi_sta.dns='192.168.1.1 192.168.1.2'\n"
                                                     "commit network.wifi_sta"});
  EXPECT_EQ(fake.calls_of("init.d/network"), Calls{{"restart"}});
  // Reads the settings back through the UCI file, so writer and reader must agree on the format.
  EXPECT_EQ(run(m->get_network_config()), device::StaNetworkConfig(fixed));

  // Back to DHCP: the static options go.
  ASSERT_TRUE(run(m->set_network_config(device::StaDhcp{})));
  EXPECT_EQ(fake.batches().back(),
            "set network.wifi_sta.proto='dhcp'\ndelete network.wifi_sta.ipaddr\ndelete network.wifi_sta.netmask\n"
            "delete network.wifi_sta.gateway\ndelete network.wifi_sta.dns\ncommit network.wifi_sta");
  // The file is back to its starting text, which shows that no static option is left behind.
  EXPECT_EQ(fake.uci_file("network"), "config interface 'wifi_sta'\n\toption proto 'dhcp'\n");
  EXPECT_EQ(run(m->get_network_config()), device::StaNetworkConfig(device::StaDhcp{}));

  fixed.dns_servers.clear();
  ASSERT_TRUE(run(m->set_network_config(fixed)));
  // An empty server list writes an empty dns value instead of leaving the line out or deleting the
  // option.
  EXPECT_NE(fake.batches().back().find("set network.wifi_sta.dns=''\n"), std::string::npos);
}

TEST_F(SystemTest, RejectedBatchSkipsTheRestartAndFailedRestartIsReported) {
  fake.write_uci("network", "config interface 'wifi_sta'\n");
  auto m = manager();
  // The batch exits with status 0 and only prints an error, so its text alone must make the call
  // fail. That text is reported bare, without the "Sys error" prefix a failing status gets.
  fake.set_outcome("uci.batch", "0", "uci: Parse error\n");
  EXPECT_EQ(run(m->set_network_config(device::StaDhcp{})).error().display(), "uci: Parse error\n");
  EXPECT_TRUE(fake.calls_of("init.d/network").empty());

  // Lets the batch pass again, so that the second half reaches the restart and its failure.
  std::filesystem::remove(fake.state() / "exit" / "uci.batch");
  fake.set_outcome("init.d.network.restart", "1", "netifd down\n");
  EXPECT_EQ(run(m->set_network_config(device::StaDhcp{})).error().display(),
            "Sys error: System command call failed: netifd down\n");
}

TEST_F(SystemTest, ReadingStationSettings) {
  struct Case {
    const char* options;  // UCI lines of section wifi_sta
    std::optional<device::StaNetworkConfig> expected;
  };
  device::StaStatic two_dns;
  two_dns.address = boost::asio::ip::make_address_v4("10.0.0.5");
  two_dns.netmask = boost::asio::ip::make_address_v4("255.0.0.0");
  two_dns.gateway = boost::asio::ip::make_address_v4("10.0.0.1");
  // Copied before the servers are filled in on the next line, so no_dns keeps an empty list;
  // swapping the two lines would give both the same servers.
  device::StaStatic no_dns = two_dns;
  two_dns.dns_servers = {boost::asio::ip::make_address_v4("1.1.1.1"), boost::asio::ip::make_address_v4("8.8.8.8")};
  const std::string fixed =
      "\toption proto 'static'\n\toption ipaddr '10.0.0.5'\n\toption netmask '255.0.0.0'\n\toption gateway '10.0.0.1'\n";
  // A leftover ipaddr is ignored under dhcp. An unknown, empty or missing proto gives no settings
  // instead of a guessed default.
  const Case cases[] = {
      {"\toption proto 'dhcp'\n\toption ipaddr '10.0.0.5'\n", device::StaDhcp{}},
      {"\toption proto 'pppoe'\n", std::nullopt},
      {"\toption proto ''\n", std::nullopt},
      {"", std::nullopt},
  };
  // These texts are joined at run time, so the table owns them as std::string; a const char* as in
  // Case would dangle. Two spaces between servers yield no empty entry, one server that isn't an
  // address voids the whole result, and so do an octet of 256 or a missing netmask and gateway.
  const std::pair<std::string, std::optional<device::StaNetworkConfig>> static_cases[] = {
      {fixed, no_dns},
      {fixed + "\toption dns '1.1.1.1  8.8.8.8'\n", two_dns},
      {fixed + "\toption dns '1.1.1.1 dns.example'\n", std::nullopt},
      {"\toption proto 'static'\n\toption ipaddr '10.0.0.256'\n\toption netmask '255.0.0.0'\n"
       "\toption gateway '10.0.0.1'\n",
       std::nullopt},
      {"\toption proto 'static'\n\toption ipaddr '10.0.0.5'\n", std::nullopt},
  };
  auto m = manager();
  for (const auto& c : cases) {
    fake.write_uci("network", "config interface 'wifi_sta'\n" + std::string(c.options));
    EXPECT_EQ(run(m->get_network_config()), c.expected) << c.options;
  }
  for (const auto& [options, expected] : static_cases) {
    fake.write_uci("network", "config interface 'wifi_sta'\n" + options);
    EXPECT_EQ(run(m->get_network_config()), expected) << options;
  }
}

TEST_F(SystemTest, HostnameFromUciElseTheKernelFile) {
  auto m = manager();
  fake.write_uci("system", "config system\n\toption hostname 'desk'\n");
  EXPECT_EQ(run(m->hostname()), "desk");
  fake.write_uci("system", "config system\n");
  write_text(fake.root() / "hostname", "OpenWrt\n");
  // The newline that ends the file is not part of the name.
  EXPECT_EQ(run(m->hostname()), "OpenWrt");
  std::filesystem::remove(fake.root() / "hostname");
  EXPECT_EQ(run(m->hostname()), std::nullopt);
}

TEST_F(SystemTest, FirmwareIdentityIsReadOnceAndMayBeAbsent) {
  // Without a reader in the options there is no identity, and that is an empty value, not an
  // error.
  EXPECT_EQ(run(manager()->firmware_info()), std::nullopt);
  // Captured by reference, so it is declared before the manager that holds the reader.
  int reads = 0;
  OpenWrtOptions options;
  options.read_firmware_identity = [&reads]() -> Result<device::FirmwareIdentity> {
    ++reads;
    return device::FirmwareIdentity{"1.4.0-plus", "1", true};
  };
  auto m = manager(options);
  EXPECT_EQ(run(m->firmware_info()), (device::FirmwareIdentity{"1.4.0-plus", "1", true}));
  run(m->firmware_info());
  // The second firmware_info() is answered from the result kept by the first.
  EXPECT_EQ(reads, 1);
}

TEST_F(SystemTest, SupportArchiveFailuresCarryTheirText) {
  OpenWrtOptions options;
  // Fails in both ways a builder can: encrypt true returns an error, false throws. The manager
  // must turn both into the same kind of message, so the exception may not escape run().
  options.create_support_archive = [](bool encrypt, std::stop_token) -> Result<std::vector<std::uint8_t>> {
    if (encrypt) return fail("disk full");
    throw std::runtime_error("builder crashed");
  };
  auto m = manager(options);
  auto failed = run(m->build_support_archive(true));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "Support archive error: `disk full`");
  EXPECT_EQ(run(m->build_support_archive(false)).error().display(), "Support archive error: `builder crashed`");

  OpenWrtOptions working;
  working.create_support_archive = [](bool, std::stop_token) -> Result<std::vector<std::uint8_t>> {
    return std::vector<std::uint8_t>{1, 2, 3};
  };
  EXPECT_EQ(run(manager(working)->build_support_archive(true)), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(SystemTest, SupportArchiveBuildStopsWhenItsCallerIsCancelled) {
  // A builder that would run until asked to stop, like one stuck in a command.
  OpenWrtOptions options;
  options.create_support_archive = [](bool, std::stop_token stop) -> Result<std::vector<std::uint8_t>> {
    std::mutex m;
    std::condition_variable_any stopped;
    std::unique_lock lock(m);
    // The predicate is always false, so only a stop request ends this wait; condition_variable_any
    // is used because its wait accepts a stop_token.
    stopped.wait(lock, stop, [] { return false; });
    return fail("stopped");
  };
  auto m = manager(options);
  using namespace boost::asio::experimental::awaitable_operators;
  auto race = [](OpenWrtManager* manager) -> boost::asio::awaitable<bool> {
    auto build = manager->build_support_archive(true);
    auto client_gone = sleep_for(std::chrono::milliseconds(50));
    // The operator cancels the loser and waits for it to finish before it resumes. If cancelling
    // didn't reach the builder's stop token, this line would hang. Index 1 means the 50 ms timer
    // came first.
    auto first = co_await (std::move(build) || std::move(client_gone));
    co_return first.index() == 1;
  };
  EXPECT_TRUE(run(race(m.get())));
}

TEST_F(SystemTest, ShutdownWaitEndsAfterSigquit) {
  auto& log = dalk::testing::LogCapture::instance("info");
  // The log is shared by the whole process, so only text after this mark is examined.
  const auto from = log.mark();
  OpenWrtOptions options;
  // The log prints whole seconds, so these 50 ms show up as "Waiting for 0s" in the line expected
  // below.
  options.shutdown_grace = std::chrono::milliseconds(50);
  auto m = manager(options);
  // A waiter of our own keeps SIGQUIT from ending the test process while
  // the manager's receivers are being made; the signal is repeated until
  // the manager has seen one.
  auto body = [&]() -> boost::asio::awaitable<void> {
    std::vector<int> kinds{SIGQUIT};
    // Must exist before the sender thread starts, since the default action of SIGQUIT ends the
    // process.
    SignalWaiter guard(co_await boost::asio::this_coro::executor, std::move(kinds));
    std::atomic<bool> done{false};
    std::thread sender([&done] {
      // At most 400 signals, 25 ms apart, so a manager that never reacts gets them for about 10 s
      // and the thread still ends.
      for (int i = 0; i < 400 && !done; ++i) {
        ::kill(::getpid(), SIGQUIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    });
    co_await m->wait_for_shutdown();
    // Set before join(), which would otherwise wait for all remaining signals. The join itself is
    // needed because the thread uses done from this coroutine's frame, and destroying a joinable
    // std::thread terminates the process.
    done = true;
    sender.join();
  };
  // The coroutine uses its captures through the closure, so body is a named local that outlives
  // the run.
  run(body());
  // The signal's line, then, after the grace, the time-out's.
  const std::string text = log.text().substr(from);
  const auto received =
      text.find("INFO dalk_openwrt::unix: SignalKind(3) signal received. Waiting for 0s, then shutting down");
  const auto timeout = text.find("INFO dalk_openwrt::unix: Timeout reached. Forcefully shutting down...");
  ASSERT_NE(received, std::string::npos) << text;
  ASSERT_NE(timeout, std::string::npos) << text;
  EXPECT_LT(received, timeout);
  // Several signals may arrive during the grace, yet the line must be logged once.
  EXPECT_EQ(log.count(from, {"signal received"}), 1u) << text;
}

}  // namespace
}  // namespace dalk::openwrt
