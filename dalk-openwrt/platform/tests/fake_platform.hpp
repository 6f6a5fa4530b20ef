/*
 * Puts fake command-line tools ahead of the real ones through PATH and environment variables, then
 * reads back what they recorded as files. A test prepares uci files, flags and outcomes, runs a
 * coroutine on the runtime, and inspects the recorded calls and files afterwards. The environment
 * belongs to the whole process, so the FakePlatform constructed last decides which state directory
 * the tools use. The helpers for the platform line work on the process-wide line instead, so turns
 * taken there hold up other callers until they are given back.
 */
#pragma once
// Test fixture: the fake OpenWrt tools on PATH with their state in a fresh
// temporary directory, a runtime to run the manager's operations on, and a
// scripted WiFi driver.

#include "dalk/testing/paths.hpp"
#include <dalk/device/wifi.hpp>
#include <dalk/openwrt/command.hpp>
#include <dalk/openwrt/openwrt_manager.hpp>
#include <dalk/shared/runtime.hpp>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dalk::openwrt::testing {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing file and an empty one look the
// same to the caller.
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces earlier content. The temporary stream closes at the end of its statement, so a tool
// started afterwards finds the text written out.
inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class FakePlatform {
 public:
  FakePlatform() {
    // mkdtemp fills in the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/dalk-platform-XXXXXX";
    root_ = mkdtemp(pattern);
    state_ = root_ / "state";
    fs::create_directories(state_ / "config");
    setenv("FAKE_OPENWRT_STATE", state_.c_str(), 1);
    setenv("FAKE_SHADOW_FILE", (root_ / "shadow").c_str(), 1);
    // Values left by the shell or an earlier test would otherwise reach the tools.
    unsetenv("FAKE_UCI_CONFIG_DIR");
    unsetenv("FAKE_UBUS_NOW");
    // Captured once per process, so a third fixture still gets bin, sbin and the original PATH
    // rather than piling up entries. The original stays at the end because scripts still need real
    // tools such as sh.
    static const std::string original_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::string path = (fakes() / "bin").string() + ":" + (fakes() / "sbin").string() + ":" + original_path;
    setenv("PATH", path.c_str(), 1);
  }
  ~FakePlatform() {
    // With an error code a failed removal does not throw, which in a destructor would end the
    // process.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  static fs::path fakes() { return fs::path(dalk::testing::source_dir()) / "dalk-openwrt" / "fakes"; }
  const fs::path& root() const { return root_; }
  const fs::path& state() const { return state_; }

  // Programs come from the source tree, while files that tests change lie under the temporary
  // root. The shadow path must stay equal to FAKE_SHADOW_FILE, and the flag files must match what
  // set_flag writes. The constructor creates none of these files.
  PlatformPaths paths() const {
    PlatformPaths p;
    p.sysupgrade = (fakes() / "sbin" / "sysupgrade").string();
    p.init_system = (fakes() / "etc/init.d/system").string();
    p.init_network = (fakes() / "etc/init.d/network").string();
    p.init_dnsmasq = (fakes() / "etc/init.d/dnsmasq").string();
    p.kelo_defaults_lib = (fakes() / "lib/functions/kelo-defaults.sh").string();
    p.kelo_factory_default_lib = (fakes() / "lib/functions/kelo-factory-default.sh").string();
    p.shadow = root_ / "shadow";
    p.setup_flag_files = {state_ / "flags" / "factory_default", state_ / "flags" / "setup_pending"};
    p.upgrade_result = root_ / "upgrade_result";
    p.kernel_hostname = root_ / "hostname";
    p.net_class = root_ / "class-net";
    return p;
  }

  // Every recorded call, oldest first.
  std::vector<std::vector<std::string>> calls() const { return json_lines<std::vector<std::string>>("calls.jsonl"); }
  // The calls of one tool, without the tool's name.
  std::vector<std::vector<std::string>> calls_of(const std::string& tool) const {
    // A call without arguments stays in the result as an empty vector, so the size is still the
    // number of calls: a recorded ["reboot"] becomes [].
    std::vector<std::vector<std::string>> out;
    for (auto call : calls()) {
      if (call.front() != tool) continue;
      call.erase(call.begin());
      out.push_back(std::move(call));
    }
    return out;
  }
  std::vector<std::string> batches() const { return json_lines<std::string>("batches.jsonl"); }

  // exit/<key>: "<code>\n<stderr>", "signal N" or "hold"; a held call
  // never sees a half-written outcome.
  void set_outcome(const std::string& key, const std::string& first_line, const std::string& stderr_text = "") {
    // Outcome "1" with "busy\n" is stored as "1\nbusy\n". The new file sits in the same directory
    // so that the rename replaces the old one in a single step.
    const fs::path path = state_ / "exit" / key;
    write_text(path.string() + ".new", first_line + "\n" + stderr_text);
    fs::rename(path.string() + ".new", path);
  }
  // Removing an outcome that was never set does no harm; removing a "hold" lets the held call go
  // on.
  void clear_outcome(const std::string& key) { fs::remove(state_ / "exit" / key); }
  void set_flag(const std::string& name) { write_text(state_ / "flags" / name, ""); }
  bool has_flag(const std::string& name) const { return fs::exists(state_ / "flags" / name); }
  void write_uci(const std::string& config, const std::string& text) { write_text(state_ / "config" / config, text); }
  std::string uci_file(const std::string& config) const { return read_text(state_ / "config" / config); }

 private:
  template <typename T>
  std::vector<T> json_lines(const char* name) const {
    // Before the first record the file does not exist and the result is empty. A line that is not
    // valid JSON, or not of type T, throws.
    std::vector<T> out;
    std::ifstream in(state_ / name);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line).get<T>());
    }
    return out;
  }

  fs::path root_;
  fs::path state_;
};

// Runs coroutines on a small runtime, never longer than a minute.
class RuntimeFixture {
 public:
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return runtime_.block_on(std::move(task), std::chrono::seconds(60));
  }

 private:
  Runtime runtime_{2};
};

// The process's platform line made full for `crowd`: every running turn
// taken, and the crowd's whole share waiting behind them.
struct FullLine {
  std::vector<PlatformTurn> running;
  std::vector<JoinHandle<bool>> crowd;
};

// The turn lives until the coroutine returns, so a served member hands its turn on at once. False
// means the line refused the call.
inline boost::asio::awaitable<bool> wait_in_line(std::string client) {
  auto turn = co_await PlatformLine::process().turn(std::move(client));
  co_return turn.has_value();
}

// Every running turn of the process's platform line, once those held
// elsewhere have ended.
inline boost::asio::awaitable<std::vector<PlatformTurn>> take_every_turn() {
  PlatformLine& line = PlatformLine::process();
  std::vector<PlatformTurn> turns;
  // Each lane of the line runs all but the turns kept for the other.
  for (std::uint32_t i = 0; i < kPlatformChildLimit; ++i) {
    // An empty client counts as the daemon's own work, an address as the open lane. If the limit
    // were 4 with 1 turn kept, calls 0 to 2 would ask as own work and call 3 as the address; own
    // work alone would wait for the fourth turn without end.
    std::string holder = i < kPlatformChildLimit - kPlatformKeptTurns ? "" : "192.0.2.254";
    auto turn = co_await line.turn(std::move(holder));
    turns.push_back(std::move(*turn));
  }
  co_return turns;
}

inline boost::asio::awaitable<FullLine> fill_line_for(std::string crowd) {
  const auto ex = co_await boost::asio::this_coro::executor;
  PlatformLine& line = PlatformLine::process();
  FullLine full;
  // The turns must be taken first, or the crowd would be served instead of waiting.
  full.running = co_await take_every_turn();
  for (std::size_t i = 0; i < kPlatformWaitShare; ++i) full.crowd.push_back(spawn(ex, "crowd", wait_in_line(crowd)));
  // Spawned members join the line in their own time, so poll for them, for about 30 seconds at
  // most (3000 times 10 ms).
  for (int i = 0; i < 3000 && line.waiting_for(crowd) != kPlatformWaitShare; ++i) {
    co_await sleep_for(std::chrono::milliseconds(10));
  }
  co_return full;
}

inline boost::asio::awaitable<void> free_line(FullLine& full) {
  // Turns go back before the joins: the crowd waits for exactly these, so joining first would
  // never finish.
  full.running.clear();
  for (auto& member : full.crowd) (void)co_await member.join();
}

// A WiFi driver whose answers the test sets; it records what it was asked.
class ScriptedWifi final : public device::WifiManager {
 public:
  std::string syspath() const override { return "/sys/devices/fake-adapter"; }
  boost::asio::awaitable<Result<std::string>> netdev() override { co_return netdev_result; }
  boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>> cached_scan() override {
    // Counted before the hang, so a test can tell that a scan has begun.
    ++scans;
    if (hang_scan) {
      // An hour outlasts the minute that run allows, so a hanging scan is ended by its caller
      // giving up, not by the timer.
      boost::asio::steady_timer forever(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
      co_await forever.async_wait(boost::asio::use_awaitable);
    }
    co_return scan_result;
  }
  boost::asio::awaitable<Result<std::vector<device::WifiStatus>>> wifi_statuses() override { co_return statuses; }
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> link_state() override { co_return link; }
  boost::asio::awaitable<Status> connect(device::WifiCredentials credentials) override {
    // Noted before the answer is given, so failed attempts are recorded too.
    connected.push_back(credentials.ssid);
    co_return connect_result;
  }
  boost::asio::awaitable<Status> connect_or_restore(device::WifiCredentials credentials) override {
    connected_or_restored.push_back(credentials.ssid);
    co_return connect_result;
  }
  boost::asio::awaitable<tl::expected<void, device::SetupApError>> setup_initial_ap(std::string ssid) override {
    setup_aps.push_back(ssid);
    co_return setup_ap_result;
  }

  Result<std::string> netdev_result = fail("No wifi device in specified syspath: /sys/devices/fake-adapter");
  Result<std::vector<device::WifiScanResult>> scan_result = std::vector<device::WifiScanResult>{};
  Result<std::vector<device::WifiStatus>> statuses = std::vector<device::WifiStatus>{};
  Result<device::ActiveWifiStatus> link = fail("No enabled WiFi interface found. Please check your configuration.");
  // Default-constructed means success: joins and access point set-ups work until a test stores a
  // failure.
  Status connect_result;
  tl::expected<void, device::SetupApError> setup_ap_result;
  bool hang_scan = false;
  int scans = 0;
  std::vector<std::string> connected;
  std::vector<std::string> connected_or_restored;
  std::vector<std::string> setup_aps;
};

}  // namespace dalk::openwrt::testing
