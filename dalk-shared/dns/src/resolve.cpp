#include <ares.h>
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <dalk/dns/resolve.hpp>
#include <dalk/shared/log.hpp>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace dalk::dns {

namespace {

constexpr const char* kTarget = "uvo_dns::resolver";
constexpr int kSystemTries = 2;
constexpr int kQueryTimeoutMs = 5000;
namespace ip = boost::asio::ip;

std::optional<ip::address> address_of(const sockaddr* addr) {
  if (addr == nullptr) return std::nullopt;
  if (addr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(addr);
    return ip::address_v4(ntohl(in->sin_addr.s_addr));
  }
  if (addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(addr);
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
    return ip::address_v6(bytes, in6->sin6_scope_id);
  }
  return std::nullopt;
}

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// One c-ares channel, dropped with the call that made it.
class Resolver {
 public:
  ~Resolver() {
    if (channel_ != nullptr) ares_destroy(channel_);
  }

  // Name servers and search domains of `resolv_conf`.
  static Result<std::unique_ptr<Resolver>> configured(const std::filesystem::path& resolv_conf,
                                                      std::uint16_t port) {
    // c-ares quietly falls back to a local server when the file is
    // missing; a configuration that cannot be read means no resolver here.
    std::ifstream readable(resolv_conf);
    if (!readable) return fail(fmt::format("{}: {}", resolv_conf.string(), std::strerror(errno)));
    std::string path = resolv_conf.string();
    ares_options options = base_options();
    options.resolvconf_path = path.data();
    options.udp_port = port;
    options.tcp_port = port;
    return make(options, base_mask() | ARES_OPT_RESOLVCONF | ARES_OPT_UDP_PORT | ARES_OPT_TCP_PORT,
                nullptr);
  }

  static Result<std::unique_ptr<Resolver>> with_servers(const std::vector<std::string>& servers) {
    std::string csv;
    for (const auto& server : servers) csv += (csv.empty() ? "" : ",") + server;
    ares_options options = base_options();
    return make(options, base_mask(), &csv);
  }

  Result<std::vector<SocketAddress>> lookup(const std::string& host, std::uint16_t port) {
    struct Outcome {
      bool done = false;
      int status = ARES_SUCCESS;
      std::vector<SocketAddress> addresses;
    } outcome;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    auto callback = [](void* arg, int status, int, ares_addrinfo* result) {
      auto* out = static_cast<Outcome*>(arg);
      out->done = true;
      out->status = status;
      if (result == nullptr) return;
      for (ares_addrinfo_node* node = result->nodes; node != nullptr; node = node->ai_next) {
        if (auto address = address_of(node->ai_addr)) out->addresses.emplace_back(*address, 0);
      }
      ares_freeaddrinfo(result);
    };
    ares_getaddrinfo(channel_, host.c_str(), nullptr, &hints, callback, &outcome);
    while (!outcome.done) wait_and_process();
    if (outcome.status != ARES_SUCCESS) return fail(ares_strerror(outcome.status));
    if (outcome.addresses.empty()) return fail("no addresses");
    for (auto& address : outcome.addresses) address.port(port);
    return outcome.addresses;
  }

 private:
  static ares_options base_options() {
    ares_options options{};
    options.timeout = kQueryTimeoutMs;
    options.tries = 1;
    options.flags = ARES_FLAG_EDNS;
    options.lookups = const_cast<char*>("fb");  // hosts file first
    return options;
  }
  static int base_mask() {
    return ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_LOOKUPS;
  }

  static Result<std::unique_ptr<Resolver>> make(ares_options& options, int mask,
                                                const std::string* servers) {
    init_library();
    std::unique_ptr<Resolver> resolver(new Resolver());
    if (const int status = ares_init_options(&resolver->channel_, &options, mask);
        status != ARES_SUCCESS) {
      resolver->channel_ = nullptr;
      return fail(ares_strerror(status));
    }
    if (servers != nullptr) {
      if (const int status = ares_set_servers_ports_csv(resolver->channel_, servers->c_str());
          status != ARES_SUCCESS) {
        return fail(ares_strerror(status));
      }
    }
    return resolver;
  }

  // One round of c-ares's event loop over poll (no select: descriptors
  // may be numbered past FD_SETSIZE in a busy daemon).
  void wait_and_process() {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int mask = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events != 0) fds.push_back(pollfd{sockets[i], events, 0});
    }
    timeval tv{};
    timeval* timeout = ares_timeout(channel_, nullptr, &tv);
    const int ms =
        timeout ? static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000) : 1000;
    const int ready = poll(fds.data(), fds.size(), ms);
    if (ready <= 0) {
      ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      return;
    }
    for (const auto& fd : fds) {
      const ares_socket_t read_fd =
          (fd.revents & (POLLIN | POLLERR | POLLHUP)) ? fd.fd : ARES_SOCKET_BAD;
      const ares_socket_t write_fd = (fd.revents & POLLOUT) ? fd.fd : ARES_SOCKET_BAD;
      if (read_fd != ARES_SOCKET_BAD || write_fd != ARES_SOCKET_BAD)
        ares_process_fd(channel_, read_fd, write_fd);
    }
  }

  Resolver() = default;
  ares_channel channel_ = nullptr;
};

}  // namespace

Result<std::vector<SocketAddress>> system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (const int status = getaddrinfo(host.c_str(), nullptr, &hints, &list); status != 0) {
    return fail(gai_strerror(status));
  }
  std::vector<SocketAddress> addresses;
  for (addrinfo* it = list; it != nullptr; it = it->ai_next) {
    if (auto address = address_of(it->ai_addr)) addresses.emplace_back(*address, port);
  }
  freeaddrinfo(list);
  if (addresses.empty()) return fail("no addresses");
  return addresses;
}

Result<std::vector<SocketAddress>> resolve_host(const std::string& host, std::uint16_t port,
                                                const DnsOptions& options) {
  auto next_try = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= kSystemTries; ++attempt) {
    std::this_thread::sleep_until(next_try);
    next_try = std::chrono::steady_clock::now() + options.system_retry_pace;
    auto found = options.lookup(host, port);
    if (found) {
      log::info(kTarget, fmt::format("Resolved {} with the system resolver", host));
      return found;
    }
    log::warn(kTarget, fmt::format("System resolver failed for {} (try {}/{}): {}", host, attempt,
                                   kSystemTries, found.error().display()));
  }

  auto configured = Resolver::configured(options.resolv_conf, options.name_server_port);
  if (!configured)
    log::error(kTarget, fmt::format("Cannot initialize system DNS resolver: {}",
                                    configured.error().display()));
  auto public_resolver = Resolver::with_servers(options.public_servers);

  Result<std::vector<SocketAddress>> from_configured = fail("Resolver not initialized");
  if (configured) from_configured = (*configured)->lookup(host, port);
  if (from_configured) {
    log::info(kTarget, fmt::format("Resolved {} with the configured name servers", host));
    return from_configured;
  }
  log::warn(kTarget, fmt::format("Configured name servers failed for {}: {}", host,
                                 from_configured.error().display()));

  std::error_code ec;
  const bool fallback =
      std::filesystem::exists(std::filesystem::symlink_status(options.fallback_marker, ec)) && !ec;
  if (fallback) {
    Result<std::vector<SocketAddress>> from_public =
        tl::unexpected(public_resolver ? Error() : public_resolver.error());
    if (public_resolver) from_public = (*public_resolver)->lookup(host, port);
    if (from_public) {
      log::info(kTarget, fmt::format("Resolved {} with the public DNS service", host));
      return from_public;
    }
    log::warn(kTarget, fmt::format("Public DNS service failed for {}: {}", host,
                                   from_public.error().display()));
  }
  const std::string message = fmt::format("Failed to resolve {}", host);
  log::error(kTarget, message);
  return fail(message);
}

}  // namespace dalk::dns
