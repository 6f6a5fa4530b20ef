/*
 * Lets the display tasks run in tests without a device: one fake answers the platform's questions
 * from plain fields, the other holds brightness, volume and night-mode settings in memory. A test
 * sets the fields, starts a task against the fakes and then reads the recorders and query counters
 * to see what the task asked for. Watch senders kept inside the fakes let a test push a zone or
 * night-mode change into a running task. Errors are scripted as well, and a request is recorded
 * before its scripted failure is returned, so refused calls still count.
 */
#pragma once
// Recording stand-ins for the platform and the system manager.

#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <mutex>

#include "dalk/test_support/device_manager_stub.hpp"
#include "dalk/test_support/fake_screen.hpp"
#include "dalk/display_tasks/display_tasks.hpp"
#include "task_test_support.hpp"

namespace dalk::display_tasks::testing {

using dalk::testing::FakeScreen;
using dalk::testing::Recorder;

// Scripted platform answers; everything else answers plainly.
class FakeDevice final : public dalk::testing::DeviceManagerStub {
 public:
  device::DeviceState state = device::DeviceState::Operational;
  bool upgrade_result = false;
  // Address answers in order; the last one repeats.
  std::vector<std::optional<std::string>> addresses{std::nullopt};
  std::optional<std::vector<device::WifiStatus>> networks;
  // Read like addresses, one entry for each query with the last repeating. The default is a single
  // error, so a test that sets nothing sees every link query fail.
  std::vector<Result<device::ActiveWifiStatus>> links{tl::unexpected(Error("no link data"))};
  bool fail_reboot = false;
  time::Timezone zone = time::Timezone::from_name("Europe/Prague").value();
  Recorder actions;
  std::atomic<int> address_queries{0};
  std::atomic<int> link_queries{0};

  // A zone change as the platform announces one.
  void change_zone(const char* name) {
    zone = time::Timezone::from_name(name).value();
    zone_tx.send(zone);
  }
  // Built from zone, so it must stay declared after it. Only the sender is kept; a task gets its
  // receiver later through timezone_receiver().
  watch::Sender<time::Timezone> zone_tx = watch::channel<time::Timezone>(zone).first;

  time::Timezone timezone() const override { return zone; }
  watch::Receiver<time::Timezone> timezone_receiver() const override { return zone_tx.subscribe(); }
  broadcast::Receiver<device::PlatformEvent> subscribe_events() const override {
    // The sender half of the pair dies with this statement, so the receiver handed out never
    // delivers an event.
    return broadcast::channel<device::PlatformEvent>(4).second;
  }
  std::string setup_ap_ssid() const override { return "Tavlo-AB12"; }
  boost::asio::awaitable<bool> take_upgrade_result() override {
    actions.add("take upgrade result");
    // The exchange makes the result a one-time answer: a second take gives false.
    co_return std::exchange(upgrade_result, false);
  }
  boost::asio::awaitable<device::ManagerResult<void>> factory_reset(bool hard) override {
    actions.add(hard ? "factory reset hard" : "factory reset soft");
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<std::optional<boost::asio::ip::address>> wifi_interface_info() override {
    // The counter doubles as the index. With six entries, the seventh query has i = 6 and min(6,
    // 5) picks the last one again. The list needs at least one entry, since size() - 1 wraps round
    // on an empty vector.
    const auto i = static_cast<std::size_t>(address_queries++);
    const auto& a = addresses[std::min(i, addresses.size() - 1)];
    if (!a) co_return std::nullopt;
    co_return boost::asio::ip::make_address(*a);
  }
  boost::asio::awaitable<Status> reboot() override {
    actions.add("reboot");
    if (fail_reboot) co_return tl::unexpected(Error("reboot refused"));
    co_return Status{};
  }
  boost::asio::awaitable<device::DeviceState> device_state() override { co_return state; }
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> wifi_link_state() override {
    const auto i = static_cast<std::size_t>(link_queries++);
    co_return links[std::min(i, links.size() - 1)];
  }
  boost::asio::awaitable<Result<std::vector<device::WifiStatus>>> wifi_network() override {
    if (!networks) co_return fail("no WiFi configuration");
    co_return *networks;
  }
};

// Levels in memory; the setters record what they were asked.
class FakeSystem final : public SystemControls {
 public:
  FakeSystem() {
    auto [tx, rx] = watch::channel<bool>(false);
    // Held in an optional so that a test can drop the sender with reset(), which closes the watch
    // and lets the task reading it end. After that, subscribe_night_mode() must not be called.
    night_tx.emplace(tx);
  }
  std::optional<watch::Sender<bool>> night_tx;
  std::atomic<int> brightness{60};
  std::atomic<int> volume{60};
  // Night runs from 22:30 to 06:30 with brightness 25 and volume 40, and is switched off until a
  // test enables it.
  night_mode::NightModeSettings night{config::TimeOfDay::hms(22, 30), config::TimeOfDay::hms(6, 30), 25, 40, false};
  bool fail_saves = false;
  Recorder sets;

  watch::Receiver<bool> subscribe_night_mode() const override { return night_tx->subscribe(); }
  boost::asio::awaitable<night_mode::NightModeSettings> read_night_mode_config() const override { co_return night; }
  boost::asio::awaitable<std::uint8_t> current_brightness() const override {
    co_return static_cast<std::uint8_t>(brightness.load());
  }
  boost::asio::awaitable<std::uint8_t> current_sound_volume() const override {
    co_return static_cast<std::uint8_t>(volume.load());
  }
  boost::asio::awaitable<Status> set_brightness(std::uint8_t p) const override { co_return record("day brightness", p); }
  boost::asio::awaitable<Status> set_night_mode_brightness(std::uint8_t p) const override {
    co_return record("night brightness", p);
  }
  boost::asio::awaitable<Status> set_sound_volume(std::uint8_t p) const override { co_return record("day volume", p); }
  boost::asio::awaitable<Status> set_night_mode_volume(std::uint8_t p) const override {
    co_return record("night volume", p);
  }

 private:
  Status record(std::string_view what, std::uint8_t p) const {
    // Recorded before the failure check, so a test can wait for the entry of a save that is then
    // refused. The levels themselves are left as they were: a later read still gives the value the
    // test set.
    sets.add(fmt::format("{} {}", what, p));
    if (fail_saves) return tl::unexpected(Error("Failed to replace config file"));
    return {};
  }
};

}  // namespace dalk::display_tasks::testing
