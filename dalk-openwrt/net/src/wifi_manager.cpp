#include <fmt/format.h>

#include <dalk/net/nl80211.hpp>
#include <dalk/net/wifi_manager.hpp>
#include <dalk/net/wifi_model.hpp>
#include <dalk/net/wifi_scan.hpp>
#include <dalk/net/wireless_status.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/runtime.hpp>
#include <dalk/shared/sync.hpp>
#include <dalk/shared/text.hpp>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <atomic>
#include <system_error>

#include "utf8.hpp"

namespace dalk::net {

namespace fs = std::filesystem;
using device::SetupApError;
using device::WifiEncryption;
using device::WifiMode;

namespace {

constexpr const char* kWifi = "uvo_net_drv::wifi";
constexpr const char* kUci = "uvo_net_drv::wifi::uci";
constexpr const char* kManager = "dalk_openwrt::manager";
constexpr std::uintmax_t kWrittenConfigSize = 300;
constexpr int kSetupApChannel = 1;
constexpr int kHighest24GhzChannel = 14;
constexpr int kSetupApBeaconInterval = 500;
constexpr const char* kNoAddress = "IP cannot be assigned. Failed to setup wifi";

template <typename T>
struct Cached {
  T value{};
  std::optional<Clock::time_point> fetched_at;
  // The number of wireless write sequences that had ended when it was read.
  std::uint64_t writes_ended = 0;

  bool fresh(std::chrono::milliseconds ttl) const {
    return fetched_at && Clock::now() - *fetched_at < ttl;
  }
  void store(const T& fetched, std::uint64_t ended = 0) {
    value = fetched;
    fetched_at = Clock::now();
    writes_ended = ended;
  }
};

// netifd's interfaces that the set-up network and the station serve.
constexpr const char* kApNetwork = "wifi_ap";
constexpr const char* kStationNetwork = "wifi_sta";

// The interface's IPv4 address, on the first interface named after it.
std::optional<boost::asio::ip::address_v4> station_address(
    const std::vector<openwrt::NetInterface>& interfaces, const std::string& interface) {
  auto found = find_interface_containing(interfaces, interface);
  return found ? openwrt::first_ipv4(*found) : std::nullopt;
}

// The settings as the radio runs them: an option left out is its default,
// and a switch is on or off however it is spelled.
StationSettings as_run(StationSettings settings) {
  for (auto& iface : settings.ifaces) {
    iface.disabled = uci_boolean(iface.disabled, false) ? "1" : "0";
    iface.key = iface.key.value_or("");
  }
  settings.radio.disabled = uci_boolean(settings.radio.disabled, false) ? "1" : "0";
  return settings;
}

bool same_settings(const StationSettings& a, const StationSettings& b) { return as_run(a) == as_run(b); }

// netifd's interface that the enabled station serves, empty when none.
std::string station_network(const StationSettings& settings) {
  for (const auto& iface : settings.ifaces) {
    if (iface.mode == "sta" && !uci_boolean(iface.disabled, false)) return iface.network;
  }
  return {};
}

// A moment a put-back record kept, on this boot's clock: itself when it is
// of this boot, the boot's beginning when of an earlier one (every link of
// this boot came after it); none when none was kept or this boot cannot be
// told.
std::optional<Clock::time_point> on_this_boot(const std::optional<BootMoment>& kept,
                                              const std::optional<BootMoment>& now) {
  if (!kept || !now) return std::nullopt;
  if (kept->boot != now->boot) return Clock::time_point{};
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(kept->monotonic_ns)));
}

nlohmann::json one_option(const char* name, std::string value) {
  nlohmann::json values = nlohmann::json::object();
  values[name] = std::move(value);
  return values;
}

}  // namespace

struct OpenWrtWifiManager::Caches {
  Mutex<Cached<std::vector<device::WifiScanResult>>> scan;
  Mutex<Cached<std::vector<device::WifiStatus>>> statuses;
  // Sequences of wireless configuration writes run one at a time, and the
  // configured networks are read between them, never half written.
  Mutex<bool> uci_writes;
  // Joins run one at a time: a join that puts the previous settings back
  // must not undo another one's.
  Mutex<bool> joins;
  // Counts the write sequences that have ended: a status list read before
  // the last one ended is not served from the cache.
  std::atomic<std::uint64_t> writes_ended{0};
};

namespace {

// One sequence of wireless configuration writes, from the lock to its end.
// The count goes up before the lock is released.
class WriteSequence {
 public:
  WriteSequence(MutexGuard<bool> lock, std::atomic<std::uint64_t>& ended)
      : lock_(std::move(lock)), ended_(ended) {}
  ~WriteSequence() { ended_.fetch_add(1); }
  WriteSequence(const WriteSequence&) = delete;
  WriteSequence& operator=(const WriteSequence&) = delete;

 private:
  MutexGuard<bool> lock_;
  std::atomic<std::uint64_t>& ended_;
};

}  // namespace

Result<std::shared_ptr<OpenWrtWifiManager>> OpenWrtWifiManager::create(std::string syspath,
                                                                       WifiManagerOptions options) {
  auto client = Nl80211Client::open();
  if (!client) return tl::unexpected(std::move(client.error()));
  return std::make_shared<OpenWrtWifiManager>(std::move(syspath), std::move(options),
                                              std::move(*client));
}

OpenWrtWifiManager::OpenWrtWifiManager(std::string syspath, WifiManagerOptions options,
                                       std::unique_ptr<Nl80211Client> nl80211)
    : syspath_(std::move(syspath)),
      options_(std::move(options)),
      nl80211_(std::move(nl80211)),
      caches_(std::make_unique<Caches>()) {}

OpenWrtWifiManager::~OpenWrtWifiManager() = default;

std::vector<openwrt::NetInterface> OpenWrtWifiManager::interfaces() const {
  auto entries = options_.if_addrs ? options_.if_addrs() : std::nullopt;
  if (!entries) return {};
  return openwrt::group_interfaces(*entries);
}

boost::asio::awaitable<Result<std::string>> find_wifi_netdev(std::string syspath) {
  auto list = [syspath]() -> Result<std::string> {
    std::error_code ec;
    fs::directory_iterator entries(fs::path(syspath) / "net", ec);
    if (ec) return fail(ec.message());
    for (const auto& entry : entries) {
      std::string name = entry.path().filename().string();
      if (openwrt::utf8_error(name)) return fail(debug_quoted(name));
      return name;
    }
    return fail(fmt::format("No wifi device in specified syspath: {}", syspath));
  };
  co_return co_await run_blocking(list);
}

boost::asio::awaitable<Result<std::string>> OpenWrtWifiManager::netdev() {
  co_return co_await find_wifi_netdev(syspath_);
}

boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>>
OpenWrtWifiManager::cached_scan() {
  auto interface = co_await netdev();
  if (!interface) co_return tl::unexpected(std::move(interface.error()));
  auto cache = co_await caches_->scan.lock();
  if (cache->fresh(options_.cache_ttl)) co_return cache->value;
  auto fetched = co_await scan(options_.tools, *interface);
  if (fetched) cache->store(*fetched);
  co_return fetched;
}

boost::asio::awaitable<Result<device::WifiLinkState>> OpenWrtWifiManager::sta_link_details(
    std::string interface) {
  if (!nl80211_) co_return fail("nl80211 is not available");
  auto client = nl80211_;
  auto dump_interfaces = [client] { return client->dump_interfaces(); };
  auto interfaces = co_await run_blocking(dump_interfaces);
  if (!interfaces) co_return tl::unexpected(std::move(interfaces.error()));
  auto target = link_target(*interfaces, interface);
  if (!target) co_return tl::unexpected(std::move(target.error()));
  const std::uint32_t index = target->index;
  auto dump_stations = [client, index] { return client->dump_stations(index); };
  auto stations = co_await run_blocking(dump_stations);
  if (!stations) co_return tl::unexpected(std::move(stations.error()));
  auto signal = last_station_signal(*stations);
  if (!signal) co_return tl::unexpected(std::move(signal.error()));
  co_return device::WifiLinkState{std::move(target->ssid), *signal};
}

boost::asio::awaitable<Result<std::vector<device::WifiStatus>>>
OpenWrtWifiManager::wifi_statuses() {
  auto cache = co_await caches_->statuses.lock();
  if (cache->fresh(options_.cache_ttl) && cache->writes_ended == caches_->writes_ended.load())
    co_return cache->value;
  auto interface = co_await netdev();
  if (!interface) co_return tl::unexpected(std::move(interface.error()));
  std::optional<device::WifiLinkState> link;
  auto details = co_await sta_link_details(*interface);
  if (details) {
    link = std::move(*details);
  } else {
    log::debug(kWifi,
               fmt::format("Unable to get WiFi STA link details: {}", details.error().display()));
  }
  Result<std::vector<UciWirelessIface>> ifaces;
  std::uint64_t ended = 0;
  {
    auto writes = co_await caches_->uci_writes.lock();
    ended = caches_->writes_ended.load();
    ifaces = co_await radio_ifaces(options_.tools, syspath_);
  }
  if (!ifaces) co_return tl::unexpected(std::move(ifaces.error()));
  auto statuses = to_wifi_statuses(*ifaces, link);
  cache->store(statuses, ended);
  co_return statuses;
}

boost::asio::awaitable<Result<device::ActiveWifiStatus>> OpenWrtWifiManager::link_state() {
  auto active = find_active_interface(interfaces());
  if (!active)
    co_return tl::unexpected(
        device::ManagerError::wifi_error("No Wi-Fi interface found").to_error());
  auto statuses = co_await wifi_statuses();
  if (!statuses) co_return tl::unexpected(std::move(statuses.error()));
  for (auto& status : *statuses) {
    if (!status.enabled) continue;
    device::ActiveWifiStatus result;
    result.status = std::move(status);
    result.mac = active->mac;
    if (auto ip = openwrt::first_ipv4(*active)) result.ip = boost::asio::ip::address(*ip);
    co_return result;
  }
  co_return fail("No enabled WiFi interface found. Please check your configuration.");
}

boost::asio::awaitable<Status> OpenWrtWifiManager::configure_iface(WifiMode mode, std::string ssid,
                                                                   std::optional<std::string> key,
                                                                   WifiEncryption encryption) {
  const WifiTools& tools = options_.tools;
  auto current = co_await radio_ifaces(tools, syspath_);
  if (!current) co_return tl::unexpected(std::move(current.error()));
  for (const auto& iface : *current) {
    auto disabled = co_await uci_set_section(tools, iface.name, one_option("disabled", "1"));
    if (!disabled) co_return disabled;
  }
  auto radio = co_await find_radio(tools, syspath_);
  if (!radio) co_return tl::unexpected(std::move(radio.error()));
  auto fresh = co_await radio_ifaces(tools, syspath_);
  if (!fresh) co_return tl::unexpected(std::move(fresh.error()));

  std::string section;
  if (auto existing = find_iface_by_ssid_and_mode(std::move(*fresh), ssid, mode)) {
    section = existing->name;
  } else {
    auto added = co_await uci_add_wifi_iface(tools);
    if (!added) co_return tl::unexpected(std::move(added.error()));
    section = std::move(*added);
  }
  log::debug(kUci, fmt::format("Configure iface: {}, for radio: {}", section, radio->name));

  UciWirelessIface iface;
  iface.device = radio->name;
  iface.network = mode == WifiMode::Ap ? kApNetwork : kStationNetwork;
  iface.mode = std::string(uci_text(mode));
  iface.ssid = std::move(ssid);
  iface.encryption = std::string(uci_text(encryption));
  iface.key = key.value_or(std::string());
  iface.disabled = "0";
  auto written = co_await uci_set_section(tools, section, to_json(iface));
  if (!written) co_return written;
  co_return co_await uci_commit_wireless(tools);
}

boost::asio::awaitable<Status> OpenWrtWifiManager::set_radio_enabled(bool enabled) {
  auto radio = co_await find_radio(options_.tools, syspath_);
  if (!radio) co_return tl::unexpected(std::move(radio.error()));
  auto written = co_await uci_set_section(options_.tools, radio->name,
                                          one_option("disabled", enabled ? "0" : "1"));
  if (!written) co_return written;
  co_return co_await uci_commit_wireless(options_.tools);
}

boost::asio::awaitable<Status> OpenWrtWifiManager::connect(device::WifiCredentials credentials) {
  auto one_join = co_await caches_->joins.lock();
  auto interface = co_await netdev();
  if (!interface) co_return tl::unexpected(std::move(interface.error()));
  JoinStart start;
  auto applied = co_await apply_station(std::move(credentials), start);
  if (!applied) co_return applied;
  log::debug(kWifi, "Wifi connected, waiting for IP address...");
  const bool addressed = co_await wait_for_address(*interface, std::move(start));
  if (addressed) co_return Status();
  co_return fail(kNoAddress);
}

boost::asio::awaitable<Status> OpenWrtWifiManager::connect_or_restore(
    device::WifiCredentials credentials) {
  auto one_join = co_await caches_->joins.lock();
  auto interface = co_await netdev();
  if (!interface) co_return tl::unexpected(std::move(interface.error()));
  std::optional<StationSettings> before;
  JoinStart start;
  auto joined = co_await apply_station(std::move(credentials), start, &before);
  if (joined) {
    log::debug(kWifi, "Wifi connected, waiting for IP address...");
    const bool addressed = co_await wait_for_address(*interface, std::move(start));
    if (addressed) {
      co_await forget_put_back();
      co_return Status();
    }
    joined = fail(kNoAddress);
  }
  if (!before) co_return joined;  // nothing was written
  log::warn(kManager, "The new WiFi settings failed, putting the previous ones back",
            {log::str("error", joined.error().display())});
  co_await put_back(*interface, std::move(*before));
  co_return joined;
}

boost::asio::awaitable<void> OpenWrtWifiManager::put_back(std::string interface,
                                                          StationSettings before) {
  JoinStart start;
  auto restored = co_await restore_station(std::move(before), start);
  if (!restored) {
    // The record stays: the next start tries again.
    log::error(kManager, "Failed to put the previous WiFi settings back",
               {log::str("error", restored.error().display())});
    co_return;
  }
  co_await forget_put_back();
  const bool back = co_await wait_for_address(interface, std::move(start));
  if (back) {
    log::info(kManager, "The previous WiFi settings are back in use");
  } else {
    log::warn(kManager, "The previous WiFi settings are back, but no address came");
  }
}

boost::asio::awaitable<void> OpenWrtWifiManager::forget_put_back() {
  const fs::path path = options_.put_back_record;
  if (path.empty()) co_return;
  auto remove = [path] { return remove_station_record(path); };
  auto removed = co_await run_blocking(remove);
  // Left behind, it only makes the next start check the settings in use.
  if (!removed)
    log::warn(kManager, "Failed to remove the record of the WiFi change",
              {log::str("path", path.string()), log::str("error", removed.error().display())});
}

boost::asio::awaitable<JoinHandle<void>> OpenWrtWifiManager::resume_cut_join(bool device_in_use) {
  auto turn = co_await caches_->joins.lock();
  auto ex = co_await boost::asio::this_coro::executor;
  auto self = shared_from_this();
  auto work = finish_cut_join(std::move(self), std::move(turn), device_in_use);
  JoinHandle<void> handle = spawn(ex, "cut WiFi change", std::move(work));
  co_return handle;
}

boost::asio::awaitable<void> OpenWrtWifiManager::finish_cut_join(
    std::shared_ptr<OpenWrtWifiManager> self, MutexGuard<bool> join_turn, bool device_in_use) {
  const fs::path path = self->options_.put_back_record;
  if (path.empty()) co_return;
  struct Loaded {
    Result<std::optional<StationRecord>> record;
    std::optional<BootMoment> now;
  };
  auto load = [path] { return Loaded{load_station_record(path), boot_moment_now()}; };
  auto [loaded, boot_now] = co_await run_blocking(load);
  if (!loaded) {
    // Nothing to put back can be trusted; the settings in use stay.
    log::error(kManager, "The record of a cut WiFi change cannot be read, setting it aside",
               {log::str("path", path.string() + ".bad"), log::str("error", loaded.error().display())});
    auto aside = [path] { return set_aside_station_record(path); };
    auto moved = co_await run_blocking(aside);
    if (!moved)
      log::error(kManager, "Failed to set the record of a cut WiFi change aside",
                 {log::str("path", path.string()), log::str("error", moved.error().display())});
    co_return;
  }
  if (!*loaded) co_return;
  if (!device_in_use) {
    log::info(kManager, "Dropping the record of a cut WiFi change: the set-up builds the WiFi anew");
    co_await self->forget_put_back();
    co_return;
  }
  log::warn(kManager, "A WiFi change was cut by a stop or a power loss, finishing it");
  auto interface = co_await self->netdev();
  if (!interface) {
    // The record stays for a start that finds the adapter.
    log::error(kManager, "Failed to finish the cut WiFi change",
               {log::str("error", interface.error().display())});
    co_return;
  }
  // What the cut change staged but never committed goes; what it committed
  // is loaded, whether or not the cut came before the reload.
  JoinStart start;
  start.before = on_this_boot((*loaded)->before, boot_now);
  auto loaded_settings = co_await self->load_committed_station(**loaded, start);
  if (loaded_settings) {
    log::debug(kWifi, "Committed WiFi settings loaded, waiting for IP address...");
    const bool addressed = co_await self->wait_for_address(*interface, std::move(start));
    if (addressed) {
      log::info(kManager, "The cut WiFi change has its address, its settings stay");
      co_await self->forget_put_back();
      co_return;
    }
    log::warn(kManager, "The cut WiFi change got no address, putting the previous settings back");
  } else {
    log::warn(kManager, "Failed to load the cut WiFi change's settings, putting the previous ones back",
              {log::str("error", loaded_settings.error().display())});
  }
  co_await self->put_back(*interface, std::move((*loaded)->settings));
}

boost::asio::awaitable<Status> OpenWrtWifiManager::load_committed_station(
    const StationRecord& recorded, JoinStart& start) {
  auto lock = co_await caches_->uci_writes.lock();
  WriteSequence writes(std::move(lock), caches_->writes_ended);
  auto reverted = co_await uci_revert_wireless(options_.tools);
  if (!reverted) co_return reverted;
  auto committed = co_await read_station();
  if (!committed) co_return tl::unexpected(std::move(committed.error()));
  start.unchanged = same_settings(*committed, recorded.settings);
  start.network = station_network(*committed);
  start.committed = std::move(*committed);
  co_return co_await run_wifi_command(options_.tools, WifiCommand::Reload);
}

boost::asio::awaitable<Result<StationSettings>> OpenWrtWifiManager::read_station() {
  auto ifaces = co_await radio_ifaces(options_.tools, syspath_);
  if (!ifaces) co_return tl::unexpected(std::move(ifaces.error()));
  auto radio = co_await find_radio(options_.tools, syspath_);
  if (!radio) co_return tl::unexpected(std::move(radio.error()));
  co_return StationSettings{std::move(*ifaces), std::move(*radio)};
}

boost::asio::awaitable<OpenWrtWifiManager::Shown> OpenWrtWifiManager::settings_shown(
    const JoinStart& start, Clock::time_point deadline, bool& told) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left <= std::chrono::milliseconds::zero()) co_return Shown::Unread;
  auto status = co_await wireless_status(options_.tools, left);
  if (!status) {
    // What cannot be read shows nothing running, and tells of no moment.
    if (!std::exchange(told, true))
      log::debug(kWifi,
                 fmt::format("Unable to read the wireless status: {}", status.error().display()));
    co_return Shown::Unread;
  }
  co_return runs_settled(*status, start.committed) ? Shown::Running : Shown::Other;
}

boost::asio::awaitable<bool> OpenWrtWifiManager::link_is_new(const JoinStart& start,
                                                             Clock::time_point after,
                                                             Clock::time_point deadline) {
  if (start.network.empty()) co_return false;
  // Taken before the status is asked for: its uptime is of a moment after
  // this, however long the answer takes to come.
  const auto asked = Clock::now();
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - asked);
  if (left <= std::chrono::milliseconds::zero()) co_return false;
  auto uptime = co_await interface_uptime(options_.tools, start.network, left);
  if (!uptime || !*uptime) co_return false;
  // Whole seconds: up since after that moment when a whole second more
  // than the uptime has passed since it.
  constexpr std::chrono::seconds kWhole(1);
  co_return **uptime + kWhole <= asked - after;
}

boost::asio::awaitable<bool> OpenWrtWifiManager::wait_for_address(std::string interface,
                                                                  JoinStart start) {
  // The checks' time bounds the wait as their count does: a platform that
  // answers slowly uses that time up rather than adding to it.
  const auto began = Clock::now();
  const auto deadline = began + options_.address_poll * options_.address_checks;
  // A moment known to be before the platform applied the settings (an
  // answer not yet showing them was asked after it), whether the platform
  // has shown them running, and the last moment the station was seen
  // without an address.
  std::optional<Clock::time_point> reference = start.before;
  bool running = false;
  std::optional<Clock::time_point> absent;
  const auto look = [&](Clock::time_point at) {
    auto ip = station_address(interfaces(), interface);
    if (!ip) absent = at;
    return ip;
  };
  bool told_old = false;
  bool told_unread = false;
  auto next_check = began;
  for (int attempt = 0; attempt < options_.address_checks;) {
    if (!start.unchanged && !running) {
      // The address is looked at after this moment and the answer made
      // after both, so an absence then and an answer that does not show
      // the settings yet both tell of the moment before the platform
      // applied them.
      const auto asked = Clock::now();
      look(asked);
      const Shown shown = co_await settings_shown(start, deadline, told_unread);
      if (shown == Shown::Other) reference = asked;
      if (shown == Shown::Running) {
        running = true;
        // No moment before is known: only a link that comes after this answer counts.
        if (!reference) reference = Clock::now();
      }
    }
    if (Clock::now() >= deadline) break;
    if (Clock::now() >= next_check) {
      log::debug(kWifi, fmt::format("{}/{} attempt to get IP address from {}", attempt,
                                    options_.address_checks, interface));
      ++attempt;
      next_check += options_.address_poll;
      auto ip = look(Clock::now());
      if (ip && (start.unchanged || (running && ((absent && *absent >= *reference) ||
                                                 co_await link_is_new(start, *reference, deadline))))) {
        log::debug(kWifi,
                   fmt::format("IP is assigned: {}, connection is complete", ip->to_string()));
        co_return true;
      }
      if (ip && !std::exchange(told_old, true)) {
        log::debug(kWifi,
                   fmt::format("IP {} is not shown to be of the new settings' link, waiting for it",
                               ip->to_string()));
      }
    }
    // Until the platform shows the settings running, it is asked more often
    // than the address is checked: a link that comes quickly after it is
    // then still seen new.
    auto wake = std::min(next_check, deadline);
    if (!start.unchanged && !running) wake = std::min(wake, Clock::now() + options_.running_poll);
    if (wake > Clock::now()) co_await sleep_for(wake - Clock::now());
  }
  co_return false;
}

boost::asio::awaitable<Status> OpenWrtWifiManager::apply_station(
    device::WifiCredentials credentials, JoinStart& start, std::optional<StationSettings>* before) {
  // The address wait that follows writes nothing: status reads go on during it.
  auto lock = co_await caches_->uci_writes.lock();
  WriteSequence writes(std::move(lock), caches_->writes_ended);
  auto current = co_await read_station();
  if (!current) co_return tl::unexpected(std::move(current.error()));
  // Nothing of this change is written yet: whatever the platform runs, it
  // has applied none of it.
  start.before = Clock::now();
  if (before != nullptr) {
    const StationSettings& settings = *current;
    // Kept where a stop or a power loss cannot take it before the first
    // write, so that the next start can put it back.
    const fs::path path = options_.put_back_record;
    if (!path.empty()) {
      auto save = [path, settings] { return save_station_record(path, StationRecord{settings, boot_moment_now()}); };
      auto saved = co_await run_blocking(save);
      if (!saved) {
        log::error(kManager, "Failed to keep the WiFi settings to put back",
                   {log::str("path", path.string()), log::str("error", saved.error().display())});
        co_return fail("Failed to keep the WiFi settings to put back", std::move(saved.error()));
      }
    }
    *before = settings;
  }
  auto configured =
      co_await configure_iface(WifiMode::Station, std::move(credentials.ssid),
                               std::move(credentials.password), credentials.encryption);
  if (!configured) co_return configured;
  auto enabled = co_await set_radio_enabled(true);
  if (!enabled) co_return enabled;
  auto committed = co_await read_station();
  if (!committed) co_return tl::unexpected(std::move(committed.error()));
  start.unchanged = same_settings(*committed, *current);
  start.network = station_network(*committed);
  start.committed = std::move(*committed);
  co_return co_await run_wifi_command(options_.tools, WifiCommand::Reload);
}

boost::asio::awaitable<Status> OpenWrtWifiManager::restore_station(StationSettings before,
                                                                   JoinStart& start) {
  const WifiTools& tools = options_.tools;
  auto lock = co_await caches_->uci_writes.lock();
  WriteSequence writes(std::move(lock), caches_->writes_ended);
  auto current = co_await read_station();
  if (!current) co_return tl::unexpected(std::move(current.error()));
  start.before = Clock::now();
  start.network = station_network(before);
  for (const auto& iface : current->ifaces) {
    auto kept = std::find_if(before.ifaces.begin(), before.ifaces.end(),
                             [&](const UciWirelessIface& old) { return old.name == iface.name; });
    // A section the failed attempt added stays, switched off, as a known network.
    nlohmann::json values = kept != before.ifaces.end() ? to_json(*kept) : one_option("disabled", "1");
    auto written = co_await uci_set_section(tools, iface.name, std::move(values));
    if (!written) co_return written;
  }
  nlohmann::json radio_switch = nlohmann::json::object();
  radio_switch["disabled"] = before.radio.disabled ? nlohmann::json(*before.radio.disabled) : nlohmann::json();
  auto switched = co_await uci_set_section(tools, before.radio.name, std::move(radio_switch));
  if (!switched) co_return switched;
  auto committed = co_await uci_commit_wireless(tools);
  if (!committed) co_return committed;
  auto restored = co_await read_station();
  if (!restored) co_return tl::unexpected(std::move(restored.error()));
  start.unchanged = same_settings(*restored, *current);
  start.committed = std::move(*restored);
  co_return co_await run_wifi_command(tools, WifiCommand::Reload);
}

boost::asio::awaitable<Status> OpenWrtWifiManager::reset_wireless_config() {
  log::debug(kWifi, "Removing wireless config");
  const fs::path path = options_.wireless_config;
  auto remove = [path]() -> Result<bool> {
    std::error_code ec;
    const bool removed = fs::remove(path, ec);
    if (ec) return fail(fmt::format("Unable to remove wireless config: {}", ec.message()));
    return removed;
  };
  auto removed = co_await run_blocking(remove);
  if (!removed) co_return tl::unexpected(std::move(removed.error()));
  if (!*removed) log::debug(kWifi, fmt::format("File {} not found", path.string()));

  auto regenerated = co_await run_wifi_command(options_.tools, WifiCommand::Config);
  if (!regenerated) co_return regenerated;

  auto written = [path] {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size >= kWrittenConfigSize;
  };
  Ticker ticker(options_.config_poll);
  for (int attempt = 0; attempt < options_.config_checks; ++attempt) {
    co_await ticker.tick();
    log::debug(kWifi, fmt::format("Checking if wireless config exists. Attempt {}/{}", attempt,
                                  options_.config_checks));
    if (co_await run_blocking(written)) co_return Status();
  }
  co_return fail("Wi-Fi config is not present");
}

boost::asio::awaitable<Status> OpenWrtWifiManager::configure_setup_ap(std::string ssid) {
  const WifiTools& tools = options_.tools;
  auto radio = co_await find_radio(tools, syspath_);
  if (!radio) co_return tl::unexpected(std::move(radio.error()));
  auto channel = co_await uci_set_section(tools, radio->name,
                                          one_option("channel", std::to_string(kSetupApChannel)));
  if (!channel) co_return channel;
  const char* band = kSetupApChannel <= kHighest24GhzChannel ? "2g" : "5g";
  auto banded = co_await uci_set_section(tools, radio->name, one_option("band", band));
  if (!banded) co_return banded;

  radio = co_await find_radio(tools, syspath_);
  if (!radio) co_return tl::unexpected(std::move(radio.error()));
  auto beacon = co_await uci_set_section(
      tools, radio->name, one_option("beacon_int", std::to_string(kSetupApBeaconInterval)));
  if (!beacon) co_return beacon;

  radio = co_await find_radio(tools, syspath_);
  if (!radio) co_return tl::unexpected(std::move(radio.error()));
  auto ht =
      co_await uci_set_section(tools, radio->name, one_option("htmode", std::string(kHtModeNoHt)));
  if (!ht) co_return ht;
  auto committed = co_await uci_commit_wireless(tools);
  if (!committed) co_return committed;
  co_return co_await configure_iface(WifiMode::Ap, std::move(ssid), std::nullopt,
                                     WifiEncryption::None);
}

boost::asio::awaitable<tl::expected<void, SetupApError>> OpenWrtWifiManager::setup_initial_ap(
    std::string ssid) {
  log::info(kManager, "Configuring WiFi AP for initial setup", {log::str("ssid", ssid)});
  auto lock = co_await caches_->uci_writes.lock();
  WriteSequence writes(std::move(lock), caches_->writes_ended);
  auto reset = co_await reset_wireless_config();
  if (!reset) {
    log::error(kManager, "Failed to reset WiFi config",
               {log::str("error", reset.error().display())});
    co_return tl::unexpected(SetupApError::unexpected(reset.error().display()));
  }
  auto configured = co_await configure_setup_ap(ssid);
  if (!configured) {
    log::error(kManager, "Failed to configure WiFi AP mode",
               {log::str("error", configured.error().display())});
    co_return tl::unexpected(SetupApError::unexpected(configured.error().display()));
  }
  auto enabled = co_await set_radio_enabled(true);
  if (!enabled) {
    log::error(kManager, "Failed to enable WiFi radio",
               {log::str("error", enabled.error().display())});
    co_return tl::unexpected(SetupApError::unexpected(enabled.error().display()));
  }
  log::info(kManager, "WiFi AP configured successfully");
  co_return tl::expected<void, SetupApError>();
}

}  // namespace dalk::net
