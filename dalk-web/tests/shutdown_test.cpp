// Stopping the server: service goes on through the grace period after
// SIGTERM, then no new connection is accepted, a download in flight ends
// whole, and a client that holds a stream open cannot keep the process alive.

#include "test_support.hpp"

#include <gmock/gmock.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>
#include <sys/socket.h>

namespace dalk::web::testing {
namespace {

using ::testing::HasSubstr;

// A page request over a new connection, made from this process right after
// the signal: a program started for it, or a look at the log first, may take
// longer than the grace period on a busy machine. `status_line()` reads the
// answer's first line ("" when the connection fails).
class PageRequest {
 public:
  explicit PageRequest(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET / HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n";
    sent_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~PageRequest() { ::close(fd_); }
  PageRequest(const PageRequest&) = delete;
  PageRequest& operator=(const PageRequest&) = delete;

  std::string status_line() {
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while (sent_ && answer.find("\r\n") == std::string::npos && (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
      answer.append(buffer, static_cast<std::size_t>(n));
    return answer.substr(0, answer.find("\r\n"));
  }

 private:
  int fd_;
  bool sent_ = false;
};

TEST(WebShutdown, GraceThenDrainThenForcedClose) {
  TempDir dir;
  const fs::path root = dir.path() / "www";
  write_file(root / "index.html", "<html>page</html>\n");
  const std::string in_flight(2 * 1024 * 1024, 'd');
  write_file(root / "assets/in-flight.bin", in_flight);
  write_file(root / "assets/endless.bin", std::string(64 * 1024 * 1024, 'e'));

  // The test's own grace and drain are shorter than the device's (5 s each)
  // so that the test stays quick; the margins below are a few seconds. The
  // server's trace line tells when it stops accepting.
  ::setenv("DALK_LOG", "info,dalk::web::server=trace", 1);
  TestServer server(root, {"--grace-ms", "1500", "--drain-ms", "4000"});
  ::unsetenv("DALK_LOG");

  // A download of about two seconds, started before the signal.
  Child download({"/usr/bin/curl", "-s", "--max-time", "30", "--limit-rate", "1M", "-o",
                  (dir.path() / "in-flight.out").string(), server.url("/assets/in-flight.bin")},
                 dir.path() / "download.log");
  // A client that would need minutes: it must not hold the server up.
  Child holder({"/usr/bin/curl", "-s", "--http2-prior-knowledge", "--max-time", "60", "--limit-rate",
                "100K", "-o", (dir.path() / "endless.out").string(), server.url("/assets/endless.bin")},
               dir.path() / "holder.log");
  // Both are under way before the signal: each has received a first piece.
  const auto receiving = [&dir](const char* name) {
    std::error_code ec;
    return fs::file_size(dir.path() / name, ec) > 0 && !ec;
  };
  for (int i = 0; i < 1500 && !(receiving("in-flight.out") && receiving("endless.out")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(receiving("in-flight.out") && receiving("endless.out"));

  server.process().signal(SIGTERM);
  // Still served during the grace period, over a new connection.
  PageRequest during_grace(server.port());
  ASSERT_TRUE(server.process().wait_output(
      [](const std::string& out) { return out.find("signal received") != std::string::npos; }));
  EXPECT_EQ(during_grace.status_line(), "HTTP/1.1 200 OK") << server.log();

  ASSERT_TRUE(server.process().wait_output([](const std::string& out) {
    return out.find("received graceful shutdown signal") != std::string::npos;
  }));
  EXPECT_THAT(server.log(), HasSubstr("Timeout reached"));
  // Accepting has stopped once the grace period is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(curl("--max-time 3 -o /dev/null -w '%{http_code}'", server.url("/")), "000");

  // The download in flight completes whole.
  ASSERT_TRUE(download.wait_exit(std::chrono::seconds(30)));
  EXPECT_EQ(WEXITSTATUS(download.exit_status()), 0);
  EXPECT_EQ(read_file(dir.path() / "in-flight.out"), in_flight);

  // The process ends although the slow client is still reading (it may go
  // on draining its socket buffer for a while; it never gets the whole file).
  ASSERT_TRUE(server.process().wait_exit(std::chrono::seconds(20))) << server.log();
  EXPECT_THAT(server.log(), HasSubstr("server stopped"));
  EXPECT_LT(fs::file_size(dir.path() / "endless.out"), 64u * 1024 * 1024);
}

// Connections keep coming while the server stops: those accepted in the
// moment it begins to stop are told to stop as they register, and the
// process ends on its own, whole.
TEST(WebShutdown, ConnectionsArrivingAsTheStopBeginsEndCleanly) {
  TempDir dir;
  const fs::path root = dir.path() / "www";
  write_file(root / "index.html", "<html>page</html>\n");
  TestServer server(root, {"--grace-ms", "300", "--drain-ms", "2000"});

  std::atomic<bool> done{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> flood;
  for (int t = 0; t < 8; ++t) {
    flood.emplace_back([&] {
      while (!done) {
        PageRequest request(server.port());
        ++opened;
      }
    });
  }
  for (int i = 0; i < 500 && opened < 64; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  server.process().signal(SIGTERM);
  const bool ended = server.process().wait_exit(std::chrono::seconds(60));
  done = true;
  for (auto& thread : flood) thread.join();
  ASSERT_TRUE(ended) << server.log();
  const int status = server.process().exit_status();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << server.log();
  EXPECT_THAT(server.log(), HasSubstr("server stopped"));
}

}  // namespace
}  // namespace dalk::web::testing
