#pragma once
// The network side of the support archive: the interface listing, the
// public-IP and ping reports and the packet capture of one interface.

#include <array>
#include <chrono>
#include <cstdint>
#include <dalk/shared/error.hpp>
#include <optional>
#include <string>
#include <vector>

namespace dalk::support {

struct NetworkSettings {
  // Plain-HTTP URLs answering with the caller's address, asked in order.
  std::vector<std::string> public_ip_services = {"http://ifconfig.me/ip", "http://ipecho.net/plain",
                                                 "http://icanhazip.com/"};
  // Loopback, a public resolver and its web site; start-up appends the
  // firmware download and API hosts.
  std::vector<std::string> ping_hosts = {"127.0.0.1", "8.8.8.8", "google.com"};
};

struct IpNetwork {
  bool v6 = false;
  std::string address;
  unsigned prefix = 0;
};

struct NetworkInterface {
  std::string name;
  std::uint32_t index = 0;
  std::optional<std::array<std::uint8_t, 6>> mac;
  std::vector<IpNetwork> networks;
  std::uint32_t flags = 0;
};

// Every interface of the system, in the system's order.
std::vector<NetworkInterface> list_interfaces();

// One text block per interface, joined by an empty line.
std::string render_interfaces(const std::vector<NetworkInterface>& interfaces);
std::string interfaces_report();

// Captures the frames of one interface for `duration` into a pcapng file.
// Errors read "I/O error: ..." or "Pcap error: ...".
Result<std::vector<std::uint8_t>> capture_packets(const NetworkInterface& interface,
                                                  std::chrono::milliseconds duration);

}  // namespace dalk::support
