#pragma once
// Recording stand-ins for the screen, the platform and the system manager.

#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <mutex>

#include "dalk/test_support/device_manager_stub.hpp"
#include "dalk/display_tasks/display_tasks.hpp"
#include "task_test_support.hpp"

namespace dalk::display_tasks::testing {

using dalk::testing::Recorder;

// Every call becomes one text; the command channels are fed by the test.
class FakeStatusDisplay final : public StatusDisplay {
 public:
  mpsc::Receiver<AlarmUiEvent> alarm_events() const override { return open(alarm_tx); }
  mpsc::Receiver<AdjustEvent> brightness_events() const override { return open(brightness_tx); }
  mpsc::Receiver<AdjustEvent> sound_volume_events() const override { return open(volume_tx); }
  mpsc::Receiver<Tap> restart_events() const override { return open(restart_tx); }
  mpsc::Receiver<Tap> night_mode_toggle_events() const override { return open(toggle_tx); }

  void set_current_time(time::LocalDateTime, std::string zone, bool h24) const override {
    calls.add(fmt::format("time {} {}", zone, h24 ? "24h" : "12h"));
  }
  void set_wifi_signal(std::uint8_t level) const override { calls.add(fmt::format("signal {}", level)); }
  void set_offline(bool offline) const override { calls.add(fmt::format("offline {}", offline)); }
  void set_wifi_ssid(std::string ssid) const override { calls.add("ssid " + ssid); }
  void set_device_address(std::optional<std::string> a) const override { calls.add("address " + a.value_or("none")); }
  void set_setup_state(SetupState s) const override { calls.add(fmt::format("setup {}", static_cast<int>(s))); }
  void set_connection_state(ConnectionState s) const override {
    calls.add(fmt::format("connection {}", static_cast<int>(s)));
  }
  void set_upgrade_state(UpgradeState s) const override { calls.add(fmt::format("upgrade {}", static_cast<int>(s))); }
  void set_ready(bool ready) const override { calls.add(fmt::format("ready {}", ready)); }
  void set_download_progress(float d, float t) const override { calls.add(fmt::format("progress {} {}", d, t)); }
  void set_ringing_alarm(std::string label, bool snooze) const override {
    calls.add(fmt::format("ringing {} {}", label, snooze));
  }
  void set_alarm_screen_visible(bool v) const override { calls.add(fmt::format("alarm screen {}", v)); }
  void set_night_mode_status(bool active, std::string text) const override {
    calls.add(fmt::format("night {} '{}'", active, text));
  }
  void set_btc_price(config::BitcoinData d, config::NumberFormat f) const override {
    calls.add(fmt::format("btc {} fmt{}", d.price ? fmt::format("{}", *d.price) : "none", static_cast<int>(f)));
  }
  void set_block_height(config::BlockheightData d, time::Timezone zone, bool h24, config::DateFormat df,
                        config::NumberFormat nf) const override {
    calls.add(fmt::format("block {} {} {} date{} fmt{}", d.height ? std::to_string(*d.height) : "none", zone.name(),
                          h24 ? "24h" : "12h", static_cast<int>(df), static_cast<int>(nf)));
  }
  void set_hashrate_stats(config::HashrateData, config::NumberFormat) const override { calls.add("hashrate"); }
  void set_difficulty_stats(config::DifficultyData, config::NumberFormat) const override { calls.add("difficulty"); }

  Recorder calls;
  mutable std::optional<mpsc::UnboundedSender<AlarmUiEvent>> alarm_tx;
  mutable std::optional<mpsc::UnboundedSender<AdjustEvent>> brightness_tx;
  mutable std::optional<mpsc::UnboundedSender<AdjustEvent>> volume_tx;
  mutable std::optional<mpsc::UnboundedSender<Tap>> restart_tx;
  mutable std::optional<mpsc::UnboundedSender<Tap>> toggle_tx;

 private:
  template <typename T>
  static mpsc::Receiver<T> open(std::optional<mpsc::UnboundedSender<T>>& slot) {
    auto [tx, rx] = mpsc::unbounded_channel<T>();
    slot = tx;
    return std::move(rx);
  }
};

// Scripted platform answers; everything else answers plainly.
class FakeDevice final : public dalk::testing::DeviceManagerStub {
 public:
  device::DeviceState state = device::DeviceState::Operational;
  bool upgrade_result = false;
  // Address answers in order; the last one repeats.
  std::vector<std::optional<std::string>> addresses{std::nullopt};
  std::optional<std::vector<device::WifiStatus>> networks;
  std::vector<Result<device::ActiveWifiStatus>> links{tl::unexpected(Error("no link data"))};
  bool fail_reboot = false;
  time::Timezone zone = time::Timezone::from_name("Europe/Prague").value();
  Recorder actions;
  std::atomic<int> address_queries{0};
  std::atomic<int> link_queries{0};

  time::Timezone timezone() const override { return zone; }
  watch::Receiver<time::Timezone> timezone_receiver() const override {
    return watch::channel<time::Timezone>(zone).second;
  }
  broadcast::Receiver<device::PlatformEvent> subscribe_events() const override {
    return broadcast::channel<device::PlatformEvent>(4).second;
  }
  std::string setup_ap_ssid() const override { return "Tavlo-AB12"; }
  boost::asio::awaitable<bool> take_upgrade_result() override {
    actions.add("take upgrade result");
    co_return std::exchange(upgrade_result, false);
  }
  boost::asio::awaitable<device::ManagerResult<void>> factory_reset(bool hard) override {
    actions.add(hard ? "factory reset hard" : "factory reset soft");
    co_return device::ManagerResult<void>{};
  }
  boost::asio::awaitable<std::optional<boost::asio::ip::address>> wifi_interface_info() override {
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
  boost::asio::awaitable<std::optional<std::vector<device::WifiStatus>>> wifi_network() override {
    co_return networks;
  }
};

// Levels in memory; the setters record what they were asked.
class FakeSystem final : public SystemControls {
 public:
  FakeSystem() {
    auto [tx, rx] = watch::channel<bool>(false);
    night_tx.emplace(tx);
  }
  std::optional<watch::Sender<bool>> night_tx;
  std::atomic<int> brightness{60};
  std::atomic<int> volume{60};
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
    sets.add(fmt::format("{} {}", what, p));
    if (fail_saves) return tl::unexpected(Error("Failed to replace config file"));
    return {};
  }
};

}  // namespace dalk::display_tasks::testing
