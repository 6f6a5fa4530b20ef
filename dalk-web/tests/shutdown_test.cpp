// Stopping the server: service goes on through the grace period after
// SIGTERM, then no new connection is accepted, a download in flight ends
// whole, and a client that holds a stream open cannot keep the process alive.

#include "test_support.hpp"

#include <gmock/gmock.h>

#include <signal.h>

namespace dalk::web::testing {
namespace {

using ::testing::HasSubstr;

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
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  server.process().signal(SIGTERM);
  ASSERT_TRUE(server.process().wait_output(
      [](const std::string& out) { return out.find("signal received") != std::string::npos; }));

  // Still served during the grace period, over a new connection.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", server.url("/")), "200");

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

}  // namespace
}  // namespace dalk::web::testing
