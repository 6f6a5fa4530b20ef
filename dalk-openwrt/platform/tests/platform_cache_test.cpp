// The set-up stage and the password presence are asked for by every web
// request; the manager keeps them while the files behind them are unchanged.
#include <dalk/openwrt/openwrt_manager.hpp>

#include "fake_platform.hpp"

#include <boost/asio/this_coro.hpp>

#include <thread>

namespace dalk::openwrt {
namespace {

using device::DeviceState;
using testing::FakePlatform;
using testing::RuntimeFixture;
using testing::write_text;

class PlatformCacheTest : public ::testing::Test, public RuntimeFixture {
 protected:
  std::unique_ptr<OpenWrtManager> manager(std::chrono::milliseconds max_age,
                                          std::optional<std::vector<std::filesystem::path>> flag_files = {},
                                          std::chrono::milliseconds check_interval = {}) {
    OpenWrtOptions options;
    options.paths = fake.paths();
    if (flag_files) options.paths.setup_flag_files = *flag_files;
    options.setup_stage_max_age = max_age;
    options.setup_flag_check_interval = check_interval;
    return std::make_unique<OpenWrtManager>(time::timezone_table().at(10),
                                            std::make_shared<device::UnavailableWifiManager>(), "Orvane Tavlo",
                                            std::move(options));
  }
  std::size_t stage_reads() const { return fake.calls_of("is_factory_default").size(); }

  // `n` callers at once; the stages they got.
  static boost::asio::awaitable<std::vector<DeviceState>> concurrent_states(OpenWrtManager& m, int n) {
    const auto ex = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<DeviceState>> handles;
    for (int i = 0; i < n; ++i) handles.push_back(spawn(ex, "stage", m.device_state()));
    std::vector<DeviceState> states;
    for (auto& handle : handles) states.push_back(co_await handle.join());
    co_return states;
  }

  FakePlatform fake;
};

TEST_F(PlatformCacheTest, StageIsReadOnceUntilTheFlagsChange) {
  auto m = manager(std::chrono::hours(1));
  const auto states = run(concurrent_states(*m, 8));
  EXPECT_EQ(states, std::vector<DeviceState>(8, DeviceState::Operational));
  EXPECT_EQ(stage_reads(), 1u);  // the concurrent misses shared one read
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
  EXPECT_EQ(stage_reads(), 1u);

  // A flag set behind the daemon's back is seen at once.
  fake.set_flag("factory_default");
  EXPECT_EQ(run(m->device_state()), DeviceState::FactoryDefault);
  EXPECT_EQ(stage_reads(), 2u);
}

// Between two looks at the flag files the stage costs no system call; a
// flag changed meanwhile is seen at the next look, and the daemon's own
// change at once.
TEST_F(PlatformCacheTest, FlagsAreLookedAtOncePerInterval) {
  const auto interval = std::chrono::milliseconds(300);
  auto m = manager(std::chrono::hours(1), std::nullopt, interval);
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
  fake.set_flag("setup_pending");
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);  // within the interval
  EXPECT_EQ(stage_reads(), 1u);
  std::this_thread::sleep_for(interval);
  EXPECT_EQ(run(m->device_state()), DeviceState::DeviceSetup);
  EXPECT_EQ(stage_reads(), 2u);

  ASSERT_TRUE(run(m->clear_setup_flags()));
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
}

// Where the flag files are not where the manager looks, the daemon's own
// change still drops what it knew.
TEST_F(PlatformCacheTest, ClearingTheFlagsDropsTheStage) {
  auto m = manager(std::chrono::hours(1), std::vector<std::filesystem::path>{});
  fake.set_flag("factory_default");
  fake.set_flag("setup_pending");
  EXPECT_EQ(run(m->device_state()), DeviceState::FactoryDefault);
  ASSERT_TRUE(run(m->clear_setup_flags()));
  EXPECT_EQ(run(m->device_state()), DeviceState::DeviceSetup);
  ASSERT_TRUE(run(m->clear_setup_flags()));
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
}

TEST_F(PlatformCacheTest, StageIsReadAgainWhenOld) {
  auto m = manager(std::chrono::milliseconds(0));
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
  EXPECT_EQ(stage_reads(), 2u);
}

// The login layers ask whether root has a password on every call without a
// session; the answer follows the shadow file, whoever changes it.
TEST_F(PlatformCacheTest, PasswordPresenceFollowsTheShadowFile) {
  const auto shadow = fake.paths().shadow;
  write_text(shadow, "root::19000:0:99999:7:::\n");
  auto m = manager(std::chrono::hours(1));
  EXPECT_EQ(run(m->has_password()).value(), false);
  EXPECT_EQ(run(m->has_password()).value(), false);
  ASSERT_TRUE(run(m->set_password(std::string("secret"))));
  EXPECT_EQ(run(m->has_password()).value(), true);
  write_text(shadow, "root::19000:0:99999:7:::\n");  // removed by another program
  EXPECT_EQ(run(m->has_password()).value(), false);
  ASSERT_TRUE(run(m->set_password(std::string("again"))));
  EXPECT_EQ(run(m->check_password(std::string("again"))).value(), true);
  EXPECT_EQ(run(m->has_password()).value(), true);
}

}  // namespace
}  // namespace dalk::openwrt
