// Each resolution path against a small name server of the test's own on
// the loopback address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <dalk/dns/resolve.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

namespace dalk::dns {
namespace {

namespace fs = std::filesystem;
namespace ip = boost::asio::ip;

// Answers A queries for one name with one address; every other A name is
// unknown (NXDOMAIN); AAAA queries get no answers.
class TinyNameServer {
 public:
  // The body runs in a fixed order: bind, read the port back, set the timeout, and only then start
  // the thread, which uses `fd_` at once.
  TinyNameServer(std::string name, std::array<std::uint8_t, 4> address)
      : name_(std::move(name)), address_(address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // `sin_port` is still zero, so the kernel picks a free port; getsockname below reads back
    // which one.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    timeval tv{0, 100000};
    // 100000 microseconds: recvfrom gives up after 0.1 s, so serve() gets to look at `stop_` even
    // when no query comes.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { serve(); });
  }
  // The socket is closed only after the join, as serve() may still be using it; the join can take
  // one receive timeout.
  ~TinyNameServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int queries() const { return queries_; }

 private:
  void serve() {
    while (!stop_) {
      std::uint8_t q[512];
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&peer), &len);
      // A timeout gives -1 and lands here too; 12 bytes is the fixed DNS header.
      if (n < 12) continue;
      ++queries_;
      // The question: labels, then type and class.
      std::size_t at = 12;
      std::string name;
      // Each label is a length byte and its text, and a zero byte ends the name: for
      // "device.example" `at` goes 12, 19, 27.
      while (at < static_cast<std::size_t>(n) && q[at] != 0) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<char*>(q + at + 1), q[at]);
        at += q[at] + 1;
      }
      // The closing zero byte, two bytes of type and two of class: 27 + 5 = 32 in the example
      // above.
      const std::size_t question_end = at + 5;
      if (question_end > static_cast<std::size_t>(n)) continue;
      const int type = (q[at + 1] << 8) | q[at + 2];
      const bool known = name == name_;
      // Copying the query keeps its id and question, which a resolver matches replies by; records
      // after the question are dropped, so their counts are zeroed below.
      std::vector<std::uint8_t> r(q, q + question_end);
      r[2] = 0x81;
      // The low four bits are the response code: 0 for no error, 3 for NXDOMAIN.
      r[3] = known ? 0x80 : 0x83;
      r[6] = 0;
      r[7] = (known && type == 1) ? 1 : 0;
      r[8] = r[9] = r[10] = r[11] = 0;
      if (known && type == 1) {
        // A pointer to the name at offset 12, type A, class IN, a TTL of 60 seconds and a data
        // length of 4.
        const std::uint8_t answer[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
        r.insert(r.end(), std::begin(answer), std::end(answer));
        r.insert(r.end(), address_.begin(), address_.end());
      }
      sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
    }
  }

  std::string name_;
  std::array<std::uint8_t, 4> address_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// The system lookup is replaced by one that counts its calls and fails, so an answer has to come
// from a later path.
class DnsResolve : public ::testing::Test {
 protected:
  DnsResolve() {
    // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/dalk-dns-XXXXXX";
    dir_ = mkdtemp(pattern);
    options.resolv_conf = dir_ / "resolv.conf";
    options.fallback_marker = dir_ / "fallback";
    options.system_retry_pace = std::chrono::milliseconds(0);
    options.lookup = [this](const std::string&,
                            std::uint16_t) -> Result<std::vector<SocketAddress>> {
      ++system_tries;
      return fail("Name or service not known");
    };
  }
  ~DnsResolve() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is in the file on return.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

  fs::path dir_;
  DnsOptions options;
  int system_tries = 0;
};

TEST_F(DnsResolve, SystemResolverAnswersFirst) {
  // Fresh options keep the default lookup instead of the fixture's failing one.
  DnsOptions plain;
  plain.resolv_conf = dir_ / "missing";
  auto literal = resolve_host("127.0.0.1", 0, plain);
  ASSERT_TRUE(literal) << literal.error().display();
  EXPECT_EQ(literal->front(), SocketAddress(ip::make_address("127.0.0.1"), 0));
  auto local = resolve_host("localhost", 8080, plain);
  ASSERT_TRUE(local) << local.error().display();
  for (const auto& address : *local) EXPECT_EQ(address.port(), 8080);
}

TEST_F(DnsResolve, ConfiguredNameServersAfterTwoSystemTries) {
  TinyNameServer server("device.example", {10, 9, 8, 7});
  write(options.resolv_conf, "nameserver 127.0.0.1\noptions timeout:30\n");
  // A nameserver line carries no port, so the kernel-chosen one is passed separately.
  options.name_server_port = server.port();
  auto found = resolve_host("device.example", 443, options);
  ASSERT_TRUE(found) << found.error().display();
  EXPECT_EQ(system_tries, 2);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front(), SocketAddress(ip::make_address("10.9.8.7"), 443));
}

TEST_F(DnsResolve, PublicServiceOnlyWithTheMarker) {
  TinyNameServer server("device.example", {10, 9, 8, 7});
  options.public_servers = {"127.0.0.1:" + std::to_string(server.port())};
  // No resolver configuration: that path cannot even start.
  auto without_marker = resolve_host("device.example", 0, options);
  ASSERT_FALSE(without_marker);
  EXPECT_EQ(without_marker.error().display(), "Failed to resolve device.example");
  // The server was listed and running, so zero queries shows the missing marker kept it from being
  // asked.
  EXPECT_EQ(server.queries(), 0);

  write(options.fallback_marker, "");
  auto with_marker = resolve_host("device.example", 0, options);
  ASSERT_TRUE(with_marker) << with_marker.error().display();
  EXPECT_EQ(with_marker->front(), SocketAddress(ip::make_address("10.9.8.7"), 0));

  // The server answers NXDOMAIN here, which ends in the same error text as having no usable path.
  auto unknown = resolve_host("other.example", 0, options);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "Failed to resolve other.example");
}

}  // namespace
}  // namespace dalk::dns
