/*
 * Reads the system's network addresses and answers questions about them. system_if_addrs() copies
 * the getifaddrs() list into plain entries, and group_interfaces() merges the entries that share a
 * name into one interface, which find_interface() and first_ipv4() then search.
 * default_interface_ip() takes its entries from the source passed in and works on them ungrouped,
 * in the order they are listed.
 */
#include <dalk/openwrt/net_interfaces.hpp>

#include <dalk/shared/log.hpp>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace dalk::openwrt {
namespace ip = boost::asio::ip;

// A failed call gives nullopt, which callers can tell from an empty list. An entry without an
// address, or of another family, is kept with just its name and flags.
std::optional<std::vector<IfAddrEntry>> system_if_addrs() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<IfAddrEntry> entries;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    IfAddrEntry entry;
    entry.name = it->ifa_name ? it->ifa_name : "";
    entry.flags = it->ifa_flags;
    const sockaddr* addr = it->ifa_addr;
    if (addr != nullptr && addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
      // The socket address is in network byte order, while address_v4 takes a number in host
      // order.
      entry.ip = ip::address_v4(ntohl(in->sin_addr.s_addr));
    } else if (addr != nullptr && addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
      ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
      // A link-local address is ambiguous without its scope, so the interface index is kept with
      // it.
      entry.ip = ip::address_v6(bytes, in6->sin6_scope_id);
    } else if (addr != nullptr && addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(addr);
      // Link layers with addresses of another length get no MAC.
      if (ll->sll_halen == 6) {
        device::MacAddr mac;
        std::memcpy(mac.bytes.data(), ll->sll_addr, 6);
        entry.mac = mac;
      }
    }
    entries.push_back(std::move(entry));
  }
  freeifaddrs(list);
  return entries;
}

// getifaddrs() lists an interface once per address: eth0 with a packet, an IPv4 and an IPv6 entry
// becomes one interface with a MAC and two addresses. Interfaces keep the order of first sight;
// the flags come from the first entry and the first MAC wins.
std::vector<NetInterface> group_interfaces(const std::vector<IfAddrEntry>& entries) {
  std::vector<NetInterface> interfaces;
  for (const IfAddrEntry& entry : entries) {
    auto it = std::find_if(interfaces.begin(), interfaces.end(),
                           [&](const NetInterface& i) { return i.name == entry.name; });
    if (it == interfaces.end()) {
      interfaces.push_back(NetInterface{entry.name, std::nullopt, {}, entry.flags});
      // push_back may have moved the elements, so the old iterator cannot be used.
      it = std::prev(interfaces.end());
    }
    if (entry.ip) it->ips.push_back(*entry.ip);
    if (entry.mac && !it->mac) it->mac = entry.mac;
  }
  return interfaces;
}

// Ignores case for ASCII letters only, whatever the locale; the first match is returned as a copy.
std::optional<NetInterface> find_interface(const std::vector<NetInterface>& interfaces, std::string_view name) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const NetInterface& i : interfaces) {
    if (i.name.size() == name.size() &&
        std::equal(i.name.begin(), i.name.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); })) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<ip::address_v4> first_ipv4(const NetInterface& interface) {
  for (const auto& address : interface.ips) {
    if (address.is_v4()) return address.to_v4();
  }
  return std::nullopt;
}

// Picks the first address of either family that is not loopback; nullopt when there is none or the
// source failed.
std::optional<ip::address> default_interface_ip(const IfAddrSource& source) {
  const auto entries = source();
  if (!entries) return std::nullopt;
  auto is_loopback = [](const ip::address& a) {
    return a.is_v4() ? (a.to_v4().to_uint() >> 24) == 127 : a.to_v6() == ip::address_v6::loopback();
  };
  const IfAddrEntry* selected = nullptr;
  for (const IfAddrEntry& entry : *entries) {
    if (entry.ip && !is_loopback(*entry.ip)) {
      selected = &entry;
      break;
    }
  }
  // The list is put into text only when the debug level is on.
  if (log::enabled(log::Level::Debug, "dalk_openwrt::unix")) {
    std::string all;
    for (const IfAddrEntry& e : *entries) {
      if (!all.empty()) all += ", ";
      all += fmt::format("{}={}", e.name, e.ip ? e.ip->to_string() : std::string("-"));
    }
    const std::string chosen =
        selected ? fmt::format("Some({}={})", selected->name, selected->ip->to_string()) : std::string("None");
    const std::string result = selected ? fmt::format("Some({})", selected->ip->to_string()) : std::string("None");
    log::debug("dalk_openwrt::unix", fmt::format("All interfaces: [{}], selected default: {}, extracted IP address: {}",
                                                 all, chosen, result));
  }
  if (selected == nullptr) return std::nullopt;
  return selected->ip;
}

}  // namespace dalk::openwrt
