/*
 * Drives the network service and the initial set-up service against a fake platform and checks
 * both the answer and what reached the device. Each test sets the platform's stage and results,
 * awaits service calls inside a coroutine given to run(), then compares error codes, field
 * violations and the recorded side effects. The refusals covered are a wrong device stage, invalid
 * fields, a failing platform and a change already in progress. The network name passed to the
 * service's callback is recorded as well, to show when a join announces it.
 */
#include "dalk/api/initial_setup_service.hpp"
#include "dalk/api/network_service.hpp"
#include "dalk/api_settings/settings_services.hpp"
#include "dalk/shared/change_owner.hpp"
#include "dalk/test_support/held_change.hpp"
#include "fake_platform.hpp"
#include "settings_test_support.hpp"

namespace dalk::testing {
namespace {

namespace pb = orvane::dalk::web;
using device::DeviceState;
using device::WifiEncryption;

class NetworkServiceTest : public HandlerTest {
 protected:
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  std::vector<std::string> shown_ssids_;
  // Declared last because members are initialised in order: the service takes `platform_`, which
  // must exist by then, and its callback writes to `shown_ssids_`, which has to outlive it.
  std::shared_ptr<api::NetworkService> service_ =
      api_settings::network_service(platform_, [this](std::string ssid) { shown_ssids_.push_back(ssid); });
};

// Copies the strings in unchecked, so malformed addresses reach the service's own validation.
pb::NetworkConfig static_config(std::string address, std::string netmask, std::string gateway,
                                std::vector<std::string> dns) {
  pb::NetworkConfig c;
  auto* s = c.mutable_static_();
  s->set_address(std::move(address));
  s->set_netmask(std::move(netmask));
  s->set_gateway(std::move(gateway));
  for (auto& d : dns) s->add_dns_servers(std::move(d));
  return c;
}

TEST_F(NetworkServiceTest, WifiMethodsNeedAnOperationalDevice) {
  run([&]() -> awaitable<void> {
    // The fake starts as Operational, so a test of a refusal has to move it to another stage
    // first.
    platform_->state = DeviceState::DeviceSetup;
    const std::string refused =
        "Function is only available when the device is in 'operational' state. Current state is 'device setup'.";
    EXPECT_TRUE(failed_with(co_await service_->get_wifi_status(empty()), api::Code::FailedPrecondition, refused));
    EXPECT_TRUE(failed_with(co_await service_->scan_wifi(empty()), api::Code::FailedPrecondition, refused));
    // The request is empty and would also fail validation; getting the stage error shows that the
    // stage is checked first.
    EXPECT_TRUE(failed_with(co_await service_->set_wifi(req(pb::SetWifiRequest())), api::Code::FailedPrecondition,
                            refused));
    // Address settings work in every stage.
    pb::NetworkConfig dhcp;
    // Touching the submessage is what selects DHCP. Without this call the config names no protocol
    // and would be refused for that reason.
    dhcp.mutable_dhcp();
    EXPECT_TRUE((co_await service_->set_network_config(req(dhcp))).has_value());
  }());
}

TEST_F(NetworkServiceTest, StaticAddressesAreChecked) {
  // Built outside the coroutine: g++ 12 cannot keep these braced lists in a
  // coroutine frame.
  const std::vector<std::string> two_servers = {"10.0.0.1", "x"};
  const std::vector<std::string> one_server = {"9.9.9.9"};
  const pb::NetworkConfig no_netmask = static_config("10.0.0.2", "", "10.0.0.1", {});
  // The octet "001" is refused rather than read as 1.
  const pb::NetworkConfig leading_zero = static_config("10.0.0.2", "255.0.0.0", "192.168.001.1", {});
  // The gateway starts with a blank. The service does not trim it, and the expected message quotes
  // the value with the blank still in it.
  const pb::NetworkConfig blank = static_config("10.0.0.2", "255.0.0.0", " 10.0.0.1", {});
  // The first server is valid and the second is not, so the violation must carry the zero-based
  // index, `dns_servers[1]`.
  const pb::NetworkConfig bad_dns = static_config("10.0.0.2", "255.0.0.0", "10.0.0.1", two_servers);
  const pb::NetworkConfig good = static_config("10.0.0.2", "255.255.255.0", "10.0.0.1", one_server);
  run([&]() -> awaitable<void> {
    EXPECT_TRUE(failed_with(co_await service_->set_network_config(req(pb::NetworkConfig())),
                            api::Code::InvalidArgument, "Protocol must be specified!"));
    EXPECT_TRUE(violation(co_await service_->set_network_config(req(no_netmask)), "netmask", "Missing value!"));
    EXPECT_TRUE(violation(co_await service_->set_network_config(req(leading_zero)), "gateway",
                          "'192.168.001.1' is not a valid IPv4!"));
    EXPECT_TRUE(violation(co_await service_->set_network_config(req(blank)), "gateway",
                          "' 10.0.0.1' is not a valid IPv4!"));
    EXPECT_TRUE(violation(co_await service_->set_network_config(req(bad_dns)), "dns_servers[1]",
                          "'x' is not a valid IPv4!"));
    // Checked after all the refused requests and before the good one, since a single write by any
    // of them would leave a value here.
    EXPECT_FALSE(platform_->written_network_config.has_value());

    // A plain ASSERT macro returns from the function, which a coroutine may not do, hence the CO_
    // variants wherever later lines depend on the result.
    CO_ASSERT_TRUE((co_await service_->set_network_config(req(good))).has_value());
    CO_ASSERT_TRUE(platform_->written_network_config.has_value());
    // std::get throws if the config was translated to anything other than a static one, so this
    // line also checks the chosen alternative.
    const auto& written = std::get<device::StaStatic>(*platform_->written_network_config);
    EXPECT_EQ(written.gateway.to_string(), "10.0.0.1");
    EXPECT_EQ(written.dns_servers.size(), 1u);
  }());
}

// The fake's `scan` and `networks` are left absent, so both queries fail. The caller gets a
// general message, while the platform's own text appears in the warning, appended after a colon.
TEST_F(NetworkServiceTest, FailedWifiQueriesLogThePlatformsError) {
  auto& log = LogCapture::instance();
  run([&]() -> awaitable<void> {
    EXPECT_TRUE(failed_with(co_await service_->scan_wifi(empty()), api::Code::Internal, "Failed to scan WiFi networks"));
    EXPECT_TRUE(failed_with(co_await service_->get_wifi_saved_networks(empty()), api::Code::Internal,
                            "Failed to get WiFi status"));
  }());
  EXPECT_TRUE(log.has(" WARN", "dalk::api::network", "Failed to scan WiFi networks: iwinfo scan: radio busy"));
  EXPECT_TRUE(log.has(" WARN", "dalk::api::network", "Failed to get WiFi status: no WiFi configuration in this test"));
}

TEST_F(NetworkServiceTest, ScanKeepsOrderDropsSilentNetworksAndBucketsSignals) {
  run([&]() -> awaitable<void> {
    // The levels sit on both sides of each boundary: -60 is strong and -61 moderate, -75 is still
    // moderate and -76 weak. The entry with signal 0 must vanish, so five results become four and
    // "b" moves up to index 1.
    platform_->scan = std::vector<device::WifiScanResult>{{"a", -60, WifiEncryption::Wpa2},
                                                          {"silent", 0, WifiEncryption::None},
                                                          {"b", -61, WifiEncryption::None},
                                                          {"c", -75, WifiEncryption::Wpa3},
                                                          {"d", -76, WifiEncryption::Wep}};
    auto scanned = co_await service_->scan_wifi(empty());
    CO_ASSERT_TRUE(scanned.has_value());
    const auto& n = scanned->message.networks();
    // Guards the indexing below; reading n[3] from a shorter list would be out of range.
    CO_ASSERT_TRUE(n.size() == 4);
    EXPECT_EQ(n[0].ssid(), "a");
    EXPECT_EQ(n[0].signal_strength(), pb::SIGNAL_STRENGTH_STRONG);
    EXPECT_EQ(n[0].encryption_type(), pb::ENCRYPTION_TYPE_WPA2);
    EXPECT_EQ(n[1].signal_strength(), pb::SIGNAL_STRENGTH_MODERATE);
    EXPECT_EQ(n[1].encryption_type(), pb::ENCRYPTION_TYPE_NONE);
    EXPECT_EQ(n[2].signal_strength(), pb::SIGNAL_STRENGTH_MODERATE);
    EXPECT_EQ(n[3].signal_strength(), pb::SIGNAL_STRENGTH_WEAK);
  }());
}

TEST_F(NetworkServiceTest, JoiningNeedsAnEncryptionType) {
  run([&]() -> awaitable<void> {
    pb::SetWifiRequest r;
    r.set_ssid("Home");
    EXPECT_TRUE(violation(co_await service_->set_wifi(req(r)), "encryption_type",
                          "Encryption type must be specified and cannot be UNSPECIFIED."));
    // The refusal has to come before any side effect: no name announced and no join asked of the
    // platform.
    EXPECT_TRUE(shown_ssids_.empty());
    EXPECT_TRUE(platform_->actions().empty());
    // The same request is completed and sent again, so the added fields are what turns the refusal
    // into a join.
    r.set_encryption_type(pb::ENCRYPTION_TYPE_WPA2);
    r.set_password("pw");
    CO_ASSERT_TRUE((co_await service_->set_wifi(req(r))).has_value());
    EXPECT_EQ(shown_ssids_, std::vector<std::string>{"Home"});
    EXPECT_EQ(platform_->actions(), std::vector<std::string>{"connect_wifi"});
  }());
}

TEST_F(NetworkServiceTest, AFailedJoinNamesTheNetworkStillInUse) {
  run([&]() -> awaitable<void> {
    // The two entries differ in their leading flag. The inactive one comes first, so code that
    // simply took the first entry would announce "Old" and fail the test.
    device::WifiStatus off{false, device::WifiConfiguration{device::WifiMode::Station, "Old", WifiEncryption::Wpa2}, std::nullopt};
    device::WifiStatus home{true, device::WifiConfiguration{device::WifiMode::Station, "Home", WifiEncryption::Wpa2}, std::nullopt};
    platform_->networks = std::vector<device::WifiStatus>{off, home};
    // Fails the join only; wifi_network() does not read this switch, so the service can still ask
    // which network is in use.
    platform_->fail_actions = true;
    pb::SetWifiRequest r;
    r.set_ssid("Typo");
    r.set_password("pw");
    r.set_encryption_type(pb::ENCRYPTION_TYPE_WPA2);
    EXPECT_TRUE(failed_with(co_await service_->set_wifi(req(r)), api::Code::Internal,
                            "Wrong password or other error: IP cannot be assigned. Failed to setup wifi"));
    // The new name is announced before the attempt, and once the join fails the announcement goes
    // back to the active network, "Home".
    EXPECT_EQ(shown_ssids_, (std::vector<std::string>{"Typo", "Home"}));
  }());
}

// Builds the service inside each test, because its scheduler has to be awaited and a member
// initialiser cannot do that.
class InitialSetupServiceTest : public HandlerTest {
 protected:
  awaitable<std::shared_ptr<api::InitialSetupService>> service() {
    // Awaited on its own: g++ 12 mishandles a co_await inside a braced initialiser.
    scheduler::Scheduler scheduler = co_await start_scheduler();
    // The handles share `platform_` with the fixture, so a test can switch the device's stage
    // after the service was built and the next call sees it.
    initial_setup::SetupHandles handles{shared_config(config::Config{}), platform_, std::move(scheduler),
                                        initial_setup::setup_state_channel().first, {}};
    co_return api_settings::initial_setup_service({std::move(handles), std::chrono::milliseconds(10)});
  }
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
};

// Walks one service through two stages. In each, the step belonging to the other stage is refused
// by naming both the required and the current one, while the matching step gets past that check.
TEST_F(InitialSetupServiceTest, EachStepAnswersOnlyInItsStage) {
  run([&]() -> awaitable<void> {
    auto s = co_await service();
    platform_->state = DeviceState::FactoryDefault;
    EXPECT_TRUE(failed_with(
        co_await s->get_settings_data(empty()), api::Code::FailedPrecondition,
        "Function is only available when the device is in 'device setup' state. Current state is 'factory default'."));
    // Left empty on purpose. Factory default is the right stage for joining, so the request
    // reaches validation and fails on the missing encryption type instead of the stage.
    pb::SetWifiRequest wifi;
    EXPECT_TRUE(violation(co_await s->set_wifi(req(wifi)), "encryption_type",
                          "Encryption type must be specified and cannot be UNSPECIFIED."));

    platform_->state = DeviceState::DeviceSetup;
    EXPECT_TRUE(failed_with(
        co_await s->scan_wifi(empty()), api::Code::FailedPrecondition,
        "Function is only available when the device is in 'factory default' state. Current state is 'device setup'."));
    auto data = co_await s->get_settings_data(empty());
    CO_ASSERT_TRUE(data.has_value());
    // Comes from the default Timezone the fake publishes, as no zone has been set in this test.
    EXPECT_EQ(data->message.timezone_id(), "Etc/GMT");
    // An exact count of the offered zones; it has to be updated whenever that list gains or loses
    // an entry.
    EXPECT_EQ(data->message.timezones_size(), 445);
    EXPECT_EQ(data->message.time_format(), pb::TIME_FORMAT_24_HOUR);
    EXPECT_TRUE(data->message.data_collection().value());

    // Date and number formats are valid, the zone id is in the wrong case and the time format is
    // left unset. One answer must report both faults, so validation may not stop at the first.
    pb::SettingsRequest bad;
    bad.set_timezone_id("europe/prague");
    bad.set_date_format(pb::DATE_FORMAT_DD_MM_YYYY_DOT);
    bad.set_number_format(pb::NUMBER_FORMAT_SPACE_GROUP_COMMA_DECIMAL);
    auto refused = co_await s->setup_device(req(bad));
    EXPECT_TRUE(violation(refused, "timezone", "invalid timezone variant"));
    EXPECT_TRUE(violation(refused, "time_format", "time_format cannot be unspecified"));
    // A partly valid request must change nothing, so neither a zone nor a password action may be
    // logged.
    EXPECT_TRUE(platform_->actions().empty());
  }());
}

// The join is a change of the network: under a reset it is refused as any
// change of a busy device, before its first step, and the set-up may ask
// again once the reset ended.
TEST_F(InitialSetupServiceTest, AJoinUnderAResetIsRefusedAsBusy) {
  run([&]() -> awaitable<void> {
    auto s = co_await service();
    platform_->state = DeviceState::FactoryDefault;
    // Occupies the change owner with a power change until released, standing in for a reset that
    // is still running.
    auto held = co_await hold_change(ChangeOf::Power, std::string("192.0.2.8"), "factory reset");
    pb::SetWifiRequest wifi;
    wifi.set_ssid("Home");
    // An open network is an explicit choice and differs from leaving the type unspecified, so the
    // request is valid and only the held change can refuse it.
    wifi.set_encryption_type(pb::ENCRYPTION_TYPE_NONE);
    EXPECT_TRUE(failed_with(co_await s->set_wifi(req(wifi)), api::Code::Unavailable,
                            "Device is busy, please try again"));
    // Releasing only lets the held change finish. Joining its task waits for the end, so the
    // second request cannot meet a change that is still winding down.
    held.release.send(true);
    co_await held.task.join();
    auto again = co_await s->set_wifi(req(wifi));
    EXPECT_TRUE(again.has_value());
    // The join runs on after the answer; the owner is the process's own.
    while (ChangeOwner::process().running() > 0) co_await sleep_for(5ms);
  }());
}

}  // namespace
}  // namespace dalk::testing
