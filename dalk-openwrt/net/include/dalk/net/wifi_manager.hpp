#pragma once
// The WiFi driver on OpenWrt: scans through iwinfo, the station link over
// nl80211, the configured networks through ubus uci, joining a network and
// building the set-up access point. One per daemon, shared with the
// platform manager.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <dalk/device/wifi.hpp>
#include <dalk/net/wifi_tools.hpp>
#include <dalk/openwrt/net_interfaces.hpp>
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
  openwrt::IfAddrSource if_addrs = openwrt::system_if_addrs;
  // How long a scan or the status list is answered from the cache.
  std::chrono::milliseconds cache_ttl{5000};
  // The address wait after joining a network: checks one interval apart.
  std::chrono::milliseconds address_poll{1000};
  int address_checks = 30;
  // The wait for a regenerated wireless configuration.
  std::chrono::milliseconds config_poll{1000};
  int config_checks = 20;
};

class OpenWrtWifiManager final : public device::WifiManager {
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
  std::vector<openwrt::NetInterface> interfaces() const;
  // What joining a network may change: the radio's interface sections and
  // its switch, as committed.
  struct StationSnapshot {
    std::vector<UciWirelessIface> ifaces;
    UciWirelessRadio radio;
  };
  // Writes and reloads the station configuration under the write lock;
  // with `before`, first reads what it is about to change into it (a
  // failure to read it writes nothing).
  boost::asio::awaitable<Status> apply_station(device::WifiCredentials credentials,
                                               std::optional<StationSnapshot>* before = nullptr);
  // Puts the snapshot's sections and switch back, disables the sections
  // added since, commits and reloads.
  boost::asio::awaitable<Status> restore_station(StationSnapshot before);
  // Whether an interface named after `interface` gets an IPv4 address
  // within the configured checks.
  boost::asio::awaitable<bool> wait_for_address(std::string interface);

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
