#pragma once
// The WiFi model as the driver builds it: encryption kinds and modes with
// their UCI texts, statuses made from interface sections, and lookups in
// the system's interface list.

#include <dalk/device/wifi.hpp>
#include <dalk/openwrt/net_interfaces.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::net {

struct UciWirelessIface;

// "none", "wep", "wep+shared", "psk", "psk-mixed", "psk2", "sae-mixed", "sae".
std::string_view uci_text(device::WifiEncryption encryption);
// "sta", "ap".
std::string_view uci_text(device::WifiMode mode);
// Exactly one of the UCI texts; anything else warns
// "Encryption type not recognized: <text>" and gives none.
std::optional<device::WifiEncryption> encryption_from_text(std::string_view text);

// The status of one interface section, without link. The key never leaves
// the section record.
device::WifiStatus status_from_iface(const UciWirelessIface& iface);
// One status per section, in order; every status whose SSID is the link's
// carries a copy of the link.
std::vector<device::WifiStatus> to_wifi_statuses(const std::vector<UciWirelessIface>& ifaces,
                                                 const std::optional<device::WifiLinkState>& link);

// The first interface whose name contains `text` (exact bytes).
std::optional<openwrt::NetInterface> find_interface_containing(
    const std::vector<openwrt::NetInterface>& interfaces, std::string_view text);
// The first running, non-loopback interface with a MAC and an IPv4 address.
std::optional<openwrt::NetInterface> find_active_interface(
    const std::vector<openwrt::NetInterface>& interfaces);

// Debug renderings used in log lines ("WifiStatus { enabled: true, ... }").
std::string debug_text(const device::WifiStatus& status);

}  // namespace dalk::net
