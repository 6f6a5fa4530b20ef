// The start-up sequence's own steps against the real file system, a real
// scheduler and the OpenWrt platform manager without WiFi.
#include "dalk/openwrt/openwrt_manager.hpp"
#include "dalk/startup/startup.hpp"

#include "dalk/shared/runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dalk::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("startup-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = dir / "dalk_config.json";
  }
  void TearDown() override { fs::remove_all(dir); }

  // A default document (fresh ids each time) that the file holds exactly.
  void expect_default_written(const config::Config& loaded) const {
    EXPECT_EQ(loaded.scenes.size(), config::Config::default_config().scenes.size());
    EXPECT_FALSE(loaded.led_enabled.has_value());
    EXPECT_EQ(read_file(path), loaded.to_json());
  }

  Runtime rt{2};
  fs::path dir;
  fs::path path;
};

TEST_F(StartupTest, ConfigReplacedByDefaultKeepsWhatFailedToLoad) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // absent: no file
    bool bad_copy;
  };
  const std::string not_utf8("{\"scenes\": [\xff]}");
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"invalid JSON", std::string("{\"scenes\": ["), true},
      {"not UTF-8", not_utf8, true},
      {"null scenes", std::string("{\"scenes\": null}"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(path);
    fs::remove(dir / "dalk_config.json.bad");
    if (c.stored) write_file(path, *c.stored);
    const config::Config loaded = rt.block_on(load_or_default_config(path), 20s);
    expect_default_written(loaded);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::exists(dir / "dalk_config.json.bad"), c.bad_copy);
    if (c.bad_copy) EXPECT_EQ(read_file(dir / "dalk_config.json.bad"), *c.stored);
    EXPECT_FALSE(fs::exists(dir / "dalk_config.tmp"));
  }
}

TEST_F(StartupTest, StoredConfigLoadsUnchangedAndAnUnreadableOneIsKeptAside) {
  config::Config stored = config::Config::default_config();
  stored.led_enabled = false;
  stored.brightness_pct = 80;
  write_file(path, stored.to_json());
  EXPECT_EQ(rt.block_on(load_or_default_config(path), 20s), stored);
  EXPECT_FALSE(fs::exists(dir / "dalk_config.json.bad"));

  // A directory in the file's place reads with an I/O error: it is kept
  // aside whole, like a document that does not parse, and the default is
  // written in its place.
  fs::remove(path);
  fs::create_directory(path);
  write_file(path / "inside", "kept");
  expect_default_written(rt.block_on(load_or_default_config(path), 20s));
  EXPECT_EQ(read_file(dir / "dalk_config.json.bad" / "inside"), "kept");
}

boost::asio::awaitable<std::vector<std::string>> autoupgrade_jobs(scheduler::Scheduler scheduler) {
  auto jobs = co_await scheduler.jobs_by_source(std::string("autoupgrade"));
  std::vector<std::string> patterns;
  if (jobs) {
    for (const auto& job : *jobs) patterns.push_back(job.source);
  }
  co_return patterns;
}

boost::asio::awaitable<void> reschedule_cases() {
  auto [zone_tx, zone_rx] = watch::channel<time::Timezone>(time::Timezone());
  scheduler::Scheduler scheduler = co_await scheduler::start_scheduler(std::nullopt, zone_rx);
  auto trigger = make_auto_upgrade_trigger();
  config::AutoUpgradeConfig settings;
  settings.enabled = true;
  settings.cron = scheduler::CronSchedule::parse("0 0 3 * * *").value();

  // Enabled twice: the second replaces the first.
  EXPECT_TRUE(co_await upgrade::reschedule_auto_upgrade(scheduler, trigger->job, settings));
  EXPECT_TRUE(co_await upgrade::reschedule_auto_upgrade(scheduler, trigger->job, settings));
  EXPECT_EQ((co_await autoupgrade_jobs(scheduler)).size(), 1u);

  settings.cron.reset();
  auto missing = co_await upgrade::reschedule_auto_upgrade(scheduler, trigger->job, settings);
  EXPECT_EQ(missing ? std::string() : missing.error().chain(), std::string("Missing Cron in AutoUpgrade config"));
  EXPECT_TRUE((co_await autoupgrade_jobs(scheduler)).empty());

  settings.enabled = false;
  settings.cron = scheduler::CronSchedule::parse("0 0 3 * * *").value();
  EXPECT_TRUE(co_await upgrade::reschedule_auto_upgrade(scheduler, trigger->job, settings));
  EXPECT_TRUE((co_await autoupgrade_jobs(scheduler)).empty());
}

TEST_F(StartupTest, AutoUpgradeJobFollowsTheSettings) { rt.block_on(reschedule_cases(), 20s); }

TEST_F(StartupTest, AutoUpgradeJobWakesTheWaitingTask) {
  auto trigger = make_auto_upgrade_trigger();
  auto woken = [trigger]() -> boost::asio::awaitable<bool> {
    auto ex = co_await boost::asio::this_coro::executor;
    auto waiter = spawn(ex, "waiter", [](std::shared_ptr<Notify> n) -> boost::asio::awaitable<void> {
      co_await n->notified();
    }(trigger->notify));
    co_await sleep_for(50ms);  // let the waiter reach its wait
    co_await trigger->job();
    co_await waiter.join();
    co_return true;
  };
  EXPECT_TRUE(rt.block_on(woken(), 20s));
}

class NoBacklight final : public BacklightDriver {
 public:
  std::string_view name() const override { return "test backlight"; }
  std::uint8_t max_brightness() const override { return 255; }
  Status set_power(bool) override { return {}; }
  Status set_brightness(std::uint8_t) override { return {}; }
};

CoreInputs inputs_at(const fs::path& dir, boost::asio::ip::tcp::endpoint at) {
  Paths paths = Paths::new_paths();
  paths.config_path = dir / "dalk_config.json";
  paths.crontab_path.reset();
  paths.listen_addr = at;
  auto display = create_display(std::make_unique<NoBacklight>(), display::UiHandle{}).value();
  auto manager = std::make_shared<openwrt::OpenWrtManager>(time::Timezone(),
                                                           std::make_shared<device::UnavailableWifiManager>(), "test");
  // No strip: the engine's commands go nowhere.
  LedCommandSender leds = mpsc::channel<led::LedCommand>(led::kLedCommandCapacity).first;
  return CoreInputs{std::move(paths), std::move(display), manager, std::move(leds), nullptr, nullptr,
                    daemon_subsystems()};
}

// Result<StartupOutput> has no empty state, which a blocking wait needs.
std::shared_ptr<Result<StartupOutput>> start_at(Runtime& rt, const fs::path& dir, boost::asio::ip::tcp::endpoint at) {
  auto task = [](CoreInputs inputs) -> boost::asio::awaitable<std::shared_ptr<Result<StartupOutput>>> {
    co_return std::make_shared<Result<StartupOutput>>(co_await run_startup(std::move(inputs)));
  };
  return rt.block_on(task(inputs_at(dir, at)), 20s);
}

TEST_F(StartupTest, BindsFirstAndStopsWhenThePortIsTaken) {
  const boost::asio::ip::tcp::endpoint any_port(boost::asio::ip::address_v4::loopback(), 0);
  auto started_result = start_at(rt, dir, any_port);
  auto& started = *started_result;
  ASSERT_TRUE(started.has_value()) << started.error().chain();
  EXPECT_TRUE(fs::exists(path));
  // The steps kept what the API services need.
  EXPECT_EQ(missing_handle(started->core), std::nullopt);
  EXPECT_EQ(started->core.upgrade.firmware_path, Paths::new_paths().firmware_path);
  EXPECT_EQ(started->buttons.manager, started->core.manager);
  const auto taken = started->listener->local_endpoint();
  ASSERT_NE(taken.port(), 0);

  fs::remove(path);
  auto second_result = start_at(rt, dir, taken);
  auto& second = *second_result;
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().chain().find("Address already in use"), std::string::npos) << second.error().chain();
  EXPECT_FALSE(fs::exists(path));  // nothing was loaded or written
}

// Steps that start nothing: the daemon would run without alarms, night mode
// or widget data, so the start-up refuses to go on.
class NothingStarted final : public Subsystems {
 public:
  void spawn_auto_upgrade_task(CoreHandles&) override {}
  boost::asio::awaitable<void> start_widget_tasks(CoreHandles&) override { co_return; }
  boost::asio::awaitable<void> init_alarms(CoreHandles&) override { co_return; }
  boost::asio::awaitable<void> start_system_manager(CoreHandles&) override { co_return; }
  boost::asio::awaitable<void> start_leds(CoreHandles&, bool, LedCommandSender) override { co_return; }
  void spawn_display_tasks(CoreHandles&) override {}
  void spawn_button_task(CoreHandles&, ButtonManager) override {}
};

TEST_F(StartupTest, AStepThatLeavesItsHandleUnsetFailsTheStartUp) {
  auto task = [](CoreInputs inputs) -> boost::asio::awaitable<std::string> {
    auto started = co_await run_startup(std::move(inputs));
    co_return started ? std::string("started") : started.error().chain();
  };
  CoreInputs inputs = inputs_at(dir, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  inputs.subsystems = std::make_shared<NothingStarted>();
  EXPECT_EQ(rt.block_on(task(std::move(inputs)), 20s), "Start-up step left the widget task registry unset");
}

}  // namespace
}  // namespace dalk::startup
