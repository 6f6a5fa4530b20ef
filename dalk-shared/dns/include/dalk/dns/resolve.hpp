#pragma once
// Host name resolution that keeps trying when the device's ordinary
// resolver fails: the system's resolver (twice, one second apart), then the
// name servers of the resolver configuration queried directly, then, when
// the fall-back marker file exists, a public DNS service.

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <dalk/shared/error.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace dalk::dns {

using SocketAddress = boost::asio::ip::tcp::endpoint;
// The system resolver's answer for one host and port.
using SystemLookup =
    std::function<Result<std::vector<SocketAddress>>(const std::string& host, std::uint16_t port)>;

// getaddrinfo (hosts file included).
Result<std::vector<SocketAddress>> system_lookup(const std::string& host, std::uint16_t port);

struct DnsOptions {
  std::filesystem::path resolv_conf = "/etc/resolv.conf";
  std::filesystem::path fallback_marker = "/etc/google-dns-fallback";
  // The public service's resolvers ("address:port", IPv6 in brackets).
  std::vector<std::string> public_servers = {
      "8.8.8.8:53", "8.8.4.4:53", "[2001:4860:4860::8888]:53", "[2001:4860:4860::8844]:53"};
  // The port the configured name servers answer on.
  std::uint16_t name_server_port = 53;
  SystemLookup lookup = system_lookup;
  std::chrono::milliseconds system_retry_pace{1000};
};

// Blocking: call it from the blocking pool. All addresses of the first path
// that yields any, each with `port`; "Failed to resolve <host>" when every
// path failed (the reasons are logged).
Result<std::vector<SocketAddress>> resolve_host(const std::string& host, std::uint16_t port,
                                                const DnsOptions& options = {});

}  // namespace dalk::dns
