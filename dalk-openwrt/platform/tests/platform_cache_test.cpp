// The set-up stage and the password presence are asked for by every web
// request; the manager keeps them while the files behind them are unchanged.
#include <dalk/openwrt/openwrt_manager.hpp>

#include "fake_platform.hpp"
#include "platform_cache.hpp"

#include "dalk/testing/time_scale.hpp"

#include <boost/asio/this_coro.hpp>

#include <atomic>
#include <thread>

namespace dalk::openwrt {
namespace {

using device::DeviceState;
using testing::FakePlatform;
using testing::RuntimeFixture;
using testing::write_text;

class PlatformCacheTest : public ::testing::Test, public RuntimeFixture {
 protected:
  std::unique_ptr<OpenWrtManager> manager(std::chrono::milliseconds poll_interval,
                                          std::optional<std::vector<std::filesystem::path>> flag_files = {}) {
    OpenWrtOptions options;
    options.paths = fake.paths();
    if (flag_files) options.paths.setup_flag_files = *flag_files;
    options.setup_flag_poll_interval = poll_interval;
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

  // Asks until the stage is `wanted`; false when it never comes.
  bool comes_to(OpenWrtManager& m, DeviceState wanted) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10) * dalk::testing::time_scale();
    while (std::chrono::steady_clock::now() < limit) {
      if (run(m.device_state()) == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  FakePlatform fake;
};

// In steady state a request starts no child: the stage is read once, and
// again only when a flag file changes (seen through the watched directory:
// the poll interval is far longer than the test).
TEST_F(PlatformCacheTest, StageIsReadOnceAndAgainOnlyWhenAFlagChanges) {
  std::filesystem::create_directories(fake.state() / "flags");
  auto m = manager(std::chrono::hours(1));
  EXPECT_EQ(m->kept_device_state(), std::nullopt);  // nothing read yet: requests must ask
  const auto states = run(concurrent_states(*m, 8));
  EXPECT_EQ(states, std::vector<DeviceState>(8, DeviceState::Operational));
  EXPECT_EQ(m->kept_device_state(), DeviceState::Operational);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
  EXPECT_EQ(stage_reads(), 1u);  // the concurrent misses shared one read

  fake.set_flag("setup_pending");  // behind the daemon's back
  EXPECT_TRUE(comes_to(*m, DeviceState::DeviceSetup));
  EXPECT_EQ(stage_reads(), 2u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(run(m->device_state()), DeviceState::DeviceSetup);
  EXPECT_EQ(m->kept_device_state(), DeviceState::DeviceSetup);
  EXPECT_EQ(stage_reads(), 2u);

  ASSERT_TRUE(run(m->clear_setup_flags()));  // the daemon's own change: seen at once
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
}

// A flag directory that does not exist yet cannot be watched: it is looked
// at every poll interval, and watched once it appears.
TEST_F(PlatformCacheTest, FlagsInAMissingDirectoryAreStillSeen) {
  auto m = manager(std::chrono::milliseconds(50));
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
  fake.set_flag("factory_default");
  EXPECT_TRUE(comes_to(*m, DeviceState::FactoryDefault));
  std::filesystem::remove(fake.state() / "flags" / "factory_default");
  EXPECT_TRUE(comes_to(*m, DeviceState::Operational));
}

// Where the flag files are not where the manager looks, the daemon's own
// change still drops what it knew.
TEST_F(PlatformCacheTest, ClearingTheFlagsDropsTheStage) {
  auto m = manager(std::chrono::hours(1), std::vector<std::filesystem::path>{});
  fake.set_flag("factory_default");
  fake.set_flag("setup_pending");
  EXPECT_EQ(run(m->device_state()), DeviceState::FactoryDefault);
  ASSERT_TRUE(run(m->clear_setup_flags()));
  // Requests that take the kept stage never see the one just left behind.
  EXPECT_NE(m->kept_device_state(), DeviceState::FactoryDefault);
  EXPECT_EQ(run(m->device_state()), DeviceState::DeviceSetup);
  ASSERT_TRUE(run(m->clear_setup_flags()));
  EXPECT_EQ(run(m->device_state()), DeviceState::Operational);
}

// While the stage is read again after a flag change, requests are answered
// with the kept stage instead of waiting for the read.
TEST_F(PlatformCacheTest, RequestsNeverWaitForTheBackgroundRead) {
  const auto flag = fake.state() / "flags" / "factory_default";
  std::filesystem::create_directories(flag.parent_path());
  struct Reads {
    std::atomic<int> started{0};
    Notify release;
  };
  auto reads = std::make_shared<Reads>();
  SetupStageCache::Query query = [reads, flag]() -> boost::asio::awaitable<DeviceState> {
    if (reads->started.fetch_add(1) > 0) co_await reads->release.notified();
    co_return std::filesystem::exists(flag) ? DeviceState::FactoryDefault : DeviceState::Operational;
  };
  SetupStageCache cache({flag}, query, std::chrono::hours(1));
  EXPECT_EQ(run(cache.get()), DeviceState::Operational);
  fake.set_flag("factory_default");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10) * dalk::testing::time_scale();
  while (reads->started.load() < 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(reads->started.load(), 2);
  EXPECT_EQ(run(cache.get()), DeviceState::Operational);  // the held read does not hold the request
  reads->release.notify_one();
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < limit) {
    seen = run(cache.get()) == DeviceState::FactoryDefault;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(seen);
}

// The login layers ask whether root has a password on every call without a
// session; the answer follows the shadow file, whoever changes it: the
// daemon's own change at once, another program's a little later (the file
// is not looked at on every call).
TEST_F(PlatformCacheTest, PasswordPresenceFollowsTheShadowFile) {
  const auto shadow = fake.paths().shadow;
  write_text(shadow, "root::19000:0:99999:7:::\n");
  auto m = manager(std::chrono::hours(1));
  EXPECT_EQ(run(m->has_password()).value(), false);
  EXPECT_EQ(run(m->has_password()).value(), false);
  ASSERT_TRUE(run(m->set_password(std::string("secret"))));
  EXPECT_EQ(run(m->has_password()).value(), true);
  write_text(shadow, "root::19000:0:99999:7:::\n");  // removed by another program
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10) * dalk::testing::time_scale();
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < limit) {
    seen = !run(m->has_password()).value();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(seen);
  ASSERT_TRUE(run(m->set_password(std::string("again"))));
  EXPECT_EQ(run(m->check_password(std::string("again"))).value(), true);
  EXPECT_EQ(run(m->has_password()).value(), true);
}

}  // namespace
}  // namespace dalk::openwrt
