#pragma once
// The WiFi driver on OpenWrt: scans through iwinfo, the station link over
// nl80211, the configured networks through ubus uci, joining a network and
// building the set-up access point. One per daemon, shared with the
// platform manager.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <dalk/device/wifi.hpp>
#include <dalk/net/station_record.hpp>
#include <dalk/net/wifi_tools.hpp>
#include <dalk/openwrt/net_interfaces.hpp>
#include <dalk/shared/runtime.hpp>
#include <dalk/shared/sync.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dalk::net {

class Nl80211Client;

struct WifiManagerOptions {
  WifiTools tools;
  std::filesystem::path wireless_config = "/etc/config/wireless";
  // Where a join of a device in use keeps the settings it must put back,
  // from before its first write until it has ended (station_record.hpp).
  // Empty: nowhere, and a stop during the join strands its settings.
  std::filesystem::path put_back_record;
  openwrt::IfAddrSource if_addrs = openwrt::system_if_addrs;
  // How long a scan or the status list is answered from the cache.
  std::chrono::milliseconds cache_ttl{5000};
  // The address wait after joining a network: checks one interval apart,
  // the whole wait bounded by their count times the interval. Until the
  // platform shows the new settings running it is asked at `running_poll`.
  std::chrono::milliseconds address_poll{1000};
  int address_checks = 30;
  std::chrono::milliseconds running_poll{250};
  // The wait for a regenerated wireless configuration.
  std::chrono::milliseconds config_poll{1000};
  int config_checks = 20;
};

class OpenWrtWifiManager final : public device::WifiManager,
                                 public std::enable_shared_from_this<OpenWrtWifiManager> {
 public:
  // Opens the nl80211 socket (the system's error when it cannot); the
  // family is resolved on the first link request, so a kernel without
  // nl80211 fails those requests only.
  static Result<std::shared_ptr<OpenWrtWifiManager>> create(std::string syspath,
                                                            WifiManagerOptions options = {});
  // Without netlink: every link request fails (tests, hosts without it).
  OpenWrtWifiManager(std::string syspath, WifiManagerOptions options,
                     std::unique_ptr<Nl80211Client> nl80211);
  ~OpenWrtWifiManager() override;

  std::string syspath() const override { return syspath_; }
  boost::asio::awaitable<Result<std::string>> netdev() override;
  boost::asio::awaitable<Result<std::vector<device::WifiScanResult>>> cached_scan() override;
  boost::asio::awaitable<Result<std::vector<device::WifiStatus>>> wifi_statuses() override;
  boost::asio::awaitable<Result<device::ActiveWifiStatus>> link_state() override;
  boost::asio::awaitable<Status> connect(device::WifiCredentials credentials) override;
  boost::asio::awaitable<Status> connect_or_restore(device::WifiCredentials credentials) override;
  boost::asio::awaitable<tl::expected<void, device::SetupApError>> setup_initial_ap(
      std::string ssid) override;

  // At start, before the first join: a join of a device in use that a stop
  // or a power loss cut has left its record. When the device is still in
  // use, the join is finished: the committed settings are loaded and get a
  // join's wait for an address, and when none comes the recorded ones are
  // put back. Otherwise (the set-up rebuilds the WiFi) the record is dropped.
  // A record that cannot be read whole is kept as "<record>.bad". Returns
  // once later joins are held behind it; the handle ends with it.
  boost::asio::awaitable<JoinHandle<void>> resume_cut_join(bool device_in_use);

  // The building blocks of connect and setup_initial_ap. Those two take the
  // manager's write lock, so that one sequence of wireless configuration
  // writes never interleaves with another; these do not.

  // The station link of `interface` over nl80211.
  boost::asio::awaitable<Result<device::WifiLinkState>> sta_link_details(std::string interface);
  // Makes the radio carry exactly one enabled interface for this network
  // and mode, committed.
  boost::asio::awaitable<Status> configure_iface(device::WifiMode mode, std::string ssid,
                                                 std::optional<std::string> key,
                                                 device::WifiEncryption encryption);
  boost::asio::awaitable<Status> set_radio_enabled(bool enabled);
  // Deletes the wireless configuration and waits for OpenWrt to write a
  // fresh default one.
  boost::asio::awaitable<Status> reset_wireless_config();
  // Radio on channel 1 (2.4 GHz), beacon 500, no HT, and one open access
  // point with this SSID.
  boost::asio::awaitable<Status> configure_setup_ap(std::string ssid);

 private:
  struct Caches;
  // What a join's wait weighs the station's link against: the platform's
  // commit and reload only ask, and the radio follows later (perhaps at the
  // first of the join's commits), so an address, an absence or an uptime
  // seen before the platform shows the committed settings running proves
  // nothing; a link counts only when it came up after a moment known to be
  // before the platform applied them.
  struct JoinStart {
    // The committed settings are what they were: nothing is reloaded, and
    // the link in use is theirs.
    bool unchanged = false;
    std::string network;        // netifd's interface of the enabled station
    StationSettings committed;  // what the radio is to be shown running
    // Before the first write (or kept in the put-back record): the
    // platform had applied nothing of the change by then. None: no such
    // moment is known.
    std::optional<Clock::time_point> before;
  };
  // What an answer of netifd's wireless status shows of the committed settings.
  enum class Shown { Unread, Other, Running };
  std::vector<openwrt::NetInterface> interfaces() const;
  // The radio's settings as committed (staged changes included).
  boost::asio::awaitable<Result<StationSettings>> read_station();
  // Writes and reloads the station configuration under the write lock;
  // with `before`, first reads what it is about to change into it and
  // keeps it in the put-back record (a failure of either writes nothing).
  boost::asio::awaitable<Status> apply_station(device::WifiCredentials credentials, JoinStart& start,
                                               std::optional<StationSettings>* before = nullptr);
  // Puts the settings' sections and switch back, disables the sections
  // added since, commits and reloads.
  boost::asio::awaitable<Status> restore_station(StationSettings before, JoinStart& start);
  // restore_station, then the record is removed and the address awaited;
  // a failed put-back keeps the record for the next start.
  boost::asio::awaitable<void> put_back(std::string interface, StationSettings before);
  // Drops the staged wireless changes and reloads the committed ones;
  // they are unchanged when they are the recorded ones.
  boost::asio::awaitable<Status> load_committed_station(const StationRecord& recorded, JoinStart& start);
  // The join has ended: its record goes.
  boost::asio::awaitable<void> forget_put_back();
  // resume_cut_join's work, holding the join turn.
  static boost::asio::awaitable<void> finish_cut_join(std::shared_ptr<OpenWrtWifiManager> self,
                                                      MutexGuard<bool> join_turn, bool device_in_use);
  // Whether an interface named after `interface` gets an IPv4 address of
  // the link the join's settings brought up, within the configured checks
  // and their time. At once when the settings are unchanged; otherwise only
  // once netifd's wireless status has shown the committed settings running,
  // the radio up and no longer pending, and the link came up after the
  // reference: the address seen gone since, or netifd's interface up only
  // since. The reference is `start.before`, moved to each later answer that
  // does not yet show the settings running (the platform takes the old link
  // down before it shows them up, so an old link is from before it); with
  // neither, the answer that first shows them running. A status that
  // cannot be read shows nothing and moves nothing.
  boost::asio::awaitable<bool> wait_for_address(std::string interface, JoinStart start);
  // What netifd's answer shows of the committed settings (`told`: an
  // error was logged once). Asked within the time left before `deadline`.
  boost::asio::awaitable<Shown> settings_shown(const JoinStart& start, Clock::time_point deadline,
                                               bool& told);
  // Whether netifd's interface of the station came up after `after`.
  boost::asio::awaitable<bool> link_is_new(const JoinStart& start, Clock::time_point after,
                                           Clock::time_point deadline);

  std::string syspath_;
  WifiManagerOptions options_;
  std::shared_ptr<Nl80211Client> nl80211_;
  std::unique_ptr<Caches> caches_;
};

// The name of the first entry of `<syspath>/net`; "No wifi device in
// specified syspath: <syspath>" when it is empty, the system's error when
// it cannot be read.
boost::asio::awaitable<Result<std::string>> find_wifi_netdev(std::string syspath);

}  // namespace dalk::net
