/*
 * Lists network interfaces, renders them as text and records the traffic of one of them as pcapng
 * bytes. list_interfaces merges the entries of getifaddrs, which come one per address, into one
 * record per name; the text report and the capture both work from such records. A capture writes
 * its two header blocks first, then one block per frame, all in memory. An error on the way
 * returns the error alone and drops the frames gathered so far.
 */
#include "dalk/support/network.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <dalk/shared/log.hpp>
#include <map>

#include "pcapng_writer.hpp"

namespace dalk::support {
namespace {

constexpr std::string_view kNetworkTarget = "dalk_support::network";

unsigned prefix_of(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  unsigned bits = 0;
  if (mask->sa_family == AF_INET) {
    bits = std::popcount(reinterpret_cast<const sockaddr_in*>(mask)->sin_addr.s_addr);
  } else if (mask->sa_family == AF_INET6) {
    for (auto byte : reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr)
      bits += std::popcount(byte);
  }
  return bits;
}

// Closes the capture socket on every way out of capture_packets, error returns included.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// A failing getifaddrs gives an empty list, which callers cannot tell from having no interfaces.
// Records keep the order in which names first appear.
std::vector<NetworkInterface> list_interfaces() {
  std::vector<NetworkInterface> out;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return out;
  // The returned reference points into the vector and dies when a later push_back reallocates it,
  // so the loop asks for it again on each entry.
  auto find_or_add = [&out](const char* name) -> NetworkInterface& {
    for (auto& i : out) {
      if (i.name == name) return i;
    }
    NetworkInterface added;
    added.name = name;
    added.index = ::if_nametoindex(name);
    out.push_back(std::move(added));
    return out.back();
  };
  for (ifaddrs* a = all; a != nullptr; a = a->ifa_next) {
    NetworkInterface& record = find_or_add(a->ifa_name);
    record.flags = a->ifa_flags;
    // An entry without an address still leaves a record with its flags and index.
    if (a->ifa_addr == nullptr) continue;
    const int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      // Hardware addresses of another length leave mac unset, which is rendered as N/A.
      if (ll->sll_halen == 6) {
        std::array<std::uint8_t, 6> mac{};
        std::copy(ll->sll_addr, ll->sll_addr + 6, mac.begin());
        record.mac = mac;
      }
    } else if (family == AF_INET || family == AF_INET6) {
      char text[INET6_ADDRSTRLEN] = {};
      // inet_ntop wants the bare address inside the socket address, and that sits at a different
      // place in each family.
      const void* src = family == AF_INET
                            ? static_cast<const void*>(
                                  &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr)
                            : static_cast<const void*>(
                                  &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
      ::inet_ntop(family, src, text, sizeof text);
      record.networks.push_back(IpNetwork{family == AF_INET6, text, prefix_of(a->ifa_netmask)});
    }
  }
  ::freeifaddrs(all);
  return out;
}

std::string render_interfaces(const std::vector<NetworkInterface>& interfaces) {
  // Names are printed in table order, so 0x1043 becomes 1043<UP,BROADCAST,MULTICAST,RUNNING>. Bits
  // missing from the table show up only in the hexadecimal number.
  static constexpr std::pair<const char*, std::uint32_t> kFlags[] = {
      {"UP", 0x1},           {"BROADCAST", 0x2}, {"LOOPBACK", 0x8},    {"POINTOPOINT", 0x10},
      {"MULTICAST", 0x1000}, {"RUNNING", 0x40},  {"DORMANT", 0x20000}, {"LOWERUP", 0x10000},
  };
  std::string out;
  for (const auto& i : interfaces) {
    if (!out.empty()) out += "\n\n";
    out += fmt::format("{}: flags={:X}", i.name, i.flags);
    if (i.flags != 0) {
      std::string names;
      for (const auto& [name, bit] : kFlags) {
        if ((i.flags & bit) == 0) continue;
        if (!names.empty()) names += ",";
        names += name;
      }
      out += "<" + names + ">";
    }
    out += fmt::format("\n      index: {}", i.index);
    if (i.mac) {
      const auto& m = *i.mac;
      out += fmt::format("\n      ether: {:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1],
                         m[2], m[3], m[4], m[5]);
    } else {
      out += "\n      ether: N/A";
    }
    for (const auto& n : i.networks) {
      out +=
          fmt::format("\n{}{}/{}", n.v6 ? "      inet6: " : "       inet: ", n.address, n.prefix);
    }
  }
  return out;
}

std::string interfaces_report() { return render_interfaces(list_interfaces()); }

// Blocks for the given duration, plus up to one poll interval. If no frame arrives, the result is
// still a well-formed capture holding just the two header blocks.
Result<std::vector<std::uint8_t>> capture_packets(const NetworkInterface& interface,
                                                  std::chrono::milliseconds duration) {
  log::info(kNetworkTarget, fmt::format("Starting packet capture on interface: {}", interface.name));
  PcapngWriter pcap;
  pcap.section_header();
  // This first description is interface 0, the id that the packet blocks below refer to. The snap
  // length equals the size of the frame buffer.
  pcap.interface_description(1, 65535);

  auto io_error = [](std::string text) { return fail("I/O error: " + std::move(text)); };
  FdCloser sock{::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL))};
  if (sock.fd < 0) return io_error(os_error_text(errno));
  sockaddr_ll bind_to{};
  bind_to.sll_family = AF_PACKET;
  bind_to.sll_protocol = htons(ETH_P_ALL);
  // Binding to the index limits the socket to this interface. Index 0 would mean all interfaces,
  // so the record must name a real one.
  bind_to.sll_ifindex = static_cast<int>(interface.index);
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&bind_to), sizeof bind_to) != 0) {
    return io_error(os_error_text(errno));
  }
  // Promiscuous mode also lets in frames addressed to other hosts. The kernel drops this
  // membership when the socket closes, so it needs no undoing.
  packet_mreq membership{};
  membership.mr_ifindex = static_cast<int>(interface.index);
  membership.mr_type = PACKET_MR_PROMISC;
  if (::setsockopt(sock.fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &membership, sizeof membership) !=
      0) {
    return io_error(os_error_text(errno));
  }

  std::vector<std::uint8_t> frame(65535);
  const auto start = std::chrono::steady_clock::now();
  // The steady clock keeps the length of the capture unaffected by changes to the system time.
  while (std::chrono::steady_clock::now() - start < duration) {
    pollfd waiting{sock.fd, POLLIN, 0};
    // Waiting at most 100 ms at a time lets the loop notice the end of the capture on a silent
    // interface.
    const int ready = ::poll(&waiting, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    // MSG_TRUNC makes recv return the full frame length even when the buffer holds less, hence the
    // clamp further down. A failed poll is turned into -1 so that its errno takes the same error
    // path.
    ssize_t got = ready < 0 ? -1 : ::recv(sock.fd, frame.data(), frame.size(), MSG_TRUNC);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (got < 0) {
      const std::string message =
          fmt::format("I/O error on {}: {}", interface.name, os_error_text(errno));
      log::error(kNetworkTarget, message);
      return io_error(message);
    }
    log::debug(kNetworkTarget, fmt::format("Received packet on interface '{}'", interface.name));
    // Frames are stamped with wall-clock time when they are read here, not when the kernel
    // received them.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    std::uint64_t micros = 0;
    if (since.count() < 0) {
      log::warn(kNetworkTarget, "System time is before UNIX epoch, using fallback timestamp");
    } else {
      micros = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
    // A longer frame is cut to the buffer; both lengths name what is stored.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(got), frame.size());
    pcap.enhanced_packet(0, micros, {frame.data(), length});
  }
  return pcap.take();
}

}  // namespace dalk::support
