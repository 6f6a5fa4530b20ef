/*
 * Produces two text reports: the public IP address as told by web services, and a table of ping
 * results for a list of hosts. For the table, ping_report supplies a probe with the real resolver
 * and the ICMP exchange, while ping_table does the layout and works with any probe. Hosts are
 * handled one after another. Each outcome becomes a short code in its row, and one Legend shared
 * by the whole table explains the codes underneath.
 */
#include "reports.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <dalk/dns/resolve.hpp>
#include <dalk/shared/error.hpp>
#include <map>
#include <memory>

namespace dalk::support {
namespace {

// ---- public IP ----

std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  // curl takes any count other than the one it passed in as a write error and aborts the transfer,
  // so the full size is returned.
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Returns nothing if the transfer fails, even when part of the body has already arrived.
std::optional<std::string> fetch_body(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::nullopt;
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // The two seconds cover the whole transfer, connecting included. NOSIGNAL keeps curl from using
  // signals for timeouts, which matters in a program with threads.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 2000L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(64 * 1024));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl.get()) != CURLE_OK) return std::nullopt;
  return body;
}

std::string trim(std::string_view text) {
  // The unsigned char parameter matters: isspace is undefined for the negative values a plain char
  // can hold.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// ---- ping ----

std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
  // Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts. An odd
  // last byte counts as the high half of a word. The checksum field itself must be zero while
  // summing.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2 != 0) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One echo request, one reply awaited for up to four seconds.
Status echo(const boost::asio::ip::address& address) {
  const bool v6 = address.is_v6();
  const int family = v6 ? AF_INET6 : AF_INET;
  const int protocol = v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
  // A datagram ICMP socket can work without root if the system allows it. The raw socket is the
  // fallback and usually needs extra privilege; if both fail, the error of the second attempt is
  // reported.
  Fd sock{::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol)};
  bool raw = false;
  if (sock.fd < 0) {
    sock.fd = ::socket(family, SOCK_RAW | SOCK_CLOEXEC, protocol);
    raw = true;
  }
  if (sock.fd < 0) return tl::unexpected(os_error(errno));

  // Only the low 16 bits of the process id fit the field: 70000 becomes 4464.
  const std::uint16_t id = static_cast<std::uint16_t>(::getpid());
  const std::uint16_t sequence = 1;
  // Eight header bytes and sixteen zero bytes of payload. The code byte at offset 1 stays zero,
  // and the identifier and sequence are stored high byte first.
  std::uint8_t packet[8 + 16] = {};
  packet[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
  packet[4] = id >> 8;
  packet[5] = id & 0xff;
  packet[6] = sequence >> 8;
  packet[7] = sequence & 0xff;
  // With id 0x1234 the words 0x0800, 0x1234 and 0x0001 add up to 0x1a35, giving the checksum
  // 0xe5ca. For ICMPv6 the kernel fills it in, since that sum also covers the IP addresses.
  if (!v6) {
    const std::uint16_t sum = checksum(packet, sizeof packet);
    packet[2] = sum >> 8;
    packet[3] = sum & 0xff;
  }

  sockaddr_storage to{};
  socklen_t to_len = 0;
  if (v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&to);
    sa->sin6_family = AF_INET6;
    const auto bytes = address.to_v6().to_bytes();
    std::copy(bytes.begin(), bytes.end(), sa->sin6_addr.s6_addr);
    // A link-local address is ambiguous without its scope, which selects the interface to send on.
    sa->sin6_scope_id = address.to_v6().scope_id();
    to_len = sizeof(sockaddr_in6);
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&to);
    sa->sin_family = AF_INET;
    const auto bytes = address.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t*>(&sa->sin_addr));
    to_len = sizeof(sockaddr_in);
  }
  if (::sendto(sock.fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), to_len) < 0) {
    return tl::unexpected(os_error(errno));
  }

  // The deadline is fixed before the loop, so unrelated packets cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  std::uint8_t reply[1500];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is rounded down to whole milliseconds, so less than one left already counts as
    // a timeout.
    if (left.count() <= 0) return fail("timed out waiting for the ICMP reply");
    pollfd waiting{sock.fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return tl::unexpected(os_error(errno));
    if (ready == 0) return fail("timed out waiting for the ICMP reply");
    const ssize_t got = ::recv(sock.fd, reply, sizeof reply, 0);
    if (got < 0) return tl::unexpected(os_error(errno));
    std::size_t offset = 0;
    // A raw IPv4 socket hands over the IP header too.
    if (raw && !v6 && got > 0) offset = static_cast<std::size_t>(reply[0] & 0x0f) * 4;
    // The low half of the first IP byte gives the header length in 32-bit words: 0x45 means 5 * 4
    // = 20, so the ICMP part starts at byte 20. Packets too short for the 8 ICMP header bytes are
    // skipped.
    if (static_cast<std::size_t>(got) < offset + 8) continue;
    const std::uint8_t* icmp = reply + offset;
    const std::uint8_t expected = v6 ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
    const std::uint16_t got_sequence = static_cast<std::uint16_t>((icmp[6] << 8) | icmp[7]);
    const std::uint16_t got_id = static_cast<std::uint16_t>((icmp[4] << 8) | icmp[5]);
    // A raw socket also sees other ICMP traffic, including this very request when pinging the
    // local host, so anything but a matching reply is passed over.
    if (icmp[0] != expected || got_sequence != sequence) continue;
    // Ping sockets rewrite the identifier to their own port; only raw
    // sockets see every reply and must match it.
    if (raw && got_id != id) continue;
    return {};
  }
}

// Maps each explanation to its code and is keyed by the explanation, so equal outcomes share one
// line.
class Legend {
 public:
  // emplace leaves an existing entry alone, so the code recorded first for a text is the one
  // returned.
  std::string record(const std::string& text, std::string code) {
    auto [it, added] = entries_.emplace(text, std::move(code));
    return it->second;
  }
  std::string code_for_error(const std::string& text) {
    // Looking first keeps the counter from moving on a repeated error: two hosts failing with the
    // same text both show ERR1.
    if (auto it = entries_.find(text); it != entries_.end()) return it->second;
    return record(text, fmt::format("ERR{}", ++errors_));
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // The code and a space are padded with dots to nine characters, as in "OK ......", before the
    // text. The map is ordered by text, so the lines are sorted again to order them by code.
    for (const auto& [text, code] : entries_)
      out.push_back(fmt::format("{:.<9} {}", code + " ", text));
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::map<std::string, std::string> entries_;
  int errors_ = 0;
};

// Without an address nothing is sent and the cell reads N/A.
std::string ping_address(const std::optional<boost::asio::ip::address>& address, Legend& legend,
                         const PingProbe& probe) {
  if (!address) return legend.record("failed to resolve hostname", "N/A");
  auto replied = probe.echo(*address);
  if (replied) return legend.record("the ICMP reply returned successfully", "OK");
  return legend.code_for_error(replied.error().display());
}

}  // namespace

// Tries the services in order and stops at the first that answers; no result means that the list
// was empty or every fetch failed.
std::optional<std::string> public_ip_report(const std::vector<std::string>& services) {
  for (const auto& url : services) {
    if (auto body = fetch_body(url)) return trim(*body) + "\n";
  }
  return std::nullopt;
}

// The inner braces take the argument right after host, so width must stay second. The column
// widths have to match those of the heading in ping_table.
static std::string format_ping_row(std::size_t width, const std::string& host,
                                   const std::string& ping4, const std::string& ping6,
                                   const std::string& ipv4, const std::string& ipv6) {
  return fmt::format("{:<{}} {:<7} {:<7} {:<16} {}", host, width, ping4, ping6, ipv4, ipv6);
}

// With the real probe each host can take up to eight seconds of waiting, four per address family,
// on top of name resolution.
Result<std::string> ping_table(const std::vector<std::string>& hosts, const PingProbe& probe) {
  if (hosts.empty()) return fail("at least one host must be specified");
  std::size_t width = 0;
  for (const auto& h : hosts) width = std::max(width, h.size());
  // Two spaces follow the longest name: an 11-character host makes the column 13 wide.
  width += 2;
  Legend legend;
  std::vector<std::string> lines{"NOTE: This uses public DNS resolvers provided by Google.", "",
                                 fmt::format("{:<{}} {:<7} {:<7} {:<16} Resolved IPv6", "Hostname",
                                             width, "Ping4", "Ping6", "Resolved IPv4")};
  for (const auto& host : hosts) {
    const auto [v4, v6] = probe.resolve(host);
    const std::string ping4 = ping_address(v4, legend, probe);
    const std::string ping6 = ping_address(v6, legend, probe);
    lines.push_back(format_ping_row(width, host, ping4, ping6, v4 ? v4->to_string() : "-",
                                    v6 ? v6->to_string() : "-"));
  }
  lines.emplace_back();
  // The legend can be read only after all rows are done, because the probes above are what fill
  // it.
  for (auto& l : legend.lines()) lines.push_back(std::move(l));
  // The join puts newlines only between entries, so this empty last one ends the text with a
  // newline.
  lines.emplace_back();
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) out += "\n";
    out += lines[i];
  }
  return out;
}

// Gives no report when the host list is empty; failed lookups and pings still appear as rows.
std::optional<std::string> ping_report(const std::vector<std::string>& hosts) {
  PingProbe probe;
  probe.resolve = [](const std::string& host) {
    std::pair<PingProbe::Address, PingProbe::Address> found;
    if (auto resolved = dns::resolve_host(host, 0)) {
      for (const auto& endpoint : *resolved) {
        const auto a = endpoint.address();
        // Keeps the first address of each family. A failed lookup leaves both unset, which shows
        // as N/A and "-" in the row.
        if (a.is_v4() && !found.first) found.first = a;
        if (a.is_v6() && !found.second) found.second = a;
      }
    }
    return found;
  };
  probe.echo = echo;
  auto table = ping_table(hosts, probe);
  if (!table) return std::nullopt;
  return *table;
}

}  // namespace dalk::support
