#pragma once
// The system's network interfaces and their addresses, as the kernel lists
// them (getifaddrs order). The source is a callable so tests can pass a
// fixed list.

#include <dalk/device/wifi.hpp>

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::openwrt {

// One entry of the kernel's list: an interface with one address or its
// link-layer address.
struct IfAddrEntry {
  std::string name;
  std::optional<boost::asio::ip::address> ip;
  std::optional<device::MacAddr> mac;
  std::uint32_t flags = 0;
};

// Absent when the list cannot be read.
using IfAddrSource = std::function<std::optional<std::vector<IfAddrEntry>>()>;
std::optional<std::vector<IfAddrEntry>> system_if_addrs();

struct NetInterface {
  std::string name;
  std::optional<device::MacAddr> mac;
  std::vector<boost::asio::ip::address> ips;
  std::uint32_t flags = 0;
};

// Interfaces in order of first appearance, their entries merged.
std::vector<NetInterface> group_interfaces(const std::vector<IfAddrEntry>& entries);
// By name, ASCII letters compared without regard to case.
std::optional<NetInterface> find_interface(const std::vector<NetInterface>& interfaces, std::string_view name);
std::optional<boost::asio::ip::address_v4> first_ipv4(const NetInterface& interface);
// The first address that is not loopback (127.x.x.x, ::1), IPv4 or IPv6.
std::optional<boost::asio::ip::address> default_interface_ip(const IfAddrSource& source);

}  // namespace dalk::openwrt
