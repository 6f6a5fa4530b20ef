/*
 * Runs the HTTP client against a local peer process and checks what comes back for statuses,
 * redirects, limits, streams, cancellation and downloads. The fixture gives each test its own
 * directory and peer, and peer_->url turns a path into an address on that peer. run() drives the
 * client's awaitables to their end. A failed transfer shows as an error in the Result, while an
 * HTTP error status is an ordinary value.
 */
#include "dalk/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fstream>
#include <sstream>

#include "dalk/test_support/async.hpp"
#include "http_peer.hpp"

namespace dalk::http {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

class HttpClientTest : public dalk::testing::AsyncTest {
 protected:
  // The process id and test name keep tests that run at the same time out of each other's
  // directories. The directory has to exist before the peer starts, because the peer reports its
  // port through a file in it.
  HttpClientTest() {
    root_ = std::filesystem::temp_directory_path() /
            ("http-client-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
    std::ofstream(root_ / "hello.txt") << "hello world";
    peer_ = std::make_unique<dalk::testing::HttpPeer>(root_);
  }
  ~HttpClientTest() override {
    // Resetting the pointer kills the peer and waits for it, so nothing is serving from the
    // directory while it is removed.
    peer_.reset();
    std::filesystem::remove_all(root_);
  }

  // Each call makes its own Client, so the limits of one request do not carry over to the next.
  Result<Response> get(const std::string& url, Limits limits = {}) {
    Client client(limits);
    Request request(url);
    return run(client.get(request));
  }

  std::filesystem::path root_;
  std::unique_ptr<dalk::testing::HttpPeer> peer_;
};

TEST_F(HttpClientTest, ReturnsBodyAndStatusOfAnyResponse) {
  auto ok = get(peer_->url("/files/hello.txt"));
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "hello world");

  // A 404 is still a successful Result, with its body kept.
  auto missing = get(peer_->url("/files/none"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "<html>not found</html>");

  auto redirected = get(peer_->url("/redirect?to=/files/hello.txt"));
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->body, "hello world");
}

TEST_F(HttpClientTest, PostsTheBodyAndFollowsRedirectsAsBrowsersDo) {
  // The echoed text is the method, the content type and the body, each on its own line. "GET\n\n"
  // therefore shows that the redirect dropped both the body and its content type.
  auto post = [&](const std::string& path) {
    Client client;
    Request request(peer_->url(path));
    request.headers.push_back("Content-Type: application/json");
    request.post_body = R"({"size":"small"})";
    return run(client.get(request));
  };
  auto direct = post("/echo");
  ASSERT_TRUE(direct) << direct.error().chain();
  EXPECT_EQ(direct->body, "POST\napplication/json\n{\"size\":\"small\"}");
  // 303 (and 301, 302) fetch the target; 307 and 308 post to it again.
  auto seen_other = post("/redirect?code=303&to=/echo");
  ASSERT_TRUE(seen_other);
  EXPECT_EQ(seen_other->body, "GET\n\n");
  auto temporary = post("/redirect?code=307&to=/echo");
  ASSERT_TRUE(temporary);
  EXPECT_EQ(temporary->body, "POST\napplication/json\n{\"size\":\"small\"}");
}

TEST_F(HttpClientTest, FollowsOnlyHttpAndHttps) {
  // The first two addresses name a refused scheme directly. The other two start with an accepted
  // http request and reach the refused scheme only through the redirect, so the target has to be
  // checked as well.
  for (const std::string url :
       {std::string("file:///etc/hostname"), std::string("ftp://127.0.0.1/x"),
        peer_->url("/redirect?to=file:///etc/hostname"),
        peer_->url("/redirect?to=ftp://127.0.0.1/x")}) {
    auto r = get(url);
    EXPECT_FALSE(r) << url;
  }
}

// Transfers share one store of trusted certificates: a server none of them
// vouches for is refused, the first time and again from the kept store.
TEST_F(HttpClientTest, RefusesAServerNoTrustedCertificateVouchesFor) {
  const std::filesystem::path pem = root_ / "self-signed.pem";
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                           " -addext subjectAltName=IP:127.0.0.1 -keyout " + pem.string() + " -out " +
                           pem.string() + ".crt >/dev/null 2>&1 && cat " + pem.string() + ".crt >> " + pem.string();
  ASSERT_EQ(std::system(make.c_str()), 0);
  dalk::testing::HttpPeer tls_peer(root_, pem.string());
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = get(tls_peer.url("/files/hello.txt"));
    ASSERT_FALSE(refused) << "attempt " << attempt;
    EXPECT_NE(refused.error().chain().find("certificate"), std::string::npos) << refused.error().chain();
  }
  // The refusals over TLS leave later plain requests working.
  auto plain = get(peer_->url("/files/hello.txt"));
  ASSERT_TRUE(plain) << plain.error().chain();
}

TEST_F(HttpClientTest, StopsAfterTooManyRedirects) {
  Limits one;
  one.max_redirects = 1;
  // The escaped %3F and %3D keep the inner query inside the first target, which gives two
  // redirects: first to /redirect?to=/files/hello.txt, then to the file. A limit of 1 fails on the
  // second, while the default limit lets both through.
  const std::string twice = peer_->url("/redirect?to=/redirect%3Fto%3D/files/hello.txt");
  EXPECT_FALSE(get(twice, one));
  auto ok = get(twice);
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->body, "hello world");
}

TEST_F(HttpClientTest, EnforcesBodyCapAndStallAbort) {
  Limits small;
  small.max_body_bytes = 1000;
  // The cap is inclusive: 5000 bytes fail against 1000, and exactly 1000 bytes pass.
  auto big = get(peer_->url("/big?n=5000"), small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().display(), "Response body exceeds 1000 bytes");
  EXPECT_TRUE(get(peer_->url("/big?n=1000"), small));

  Limits impatient;
  impatient.low_speed_bytes = 10;
  impatient.low_speed_time = 1s;
  auto stalled = get(peer_->url("/stall"), impatient);
  ASSERT_FALSE(stalled);
  // The head came, then the body stopped: a body failure, the transfer's error its cause.
  EXPECT_TRUE(is_body_failure(stalled.error()));
  EXPECT_NE(stalled.error().chain().find("Request failed"), std::string::npos);

  // Unlike the stall above, this is not a body failure, and "Request failed" is in the error's own
  // message instead of only in its chain.
  auto silent = get(peer_->url("/silent"), impatient);
  ASSERT_FALSE(silent);
  EXPECT_FALSE(is_body_failure(silent.error()));
  EXPECT_NE(silent.error().display().find("Request failed"), std::string::npos);
}

// A status the caller refuses ends the transfer before the body, which is
// never read; redirects on the way are followed first.
TEST_F(HttpClientTest, AStreamLeavesTheBodyOfARefusedStatusUnread) {
  Client client;
  struct Case {
    std::string path;
    long status;
  };
  // The second case expects 503, the status of the redirect's target, so the redirect's own status
  // must not be what the caller gets.
  for (const Case& c : {Case{"/files/none", 404}, Case{"/redirect?to=/status/503", 503}}) {
    auto pieces = std::make_shared<std::atomic<int>>(0);
    ChunkSink sink = [pieces](std::span<const std::uint8_t>) {
      ++*pieces;
      return true;
    };
    StatusCheck wants_body = [](long status) { return status < 400; };
    // Refusing the status is not an error: the Result holds the status, and the sink's count of
    // pieces stays at 0.
    auto status = run(client.stream(Request(peer_->url(c.path)), sink, wants_body));
    ASSERT_TRUE(status) << c.path << ": " << status.error().chain();
    EXPECT_EQ(*status, c.status) << c.path;
    EXPECT_EQ(pieces->load(), 0) << c.path;
  }
}

// A reader that may be done before the body ends: a length announced past
// the bound refuses nothing by itself, the bytes within the bound are all
// handed on (a piece that crosses it included), and once the reader has
// enough the request ends with the status; a reader still reading at the
// bound gets the too-large refusal, as does at once one that says it reads
// to the end, and one that refuses, "Write failed".
TEST_F(HttpClientTest, AStreamUntilEnoughEndsWhereItsReaderIsDone) {
  constexpr std::uint64_t kBound = 100'000;
  Limits limits;
  limits.max_body_bytes = kBound;
  const Client client(limits);
  struct Case {
    std::string name;
    std::uint64_t enough_at;  // 0: never enough
    Taken first = Taken::More;
    std::string failure;  // empty: status 200
  };
  const std::vector<Case> cases = {
      {"enough at once", 1, Taken::More, ""},
      {"enough at the bound", kBound, Taken::More, ""},
      {"enough past the bound", kBound + 1, Taken::More, "Response body exceeds 100000 bytes"},
      {"never enough", 0, Taken::More, "Response body exceeds 100000 bytes"},
      {"to the end", 0, Taken::ToTheEnd, "Response body exceeds 100000 bytes"},
      {"refused", 0, Taken::Refused, "Write failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Counts the bytes handed over and answers for the case at hand. The counter is shared so that
    // the test can read it after the sink has been handed to the client.
    PartSink sink = [received, c](std::span<const std::uint8_t> piece) {
      // This has to be read before the piece is added, or no piece would count as the first and
      // the ToTheEnd and Refused answers would never be given.
      const bool first = received->load() == 0;
      *received += piece.size();
      if (first && c.first != Taken::More) return c.first;
      // With enough_at at 100000 the answer turns to Enough when the bound is reached. With 100001
      // it cannot, as no more than 100000 bytes are handed on, so that case ends in the too-large
      // error.
      return c.enough_at != 0 && *received >= c.enough_at ? Taken::Enough : Taken::More;
    };
    auto status = run(client.stream_until(Request(peer_->url("/big?n=500000")), sink));
    EXPECT_LE(received->load(), kBound);
    // A reader that wants the whole body is refused before the bound is reached, so it must have
    // received less than the bound.
    if (c.first == Taken::ToTheEnd) EXPECT_LT(received->load(), kBound);
    if (!c.failure.empty()) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().display(), c.failure);
      continue;
    }
    ASSERT_TRUE(status) << status.error().chain();
    EXPECT_EQ(*status, 200);
    EXPECT_GE(received->load(), c.enough_at);
  }
}

TEST_F(HttpClientTest, CancellingTheTaskAbortsTheTransfer) {
  // The URL is taken by value so that the coroutine frame owns its text while the transfer is
  // suspended.
  auto task = [](std::string url) -> awaitable<std::size_t> {
    using namespace boost::asio::experimental::awaitable_operators;
    Client client;
    Request request(url);
    // The operator cancels the side that loses and waits for it to finish. Index 0 would mean that
    // the request ended first, even with an error; index 1 means that the 200 ms timer did.
    auto r = co_await (client.get(request) || sleep_for(200ms));
    co_return r.index();
  };
  EXPECT_EQ(run(task(peer_->url("/stall"))), 1u);
}

TEST_F(HttpClientTest, SendsHeadersAndStreamsToFileWithProgress) {
  Client client;
  Request with_header(peer_->url("/headers"));
  with_header.headers.push_back("X-Api-Key: secret-1");
  auto echoed = run(client.get(with_header));
  ASSERT_TRUE(echoed);
  EXPECT_NE(echoed->body.find("X-Api-Key: secret-1"), std::string::npos);

  // The request's own headers go to redirect targets on the same host only.
  Request same_host(peer_->url("/redirect?to=/headers"));
  same_host.headers.push_back("X-Api-Key: secret-1");
  auto kept = run(client.get(same_host));
  ASSERT_TRUE(kept) << kept.error().chain();
  EXPECT_NE(kept->body.find("X-Api-Key: secret-1"), std::string::npos);
  // This is the same peer and port under another name, so the host name alone makes the client
  // drop the header.
  Request other_host(
      peer_->url("/redirect?to=http://localhost:" + std::to_string(peer_->port()) + "/headers"));
  other_host.headers.push_back("X-Api-Key: secret-1");
  auto dropped = run(client.get(other_host));
  ASSERT_TRUE(dropped) << dropped.error().chain();
  EXPECT_EQ(dropped->body.find("secret-1"), std::string::npos);
  // Shows that the redirect was followed to localhost, so the missing header was really dropped
  // and not just never asked for.
  EXPECT_NE(dropped->body.find("Host: localhost"), std::string::npos);

  auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
  // Keeps only the latest count, which has to equal the full 20480 bytes once the download is
  // over.
  Progress progress = [received](std::uint64_t now, std::uint64_t) { received->store(now); };
  Request slow(peer_->url("/slow?n=20480"));
  auto status = run(client.download_file(slow, root_ / "out.bin", progress));
  ASSERT_TRUE(status) << status.error().chain();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(std::filesystem::file_size(root_ / "out.bin"), 20480u);
  EXPECT_EQ(received->load(), 20480u);
}

}  // namespace
}  // namespace dalk::http
