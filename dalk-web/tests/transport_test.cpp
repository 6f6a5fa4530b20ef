// The request/response model over both protocols, with handlers of the
// test's own: streamed bodies both ways, trailers, full duplex, cancellation
// and the body limit. Peers: curl, nghttp and a python gRPC client.

#include "test_support.hpp"

#include "dalk/test_support/log_capture.hpp"
#include "dalk/testing/time_scale.hpp"
#include "dalk/web/web_front.hpp"
#include "../src/chunked_body.hpp"
#include "../src/connection.hpp"
#include "../src/lingering_close.hpp"
#include "../src/slot_ranking.hpp"
#include "../src/socket_progress.hpp"
#include "../src/stream_shares.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <future>
#include <regex>

namespace dalk::web::testing {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;

class InProcessServer {
 public:
  InProcessServer(Handler handler, ServerOptions options = {})
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        trigger_(io_) {
    trigger_.expires_at(asio::steady_timer::time_point::max());
    ShutdownTrigger shutdown = [this]() -> asio::awaitable<void> {
      boost::system::error_code ec;
      co_await trigger_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    };
    asio::co_spawn(io_, serve(acceptor_, std::move(handler), shutdown, options),
                   [this](std::exception_ptr) { io_.stop(); });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~InProcessServer() {
    asio::post(io_, [this] { trigger_.cancel(); });
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer trigger_;
  std::thread thread_;
};

std::atomic<int> g_cancelled{0};
std::atomic<int> g_paced_pieces{0};

const std::string& large_answer() {
  static const std::string text = [] {
    std::string out;
    for (int i = 0; out.size() < 4 * 1024 * 1024; ++i) out += std::to_string(i) + ",";
    return out;
  }();
  return text;
}

asio::awaitable<void> test_handler(Request& request, Response& response) {
  if (request.path == "/echo") {
    // Reads the whole body, then answers it in pieces with a trailer.
    std::string body;
    while (auto chunk = co_await request.read_body_chunk()) body += *chunk;
    response.headers.set("content-type", "application/octet-stream");
    for (std::size_t at = 0; at < body.size(); at += 1000) co_await response.write(body.substr(at, 1000));
    Headers trailers;
    trailers.add("x-length", std::to_string(body.size()));
    co_await response.finish(std::move(trailers));
  } else if (request.path == "/test.Echo/Duplex") {
    // Answers every piece of the body as it arrives.
    response.headers.set("content-type", "application/grpc");
    co_await response.send_head();
    while (auto chunk = co_await request.read_body_chunk()) co_await response.write(std::move(*chunk));
    Headers trailers;
    trailers.add("grpc-status", "0");
    co_await response.finish(std::move(trailers));
  } else if (request.path == "/hang") {
    // Sends a first piece and then waits far longer than any client.
    co_await response.write("first piece\n");
    try {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(60));
      co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      if (request.cancelled()) ++g_cancelled;
      throw;
    }
  } else if (request.path == "/body-then-answer") {
    // Answers whatever becomes of its body, as a gRPC method answers a
    // cut-off upload with a status; a cancelled request is not answered.
    std::string body;
    try {
      while (auto chunk = co_await request.read_body_chunk()) body += *chunk;
    } catch (const boost::system::system_error&) {
      if (request.cancelled()) {
        ++g_cancelled;
        throw;
      }
      body.clear();
    }
    co_await response.send(body.empty() ? 400 : 200, body, "text/plain");
  } else if (request.path == "/late-answer") {
    // Answers after a second and a half with no body, as a call ends with
    // its status alone, its request body left unread.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(1500));
    co_await timer.async_wait(asio::use_awaitable);
    co_await response.send(200, "", "text/plain");
  } else if (request.path == "/vouch") {
    // As the login layer does for a caller it recognised.
    request.vouch_for_connection();
    co_await response.send(200, "vouched", "text/plain");
  } else if (request.path == "/large") {
    // Answers at once, far more than a socket takes in one send.
    co_await response.send(200, large_answer(), "application/octet-stream");
  } else if (request.path == "/shared") {
    // A kept answer, as a cache hands it over.
    static const auto kept = std::make_shared<const std::string>(120 * 1024, 'k');
    response.headers.set("content-length", std::to_string(kept->size()));
    co_await response.finish_shared(kept);
  } else if (request.path == "/paced") {
    // As a file is sent: each piece made only once the client can take a
    // useful part of it, or all the room its windows offer.
    constexpr std::size_t kSize = 200000;
    response.headers.set("content-length", std::to_string(kSize));
    co_await response.send_head();
    for (std::size_t made = 0; made < kSize;) {
      const std::size_t room = co_await response.writable(std::min<std::size_t>(kSize - made, 60 * 1024), 16 * 1024);
      ++g_paced_pieces;
      made += room;
      if (made == kSize) {
        co_await response.finish_with(std::string(room, 'p'));
      } else {
        co_await response.write(std::string(room, 'p'));
      }
    }
  } else if (request.path == "/info") {
    std::string text = request.method + " " + request.path + " " + request.query + " " +
                       std::string(version_text(request.version)) + " " +
                       (request.peer ? request.peer->text() : "-");
    co_await response.send(200, text, "text/plain");
  } else {
    co_await response.send(404, "");
  }
}

// A header list reused from one request to the next: cleared, it shows
// nothing of before; removals keep the others' order; copies hold only the
// fields.
TEST(WebHeaders, ReusedListsShowOnlyTheirOwnFields) {
  Headers headers;
  headers.add("a", "1");
  headers.add_copy("B", "a value longer than the short-string room");
  headers.add("c", "3");
  headers.add("b", "4");
  headers.remove("b");
  ASSERT_EQ(headers.fields().size(), 2u);
  EXPECT_EQ(headers.fields()[0].name, "a");
  EXPECT_EQ(headers.fields()[1].name, "c");
  EXPECT_EQ(headers.find("B"), nullptr);

  headers.clear();
  EXPECT_TRUE(headers.empty());
  EXPECT_EQ(headers.find("a"), nullptr);
  EXPECT_EQ(headers.begin(), headers.end());
  headers.set_copy("x", "9");
  headers.set_copy("X", "10");
  ASSERT_EQ(headers.fields().size(), 1u);
  EXPECT_EQ(headers.fields()[0].name, "X");
  EXPECT_EQ(*headers.find("x"), "10");

  const Headers copy = headers;
  EXPECT_EQ(copy.fields().size(), 1u);
  Headers moved = std::move(headers);
  EXPECT_TRUE(headers.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  EXPECT_EQ(*moved.find("x"), "10");
}

TEST(WebTransport, RequestHeadReachesTheHandler) {
  InProcessServer server(test_handler);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"(GET /info a=1&b HTTP/1\.1 127\.0\.0\.1:\d+)"},
      {"--http2-prior-knowledge", R"(GET /info a=1&b HTTP/2\.0 127\.0\.0\.1:\d+)"},
      {"--http1.0", R"(GET /info a=1&b HTTP/1\.0 127\.0\.0\.1:\d+)"},
  };
  for (const auto& [options, pattern] : cases) {
    SCOPED_TRACE(options);
    std::string out = curl(options, server.url("/info?a=1&b"));
    EXPECT_TRUE(std::regex_match(out, std::regex(pattern))) << out;
  }
}

TEST(WebTransport, BodiesStreamBothWaysWithTrailersOnHttp2) {
  InProcessServer server(test_handler);
  TempDir dir;
  std::string payload;
  for (int i = 0; payload.size() < 3 * 1024 * 1024; ++i) payload += std::to_string(i) + ",";
  write_file(dir.path() / "payload", payload);
  std::string file = (dir.path() / "payload").string();

  // HTTP/1.1 with a length, HTTP/1.1 chunked (and 100-continue), HTTP/2.
  EXPECT_EQ(curl("--data-binary @" + file, server.url("/echo")), payload);
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' -H 'Expect: 100-continue' --data-binary @" + file,
                 server.url("/echo")),
            payload);
  EXPECT_EQ(curl("--http2-prior-knowledge --data-binary @" + file, server.url("/echo")), payload);

  std::string verbose = run("nghttp -v -t 10 -d " + file + " " + server.url("/echo") + " 2>&1");
  EXPECT_THAT(verbose, HasSubstr("x-length: " + std::to_string(payload.size())));

  // Keep-alive: two requests on one connection.
  std::string both = run("curl -sv --max-time 10 " + server.url("/info") + " " + server.url("/info") + " 2>&1");
  EXPECT_THAT(both, HasSubstr("Re-using existing connection"));
}

TEST(WebTransport, Http2StreamsAreFullDuplex) {
  InProcessServer server(test_handler);
  // Each message must come back before the client sends the next one.
  std::string script =
      "import grpc, queue\n"
      "ch = grpc.insecure_channel('127.0.0.1:" + std::to_string(server.port()) + "')\n"
      "call = ch.stream_stream('/test.Echo/Duplex')\n"
      "q = queue.Queue()\n"
      "def gen():\n"
      "    while True:\n"
      "        item = q.get()\n"
      "        if item is None: return\n"
      "        yield item\n"
      "responses = call(gen(), timeout=10)\n"
      "got = []\n"
      "for i in range(3):\n"
      "    q.put(b'message %d' % i)\n"
      "    got.append(next(responses))\n"
      "q.put(None)\n"
      "rest = list(responses)\n"
      "print(b'|'.join(got).decode(), len(rest), responses.code())\n";
  TempDir dir;
  write_file(dir.path() / "duplex.py", script);
  std::string out = run("timeout 20 /usr/bin/python3 " + (dir.path() / "duplex.py").string() + " 2>&1");
  EXPECT_EQ(out, "message 0|message 1|message 2 0 StatusCode.OK\n");
}

TEST(WebTransport, ClientsGoingAwayCancelTheHandler) {
  InProcessServer server(test_handler);
  for (const std::string options : {"", "--http2-prior-knowledge"}) {
    SCOPED_TRACE(options);
    int before = g_cancelled.load();
    std::string out = run("curl -s --max-time 1 " + options + " " + server.url("/hang") + " 2>/dev/null");
    EXPECT_EQ(out, "first piece\n");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_cancelled.load() == before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(g_cancelled.load(), before + 1);
  }
}

// The start of a raw HTTP/2 client script (python): a socket to the port in
// its first argument, frames and HPACK literals with an indexed name. The
// socket's timeout ends a script whose server stops answering; a limit on the
// whole run would also end a slow but sound exchange on a busy machine.
const std::string kRawHttp2Client = R"PY(
import socket, struct, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(10)
def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload
def literal(index, value):
    return bytes([index, len(value)]) + value
)PY";

TEST(WebTransport, ResetStreamCancelsOnlyThatStream) {
  InProcessServer server(test_handler);
  // A raw HTTP/2 client: opens /hang, resets it once the first piece is in,
  // then asks for /info on the same connection.
  std::string script = kRawHttp2Client + R"PY(
def request(stream, path):
    block = bytes([0x82, 0x86]) + literal(4, path) + literal(1, b"localhost")
    return frame(1, 0x05, stream, block)
buffer = b""
def next_frame():
    global buffer
    while len(buffer) < 9 or len(buffer) < 9 + int.from_bytes(buffer[:3], "big"):
        data = s.recv(65536)
        if not data: raise SystemExit("closed")
        buffer += data
    length = int.from_bytes(buffer[:3], "big")
    kind, stream, payload = buffer[3], int.from_bytes(buffer[5:9], "big") & 0x7fffffff, buffer[9:9 + length]
    buffer = buffer[9 + length:]
    return kind, stream, payload
s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0) + request(1, b"/hang"))
while True:
    kind, stream, payload = next_frame()
    if kind == 0 and stream == 1:
        print(payload.decode().strip())
        break
s.sendall(frame(3, 0, 1, struct.pack(">I", 8)) + request(3, b"/info"))
while True:
    kind, stream, payload = next_frame()
    if kind == 0 and stream == 3:
        print(payload.decode().split(" ")[0])
        break
)PY";
  TempDir dir;
  write_file(dir.path() / "reset.py", script);
  int before = g_cancelled.load();
  std::string out = run("/usr/bin/python3 " + (dir.path() / "reset.py").string() + " " +
                        std::to_string(server.port()) + " 2>&1");
  EXPECT_EQ(out, "first piece\nGET\n");
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_cancelled.load() == before && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(g_cancelled.load(), before + 1);
}

// An answer made while its request is read goes out from the connection
// itself; what the socket does not take at once is written on by the
// connection's writer, in order: with a window the client opens piece by
// piece while it reads nothing, the sends meet a full socket.
TEST(WebTransport, LargeHttp2AnswersMadeAtOnceArriveWhole) {
  InProcessServer server(test_handler);
  std::string script = kRawHttp2Client + R"PY(
import time
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
settings = frame(4, 0, 0, struct.pack(">HI", 4, 1 << 16))
opening = frame(1, 0x05, 1, bytes([0x82, 0x86]) + literal(4, b"/large") + literal(1, b"x"))
s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings + opening +
          frame(8, 0, 0, struct.pack(">I", (1 << 31) - 1 - 65535)))
for _ in range(70):
    time.sleep(0.001)
    s.sendall(frame(8, 0, 1, struct.pack(">I", 1 << 16)))
expected, i = [], 0
size = 0
while size < 4 * 1024 * 1024:
    expected.append(b"%d," % i)
    size += len(expected[-1])
    i += 1
buffer, body, ended = b"", [], False
while not ended:
    data = s.recv(1 << 16)
    if not data:
        break
    buffer += data
    while len(buffer) >= 9 and len(buffer) >= 9 + int.from_bytes(buffer[:3], "big"):
        length = int.from_bytes(buffer[:3], "big")
        kind, flags, stream = buffer[3], buffer[4], int.from_bytes(buffer[5:9], "big") & 0x7fffffff
        payload, buffer = buffer[9:9 + length], buffer[9 + length:]
        if kind == 0 and stream == 1:
            body.append(payload)
            ended = ended or flags & 1
print("whole" if b"".join(body) == b"".join(expected) else "%d bytes" % len(b"".join(body)))
)PY";
  TempDir dir;
  write_file(dir.path() / "large.py", script);
  EXPECT_EQ(run("/usr/bin/python3 " + (dir.path() / "large.py").string() + " " +
                std::to_string(server.port()) + " 2>&1"),
            "whole\n");
  // Several at once on one connection, each made in full before any leaves.
  std::string stats = run("nghttp -ns -t 20 -w 16 -W 16 -m 3 " + server.url("/large") + " 2>&1");
  std::size_t answered = 0;
  for (auto at = stats.find(" 200 "); at != std::string::npos; at = stats.find(" 200 ", at + 1)) ++answered;
  EXPECT_EQ(answered, 3u) << stats;
}

TEST(WebTransport, BodiesOverTheLimitAreRefused) {
  ServerOptions options;
  options.max_body_size = 64 * 1024;
  InProcessServer server(test_handler, options);
  TempDir dir;
  write_file(dir.path() / "big", std::string(200 * 1024, 'b'));
  write_file(dir.path() / "small", std::string(60 * 1024, 's'));
  std::string big = "--data-binary @" + (dir.path() / "big").string();
  std::string small = "--data-binary @" + (dir.path() / "small").string();
  for (const std::string proto : {"", "--http2-prior-knowledge "}) {
    SCOPED_TRACE(proto);
    EXPECT_EQ(curl(proto + small, server.url("/echo")).size(), 60u * 1024);
    std::string status = curl(proto + big + " -o /dev/null -w '%{http_code}'", server.url("/echo"));
    EXPECT_EQ(status, "413");  // answered on both protocols, not a bare reset
  }
  // A chunked body is cut off where it passes the limit.
  EXPECT_EQ(curl("-H 'Transfer-Encoding: chunked' " + big + " -o /dev/null -w '%{http_code}'",
                 server.url("/echo")),
            "413");
}

// A raw client: connects, sends `bytes`, waits `pause`, then reads until the
// server closes or two seconds pass. A client that sends before it reads
// gives up when its send fails: so does this one.
std::string raw_exchange(int port, const std::string& bytes,
                         std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  boost::system::error_code write_error;
  asio::write(socket, asio::buffer(bytes), write_error);
  if (write_error) return "send failed: " + write_error.message();
  std::this_thread::sleep_for(pause);
  timeval limit{2, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string reply;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

// The answer that ends a connection reaches a client whose bytes the server
// will never read, even when the client only reads after the close.
TEST(WebTransport, RefusalsReachAClientStillSending) {
  ServerOptions options;
  options.max_body_size = 16 * 1024;
  InProcessServer server(test_handler, options);
  // More than the server reads ahead and than the socket buffers hold.
  const std::string body(512 * 1024, 'b');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 524288\r\n\r\n" + body, "HTTP/1.1 413 "},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n80000\r\n" + body + "\r\n",
       "HTTP/1.1 413 "},
      {"\x01\x02garbage\r\n\r\n" + body, "HTTP/1.1 400 "},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 40));
    EXPECT_EQ(raw_exchange(server.port(), request, std::chrono::milliseconds(300)).substr(0, status.size()),
              status);
  }
}

TEST(WebTransport, MalformedOrOversizedHeadsAreAnsweredBeforeTheClose) {
  InProcessServer server(test_handler);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /" + std::string(20'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 431 "},
      {"GET / HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(30'000, 'c') + "\r\n\r\n", "HTTP/1.1 431 "},
      {"\x01\x02garbage\r\n\r\n", "HTTP/1.1 400 "},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nBad Header Line\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 40));
    EXPECT_EQ(raw_exchange(server.port(), request).substr(0, status.size()), status);
  }
  // A client that goes away mid-head is not answered (nobody to answer).
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", server.url("/info")), "200");
}

// What a client that sends `bytes` and then reads sees: the reply, and
// whether the server closed the connection (rather than leaving it waiting
// for more; the limit only guards against a hang).
struct RawReply {
  std::string text;
  bool closed = false;
};
RawReply raw_reply(int port, const std::string& bytes) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  RawReply reply;
  boost::system::error_code write_error;
  asio::write(socket, asio::buffer(bytes), write_error);
  timeval limit{static_cast<time_t>(10 * dalk::testing::time_scale()), 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    reply.closed = n == 0 || errno == ECONNRESET;
    return reply;
  }
}

// Status lines at the start of the reply or of a line.
std::size_t answers_in(const std::string& reply) {
  std::size_t count = 0;
  for (auto at = reply.find("HTTP/1.1 "); at != std::string::npos; at = reply.find("HTTP/1.1 ", at + 1)) {
    if (at == 0 || reply[at - 1] == '\n') ++count;
  }
  return count;
}

// A request body whose end the server cannot find by the framing it reads
// (length, or chunked to the letter) is answered at once and ends the
// connection: what follows it is never read as a request of its own.
TEST(WebTransport, BodiesWhoseEndCannotBeFoundEndTheConnection) {
  InProcessServer server(test_handler);
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  // Pipelined behind every request: answered only where the body ends right.
  const std::string next = "GET /info?next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  struct Case {
    std::string request;
    std::string status;
  };
  const std::vector<Case> refused = {
      // Transfer codings other than a last chunked.
      {post + "Transfer-Encoding: xchunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "501"},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "501"},
      {post + "Transfer-Encoding: chunked, identity\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {post + "Transfer-Encoding: chunked, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {post + "Transfer-Encoding: chunked;q=1\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {post + "Transfer-Encoding: ,\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {post + "Transfer-Encoding: xchunked\r\nContent-Length: 5\r\n\r\nhello", "400"},
      {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {"POST /echo HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      // Lines that end in a bare LF, as the head's are refused.
      {chunked + "5\nhello\n0\n\n", "400"},
      {chunked + "5\r\nhello\n0\r\n\r\n", "400"},
      {chunked + "5\r\nhello\r\n0\n\r\n", "400"},
      {chunked + "5\r\nhello\r\n0\r\n\n", "400"},
      {chunked + "5\r\nhello\r\n0\r\nX-Trailer: 1\n\r\n", "400"},
      {chunked + "5\rhello\r\n0\r\n\r\n", "400"},
      // Sizes and data.
      {chunked + "\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "0x5\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "-5\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "5 \r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "5\r\nhelloX\r\n0\r\n\r\n", "400"},
      {chunked + "5\r\nhell\r\n0\r\n\r\n", "400"},
      {chunked + std::string(5000, '0') + "5\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "10000000000000000000005\r\nhello\r\n0\r\n\r\n", "413"},
      // Extensions.
      {chunked + "5;\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "5;a b\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "5;a=\"x\ny\"\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "5;a=\"open\r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "5;a=b \r\nhello\r\n0\r\n\r\n", "400"},
      {chunked + "5;a=" + std::string(5000, 'v') + "\r\nhello\r\n0\r\n\r\n", "400"},
      // Trailers.
      {chunked + "5\r\nhello\r\n0\r\nno colon\r\n\r\n", "400"},
      {chunked + "5\r\nhello\r\n0\r\nX-A: 1\r\n folded\r\n\r\n", "400"},
      {chunked + "5\r\nhello\r\n0\r\nX-A: " + std::string(20'000, 't') + "\r\n\r\n", "400"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.request.substr(c.request.find("\r\n") + 2, 70));
    const RawReply reply = raw_reply(server.port(), c.request + next);
    EXPECT_EQ(reply.text.substr(0, 13), "HTTP/1.1 " + c.status + " ");
    EXPECT_THAT(reply.text.substr(0, reply.text.find("\r\n\r\n")), HasSubstr("connection: close"));
    EXPECT_EQ(answers_in(reply.text), 1u) << reply.text;
    EXPECT_TRUE(reply.closed);
  }
  // The grammar the server follows, to the end of the body and on to the
  // pipelined request.
  const std::vector<std::string> followed = {
      post + "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      post + "Transfer-Encoding: , chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      chunked + "005\r\nhello\r\n000\r\n\r\n",
      chunked + "2;a=b;c\r\nhe\r\n3 ; d = \"q\\\"uo;ted\"\r\nllo\r\n0;end\r\nX-Sum: 5\r\nX-B:\r\n\r\n",
      post + "Content-Length: 5\r\n\r\nhello",
  };
  for (const auto& request : followed) {
    SCOPED_TRACE(request.substr(request.find("\r\n") + 2, 70));
    const RawReply reply = raw_reply(server.port(), request + next);
    EXPECT_EQ(reply.text.substr(0, 13), "HTTP/1.1 200 ");
    EXPECT_THAT(reply.text, HasSubstr("\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));  // the body, echoed
    EXPECT_EQ(answers_in(reply.text), 2u) << reply.text;
    EXPECT_THAT(reply.text, HasSubstr("GET /info next HTTP/1.1"));
  }
}

// However the client's bytes are cut (one at a time here) and however little
// room the reader gives, a chunked body reads the same and stops at its end.
TEST(WebChunkedBody, ReadsTheSameByteByByte) {
  const std::string body = "2;a=b\r\nhe\r\n3 ; q=\"x;\\\"y\"\r\nllo\r\n0\r\nX-Sum: 5\r\n\r\n";
  const std::string next = "GET / HTTP/1.1\r\n";
  for (const std::size_t room : {std::size_t{1}, std::size_t{64}}) {
    detail::ChunkedBody chunked(1024, 1024);
    std::string data;
    std::size_t taken = 0;
    const std::string in = body + next;
    while (taken < in.size() && chunked.reading()) {
      std::string out(room, '\0');
      const auto step = chunked.feed(std::string_view(in).substr(taken, 1), out.data(), out.size());
      taken += step.consumed;
      data.append(out, 0, step.written);
    }
    EXPECT_EQ(chunked.state(), detail::ChunkedBody::State::Done) << room;
    EXPECT_EQ(data, "hello") << room;
    EXPECT_EQ(taken, body.size()) << room;  // the next request is left
  }
  // The limit counts the data announced, before it arrives.
  detail::ChunkedBody small(4, 1024);
  char out[16];
  small.feed("5\r\n", out, sizeof out);
  EXPECT_EQ(small.state(), detail::ChunkedBody::State::TooLarge);
}

// The moment to give back what a burst took: told once no connection has
// been open for a while, never while one is.
TEST(WebTransport, TheServerTellsWhenItsLastClientHasGone) {
  std::atomic<int> idle{0};
  ServerOptions options;
  options.idle_after = std::chrono::milliseconds(200);
  options.on_idle = [&idle] { ++idle; };
  InProcessServer server(test_handler, options);
  const auto wait_idle = [&idle](int count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10 * dalk::testing::time_scale());
    while (idle < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return idle.load();
  };
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  {
    // A connection held open beside finished ones: no idle moment yet.
    asio::ip::tcp::socket held(io);
    held.connect(at);
    asio::write(held, asio::buffer(std::string("GET /info HTTP/1.1\r\nHost: x\r\n\r\n")));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", server.url("/info")), "200");
    std::this_thread::sleep_for(options.idle_after * 3);
    EXPECT_EQ(idle, 0);
  }
  EXPECT_EQ(wait_idle(1), 1);
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", server.url("/info")), "200");
  EXPECT_EQ(wait_idle(2), 2);
}

// True when the server closed `socket` (end of file or reset) within two
// seconds of its last bytes, which are skipped.
bool closed_by_server(asio::ip::tcp::socket& socket) {
  timeval limit{2, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0)) > 0) {
  }
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// `count` connections that send nothing.
std::vector<asio::ip::tcp::socket> connect_idle(asio::io_context& io, const asio::ip::tcp::endpoint& at, int count) {
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < count; ++i) {
    idle.emplace_back(io);
    idle.back().connect(at);
  }
  return idle;
}

// At the cap, the connection idle for the longest makes room for the new one.
TEST(WebTransport, ConnectionCapClosesTheOldestIdleConnection) {
  ServerOptions options;
  options.max_connections = 4;
  InProcessServer server(test_handler, options);
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  std::vector<asio::ip::tcp::socket> idle = connect_idle(io, at, 20);
  // Twenty idle clients do not lock a real one out.
  EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", server.url("/info")), "200");
  int closed = 0;
  for (auto& socket : idle) closed += closed_by_server(socket) ? 1 : 0;
  EXPECT_EQ(closed, 17);  // the three newest idle ones keep their place beside the real client
}

// One client address gets a share of the slots: its new connections close
// its own idle ones (or are refused), a client from elsewhere is served, and
// a connection vouched for by a login keeps its slot throughout.
TEST(WebTransport, SlotsAreSharedPerAddressAndVouchedConnectionsKept) {
  ServerOptions options;
  options.max_connections = 6;
  options.max_connections_per_peer = 3;
  InProcessServer server(test_handler, options);
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  auto ask = [](asio::ip::tcp::socket& socket, const std::string& path) {
    asio::write(socket, asio::buffer("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };
  asio::ip::tcp::socket vouched(io);
  vouched.connect(at);
  ASSERT_THAT(ask(vouched, "/vouch"), HasSubstr("vouched"));
  std::vector<asio::ip::tcp::socket> idle = connect_idle(io, at, 10);
  EXPECT_EQ(curl("--interface 127.0.0.2 -o /dev/null -w '%{http_code}'", server.url("/info")), "200");
  int closed = 0;
  for (auto& socket : idle) closed += closed_by_server(socket) ? 1 : 0;
  EXPECT_EQ(closed, 8);  // the address's share is three, one of them the vouched connection
  EXPECT_THAT(ask(vouched, "/info"), HasSubstr("200 OK"));
}

// An address at its share whose connections all have a request under way:
// its next connection waits, unread, for one of them to be free, rather
// than cut a request or be closed with its own, as a browser that opens one
// connection more than its address may hold would lose a fetch.
TEST(WebTransport, AConnectionPastItsAddresssShareWaitsForOneOfItsOwn) {
  ServerOptions options;
  options.max_connections = 8;
  options.max_connections_per_peer = 2;
  InProcessServer server(test_handler, options);
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  auto answer = [](asio::ip::tcp::socket& socket) {
    timeval limit{20, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string(n == 0 ? "closed" : "reset");
  };
  const std::string upload = "POST /body-then-answer HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n";
  std::vector<asio::ip::tcp::socket> uploads;
  for (int i = 0; i < 2; ++i) {
    uploads.emplace_back(io).connect(at);
    asio::write(uploads.back(), asio::buffer(upload));
  }
  asio::ip::tcp::socket third(io);
  third.connect(at);
  asio::write(third, asio::buffer(std::string("GET /info HTTP/1.1\r\nHost: x\r\n\r\n")));
  for (auto& socket : uploads) {
    asio::write(socket, asio::buffer(std::string("hello")));
    EXPECT_THAT(answer(socket), HasSubstr("200 OK"));
  }
  EXPECT_THAT(answer(third), HasSubstr("200 OK"));
}

// A connection from `source` to `at`.
asio::ip::tcp::socket connect_from(asio::io_context& io, const std::string& source,
                                   const asio::ip::tcp::endpoint& at) {
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(source), 0});
  socket.connect(at);
  return socket;
}

// An HTTP/2 frame: its length, kind, flags and stream, then the payload.
std::string h2_frame(std::uint8_t kind, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  std::string out;
  for (int shift : {16, 8, 0}) out += static_cast<char>((payload.size() >> shift) & 0xff);
  out += static_cast<char>(kind);
  out += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((stream >> shift) & 0xff);
  return out + payload;
}

// When the slots run short, requests whose client trickles them (an
// HTTP/1.1 body, an HTTP/2 stream, at about 1 KB a second) make room for new
// clients from other addresses at once, while an upload that moves ten
// times faster keeps its slot.
TEST(WebTransport, CrawlingRequestsMakeRoomForNewClients) {
  ServerOptions options;
  options.max_connections = 4;
  InProcessServer server(test_handler, options);
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  // Each request is seen to be under way (an HTTP/1.1 handler asks for its
  // body, an HTTP/2 connection has taken the frames before its PING) before
  // the newcomers come: until then its connection is idle, and makes room
  // for that reason alone.
  auto await_reply = [](asio::ip::tcp::socket& socket, const std::string& expected) {
    std::string received;
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    ssize_t n = 0;
    while (received.find(expected) == std::string::npos &&
           (n = ::recv(socket.native_handle(), buffer, sizeof buffer, 0)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received.find(expected) != std::string::npos;
  };
  auto slow_head = [](std::size_t length) {
    return "POST /body-then-answer HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  };
  std::vector<asio::ip::tcp::socket> crawlers;
  for (const std::string source : {"127.0.0.11", "127.0.0.13"}) {
    crawlers.push_back(connect_from(io, source, at));
    asio::write(crawlers.back(), asio::buffer(slow_head(100000)));
    ASSERT_TRUE(await_reply(crawlers.back(), "100 Continue"));
    asio::write(crawlers.back(), asio::buffer(std::string("a")));
  }
  crawlers.push_back(connect_from(io, "127.0.0.12", at));
  // POST /body-then-answer, its request open, and one byte of its body.
  const std::string path = "/body-then-answer";
  const std::string block = std::string("\x83\x86\x04") + static_cast<char>(path.size()) + path + "\x01\x01x";
  const std::string ping(8, 'p');
  asio::write(crawlers.back(), asio::buffer(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + h2_frame(4, 0, 0, "") +
                                            h2_frame(1, 0x04, 1, block) + h2_frame(0, 0, 1, "a") +
                                            h2_frame(6, 0, 0, ping)));
  ASSERT_TRUE(await_reply(crawlers.back(), h2_frame(6, 1, 0, ping)));

  // About 1 KB a second on each crawler, until the newcomers are in.
  std::atomic<bool> finish_upload{false};
  auto trickle = std::async(std::launch::async, [&] {
    boost::system::error_code ec;
    while (!finish_upload) {
      asio::write(crawlers[0], asio::buffer(std::string(50, 'a')), ec);
      asio::write(crawlers[1], asio::buffer(std::string(50, 'a')), ec);
      asio::write(crawlers[2], asio::buffer(h2_frame(0, 0, 1, std::string(41, 'a'))), ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // About 10 KB a second, until told to finish.
  const std::size_t upload_size = 1000000;
  asio::ip::tcp::socket steady = connect_from(io, "127.0.0.14", at);
  asio::write(steady, asio::buffer(slow_head(upload_size)));
  ASSERT_TRUE(await_reply(steady, "100 Continue"));
  auto upload = std::async(std::launch::async, [&] {
    std::size_t sent = 0;
    boost::system::error_code ec;
    while (!finish_upload && !ec && sent + 100 < upload_size) {
      sent += asio::write(steady, asio::buffer(std::string(100, 'b')), ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ec) asio::write(steady, asio::buffer(std::string(upload_size - sent, 'b')), ec);
    std::string answer(64, '\0');
    const std::size_t n = ec ? 0 : steady.read_some(asio::buffer(answer), ec);
    return answer.substr(0, n);
  });

  // The rates are taken over a second at least.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // New clients with a real request (one that keeps the server working):
  // each is served at the first try.
  std::vector<asio::ip::tcp::socket> newcomers;
  for (const std::string source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    SCOPED_TRACE(source);
    std::string answer;
    int tries = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answer.find("first piece") == std::string::npos && std::chrono::steady_clock::now() < end) {
      ++tries;
      asio::ip::tcp::socket socket = connect_from(io, source, at);
      boost::system::error_code ec;
      asio::write(socket, asio::buffer(std::string("GET /hang HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
      timeval limit{5, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char buffer[4096];
      const ssize_t n = ec ? 0 : ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
      answer = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
      if (answer.find("first piece") != std::string::npos) {
        newcomers.push_back(std::move(socket));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    EXPECT_THAT(answer, HasSubstr("first piece"));
    EXPECT_EQ(tries, 1);
  }
  finish_upload = true;
  trickle.get();
  int closed = 0;
  for (auto& socket : crawlers) closed += closed_by_server(socket) ? 1 : 0;
  EXPECT_EQ(closed, 3);
  EXPECT_THAT(upload.get(), HasSubstr("200 OK"));
}

// HTTP/2 streams that wait on a client that never moves them on (a request
// body that never comes, a window that never opens) are reset once the idle
// timeout has passed; a connection left with nothing open is sent a GOAWAY.
TEST(WebTransport, Http2StreamsWaitingOnASilentClientAreReset) {
  ServerOptions options;
  options.idle_timeout = std::chrono::milliseconds(400);
  InProcessServer server(test_handler, options);
  std::string script = kRawHttp2Client + R"PY(
window = 0 if sys.argv[2] == "window" else 65535
settings = frame(4, 0, 0, struct.pack(">HI", 4, window))
if sys.argv[2] == "window":
    opening = frame(1, 0x05, 1, bytes([0x82, 0x86]) + literal(4, b"/info") + literal(1, b"x"))
else:
    opening = frame(1, 0x04, 1, bytes([0x83, 0x86]) + literal(4, b"/body-then-answer") + literal(1, b"x"))
s.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings + opening)
buffer = b""
seen = []
while True:
    data = s.recv(65536)
    if not data:
        break
    buffer += data
    while len(buffer) >= 9 and len(buffer) >= 9 + int.from_bytes(buffer[:3], "big"):
        length = int.from_bytes(buffer[:3], "big")
        kind, stream, payload = buffer[3], int.from_bytes(buffer[5:9], "big") & 0x7fffffff, buffer[9:9 + length]
        buffer = buffer[9 + length:]
        if kind == 3:
            seen.append("reset %d code %d" % (stream, int.from_bytes(payload, "big")))
        if kind == 7:
            seen.append("goaway")
print(", ".join(seen))
)PY";
  TempDir dir;
  write_file(dir.path() / "stall.py", script);
  for (const std::string kind : {"window", "body"}) {
    SCOPED_TRACE(kind);
    const int before = g_cancelled.load();
    std::string out = run("/usr/bin/python3 " + (dir.path() / "stall.py").string() + " " +
                          std::to_string(server.port()) + " " + kind + " 2>&1");
    EXPECT_EQ(out, "reset 1 code 8, goaway\n");
    if (kind != "body") continue;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_cancelled.load() == before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(g_cancelled.load(), before + 1);  // its handler, waiting for the body, is cancelled
  }
}

// A raw client for the answers' bytes on HTTP/2, by mode:
// - unread: two kept answers whose windows never open, then a paced answer
//   whose window does: it arrives whole (bytes held by a shut window take
//   no other stream's room);
// - trickle: a paced answer whose window opens one byte at a time (3000
//   times), then at once: it costs a piece per KiB at most, not per byte;
// - early: a request whose body is still coming when its answer is
//   complete: the upload is ended with no error once a PING has come back
//   (the answer read), and no window is granted for it;
// - used-up STREAM CONNECTION: a paced answer whose windows are of those
//   sizes, each given back whole only once used up;
// - lowered SIZE: the same with a stream window of 2^31-1 and the
//   connection's 65,535 bytes, lowered to SIZE (and the connection's
//   opened) once the first bytes are in.
const std::string kAnswerBytesClient = kRawHttp2Client + R"PY(
mode = sys.argv[2]
def request(stream, path, end=True):
    block = bytes([0x82 if end else 0x83, 0x86]) + literal(4, path) + literal(1, b"localhost")
    return frame(1, 0x04 | (0x01 if end else 0), stream, block)
def update(stream, n):
    return frame(8, 0, stream, struct.pack(">I", n))
def settings_window(n):
    return frame(4, 0, 0, struct.pack(">HI", 4, n))
buffer, got, heads, ended, events, pongs = b"", {}, set(), set(), [], [0]
# Window sizes given back once used up (stream 1's, the connection's), and
# the bytes not given back yet.
sizes, unreturned = None, [0, 0]
def give_back():
    for at, stream in ((0, 1), (1, 0)):
        if unreturned[at] >= sizes[at] and 1 not in ended:
            s.sendall(update(stream, unreturned[at]))
            unreturned[at] = 0
def pump_until(done):
    global buffer
    while not done():
        while len(buffer) < 9 or len(buffer) < 9 + int.from_bytes(buffer[:3], "big"):
            try:
                data = s.recv(65536)
            except socket.timeout:
                data = b""
            if not data:
                return
            buffer += data
        length = int.from_bytes(buffer[:3], "big")
        kind, flags = buffer[3], buffer[4]
        stream, payload = int.from_bytes(buffer[5:9], "big") & 0x7fffffff, buffer[9:9 + length]
        buffer = buffer[9 + length:]
        if kind == 0:
            got[stream] = got.get(stream, 0) + len(payload)
            if sizes and payload:
                unreturned[0] += len(payload)
                unreturned[1] += len(payload)
                give_back()
        if kind == 1:
            heads.add(stream)
        if kind in (0, 1) and flags & 1:
            ended.add(stream)
            events.append("answer %d" % stream)
        if kind == 3:
            events.append("reset %d code %d" % (stream, int.from_bytes(payload, "big")))
        if kind == 8 and stream != 0:
            events.append("window %d" % stream)
        if kind == 4 and not flags & 1:
            s.sendall(frame(4, 1, 0))
        if kind == 6 and flags & 1:
            pongs[0] += 1
        elif kind == 6:
            events.append("ping")
            s.sendall(frame(6, 1, 0, payload))
preface = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
if mode == "unread":
    s.sendall(preface + frame(4, 0, 0, struct.pack(">HI", 4, 0)) + update(0, 15000000) +
              request(1, b"/shared") + request(3, b"/shared"))
    pump_until(lambda: {1, 3} <= heads)
    s.sendall(request(5, b"/paced") + update(5, 300000))
    pump_until(lambda: 5 in ended)
    print(got.get(5, 0), got.get(1, 0), got.get(3, 0))
elif mode == "trickle":
    s.sendall(preface + frame(4, 0, 0, struct.pack(">HI", 4, 0)) + update(0, 15000000) + request(1, b"/paced"))
    # Each byte of window on its own: the PING's answer tells it was seen.
    for n in range(3000):
        s.sendall(update(1, 1) + frame(6, 0, 0, bytes(8)))
        pump_until(lambda: pongs[0] > n)
    s.sendall(update(1, 300000))
    pump_until(lambda: 1 in ended)
    print(got.get(1, 0))
elif mode == "used-up":
    sizes = [int(sys.argv[3]), int(sys.argv[4])]
    opening = update(0, sizes[1] - 65535) if sizes[1] > 65535 else b""
    s.sendall(preface + settings_window(sizes[0]) + opening + request(1, b"/paced"))
    pump_until(lambda: 1 in ended)
    print(got.get(1, 0))
elif mode == "lowered":
    sizes = [(1 << 31) - 1, 1 << 30]
    s.sendall(preface + settings_window(sizes[0]) + request(1, b"/paced"))
    pump_until(lambda: got.get(1, 0) > 0)
    sizes[0] = int(sys.argv[3])
    s.sendall(settings_window(sizes[0]) + update(0, sizes[1]))
    give_back()
    pump_until(lambda: 1 in ended)
    print(got.get(1, 0))
elif mode == "early":
    s.sendall(preface + frame(4, 0, 0) + request(1, sys.argv[3].encode(), end=False) +
              b"".join(frame(0, 0, 1, bytes(16384)) for _ in range(3)))
    pump_until(lambda: any(e.startswith("reset") for e in events))
    print(", ".join(e for e in events if e != "ping"))
elif mode == "late":
    # Part of a body, then nothing until the answer (long in coming) is in;
    # the rest a moment after it: what comes after that end.
    s.sendall(preface + frame(4, 0, 0) + request(1, b"/late-answer", end=False) + frame(0, 0, 1, bytes(16384)))
    pump_until(lambda: "answer 1" in events and "ping" in events)
    del events[:]
    import time
    time.sleep(0.3)
    s.sendall(frame(0, 0, 1, bytes(16384)) + frame(0, 1, 1))
    pump_until(lambda: "ping" in events or any(e.startswith("reset") for e in events))
    print(", ".join(e for e in events if not e.startswith("window")))
else:
    # A body just over the limit, ended once the client has the answer:
    # what comes after that end.
    s.sendall(preface + frame(4, 0, 0) + request(1, sys.argv[3].encode(), end=False) +
              frame(0, 0, 1, bytes(16384)) + frame(0, 0, 1, bytes(1)))
    pump_until(lambda: "answer 1" in events and "ping" in events)
    del events[:]
    s.sendall(frame(0, 1, 1))
    pump_until(lambda: "ping" in events)
    print(", ".join(e for e in events if not e.startswith("window")))
)PY";

std::string answer_bytes_client(int port, const std::string& mode, const std::string& arguments = "") {
  TempDir dir;
  write_file(dir.path() / "answers.py", kAnswerBytesClient);
  return run("/usr/bin/python3 " + (dir.path() / "answers.py").string() + " " + std::to_string(port) + " " + mode +
             " " + arguments + " 2>&1");
}

// One rule admits every answer's bytes: within the stream's window and the
// connection's bound, whoever made them.
TEST(WebTransport, Http2AnswersQueueOnlyWithinTheirWindow) {
  InProcessServer server(test_handler);
  // Two kept answers wait on their shut windows (nothing of them sent):
  // a third answer still finds its room.
  EXPECT_EQ(answer_bytes_client(server.port(), "unread"), "200000 0 0\n");
  // A window opened a byte at a time: the answer is made in pieces of at
  // least a frame, as for a client that opens it at once.
  const int before = g_paced_pieces.load();
  EXPECT_EQ(answer_bytes_client(server.port(), "trickle"), "200000\n");
  EXPECT_LE(g_paced_pieces.load() - before, 20);
}

// A receiver may give window back whenever it likes (some only once a
// window is used up, some keep windows smaller than the room a file read
// finds useful, some lower their windows after a large one): every window
// it offers is filled, and the answer arrives whole. Small windows still
// cost no piece per few bytes.
TEST(WebTransport, Http2AnswersFillEveryWindowTheClientOffers) {
  InProcessServer server(test_handler);
  for (const std::string arguments : {"used-up 16384 65535", "used-up 65535 65535", "used-up 1048576 1048576",
                                      "used-up 1023 65535", "lowered 4095", "lowered 16383"}) {
    SCOPED_TRACE(arguments);
    const int before = g_paced_pieces.load();
    EXPECT_EQ(answer_bytes_client(server.port(), arguments.substr(0, arguments.find(' ')),
                                  arguments.substr(arguments.find(' ') + 1)),
              "200000\n");
    EXPECT_LE(g_paced_pieces.load() - before, 40);
  }
}

// A complete answer while the client still sends its body (not read, or
// over the limit): the stream's window opens again for the rest, which is
// dropped; a client that then stops sending is reset with NO_ERROR, and one
// that ends its upload is sent a PING after that end, not a reset.
TEST(WebTransport, EarlyAnswersEndTheUpload) {
  ServerOptions options;
  options.max_body_size = 16 * 1024;
  InProcessServer server(test_handler, options);
  for (const std::string path : {"/info", "/body-then-answer"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(answer_bytes_client(server.port(), "early", path), "answer 1, window 1, reset 1 code 0\n");
    EXPECT_EQ(answer_bytes_client(server.port(), "finish", path), "ping\n");
  }
  // A client that held its upload back until the answer came: its quiet
  // counts from the answer, however long that took.
  EXPECT_EQ(answer_bytes_client(server.port(), "late"), "ping\n");
}

// A client that connects and never sends its request is not kept for long.
TEST(WebTransport, FirstRequestMustArriveSoon) {
  ServerOptions options;
  options.first_request_timeout = std::chrono::milliseconds(300);
  InProcessServer server(test_handler, options);
  asio::io_context io;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  asio::ip::tcp::socket silent(io);
  silent.connect(at);
  EXPECT_TRUE(closed_by_server(silent));
  // One that starts a head and trickles is closed too.
  asio::ip::tcp::socket trickling(io);
  trickling.connect(at);
  asio::write(trickling, asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  EXPECT_TRUE(closed_by_server(trickling));
}

// A connection the server ends (here by its watchdog) while a handler still
// reads the request cancels that handler, which then does not try to answer
// on a connection the server has given up.
TEST(WebTransport, ConnectionEndedUnderARunningHandlerCancelsIt) {
  auto& log = dalk::testing::LogCapture::instance();
  const auto mark = log.mark();
  ServerOptions options;
  options.idle_timeout = std::chrono::milliseconds(300);
  InProcessServer server(test_handler, options);
  const int before = g_cancelled.load();
  // The head and part of the body, then silence.
  EXPECT_EQ(raw_exchange(server.port(),
                         "POST /body-then-answer HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"),
            "");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_cancelled.load() == before && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(g_cancelled.load(), before + 1);
  EXPECT_EQ(log.count(mark, {"ERROR", "request handler failed"}), 0u) << log.text().substr(mark);
}

// An HTTP/2 connection left idle is told goodbye before it is closed, so a
// client whose next request crosses the close knows it was never served.
TEST(WebTransport, IdleHttp2ConnectionGetsAGoawayBeforeTheClose) {
  ServerOptions options;
  options.idle_timeout = std::chrono::milliseconds(300);
  InProcessServer server(test_handler, options);
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  client.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port())});
  const std::string preface = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\4\0\0\0\0\0", 9);
  asio::write(client, asio::buffer(preface));
  timeval limit{5, 0};
  ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(client.native_handle(), buffer, sizeof buffer, 0)) > 0;) received.append(buffer, n);
  std::vector<int> frame_types;
  for (std::size_t at = 0; at + 9 <= received.size();) {
    const std::size_t length = (std::uint8_t(received[at]) << 16) | (std::uint8_t(received[at + 1]) << 8) |
                               std::uint8_t(received[at + 2]);
    frame_types.push_back(std::uint8_t(received[at + 3]));
    at += 9 + length;
  }
  ASSERT_FALSE(frame_types.empty());
  EXPECT_EQ(frame_types.back(), 7) << "the last frame before the close is a GOAWAY";
}

// How a client behaves once the server has shut its sending side: it
// sends `first`, then falls silent, closes its side, or sends `piece` over
// and over.
struct LingerClient {
  enum class Then { FallsSilent, Closes, KeepsSending };
  std::string first;
  Then then;
  std::string piece = std::string(4096, 'k');
};

struct LingerOutcome {
  bool ended = false;    // within the hang guard
  bool expired = false;  // ended by its time, not by the client
  std::uint64_t dropped = 0;
};

// One lingering close on a loopback connection, given `bounds` in turn,
// while its client behaves as `client` says; with `chunks`, the drain
// follows a chunked body's framing from the bytes `read` before it on.
LingerOutcome linger_against(const std::vector<detail::LingerBounds>& bounds, const LingerClient& client,
                             detail::ChunkedBody* chunks = nullptr, const std::string& read = "") {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  asio::io_context client_io;
  asio::ip::tcp::socket peer(client_io);
  peer.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  LingerOutcome outcome;
  std::promise<void> done;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    detail::LingeringClose lingering(co_await asio::this_coro::executor);
    for (const auto& bound : bounds) {
      // As a connection's forced close: the close ends, its socket closes.
      lingering.bound(bound, [&] {
        outcome.expired = true;
        lingering.end();
        server.close();
      });
    }
    std::vector<char> buffer(16 * 1024);
    outcome.dropped = co_await lingering.drain(server, asio::buffer(buffer), chunks, read);
    lingering.end();
    server.close();
    done.set_value();
  }, asio::detached);
  std::thread server_thread([&io] { io.run(); });
  std::thread client_thread([&peer, &client] {
    const int fd = peer.native_handle();
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    char byte = 0;
    if (::recv(fd, &byte, 1, 0) != 0) return;  // the server's end of sending
    boost::system::error_code ignored;
    asio::write(peer, asio::buffer(client.first), ignored);
    if (client.then == LingerClient::Then::Closes) {
      ::shutdown(fd, SHUT_WR);
    } else if (client.then == LingerClient::Then::KeepsSending) {
      while (::send(fd, client.piece.data(), client.piece.size(), MSG_NOSIGNAL) > 0) {
      }
    }
  });
  outcome.ended = done.get_future().wait_for(std::chrono::seconds(20 * dalk::testing::time_scale())) ==
                  std::future_status::ready;
  if (!outcome.ended) io.stop();
  server_thread.join();
  ::shutdown(peer.native_handle(), SHUT_RDWR);
  client_thread.join();
  return outcome;
}

// A lingering close ends at its bounds, whatever the client sends: by its
// time when the client falls silent after a byte or keeps sending (having
// dropped no more than its bytes), at once when the client closes. Bounds
// given later only narrow it: a longer time or more bytes postpone nothing.
TEST(WebLingeringClose, EndsAtItsBoundsWhateverTheClientSends) {
  using std::chrono::milliseconds;
  using Then = LingerClient::Then;
  const detail::LingerBounds brief{milliseconds(200), 1024 * 1024};
  const detail::LingerBounds long_time{milliseconds(60000), 1024 * 1024};
  const LingerClient silent_after_a_byte{"x", Then::FallsSilent};
  const LingerClient keeps_sending{"", Then::KeepsSending};
  struct Case {
    std::string name;
    std::vector<detail::LingerBounds> bounds;
    LingerClient client;
    bool expired;
    std::uint64_t dropped;
  };
  const std::vector<Case> cases = {
      {"a byte, then silence", {brief}, silent_after_a_byte, true, 1},
      {"keeps sending", {{milliseconds(200), 64 * 1024}}, keeps_sending, true, 64 * 1024},
      {"sends and closes", {long_time}, {"ten bytes!", Then::Closes}, false, 10},
      {"a longer time later", {brief, long_time}, silent_after_a_byte, true, 1},
      {"a shorter time later", {long_time, brief}, silent_after_a_byte, true, 1},
      {"fewer bytes later", {brief, {milliseconds(60000), 16 * 1024}}, keeps_sending, true, 16 * 1024},
      {"more bytes later", {{milliseconds(200), 16 * 1024}, long_time}, keeps_sending, true, 16 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LingerOutcome outcome = linger_against(c.bounds, c.client);
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.expired, c.expired);
    EXPECT_EQ(outcome.dropped, c.dropped);
  }
}

// After an early answer, a chunked body is followed chunk by chunk within
// the bound of a known length's rest (here twice a 64 KiB limit of data):
// a body past the limit but within the bound is taken whole, and the close
// ends when its client, done, closes; what follows the body's end is taken
// as after any answer (the short linger's bytes); chunks that keep coming
// past the bound leave only the short linger's bytes; a malformed chunk
// ends the drain at once, however the client goes on. Each body begins as
// the server's reading left it: stopped at the size digit that passed the
// limit.
TEST(WebLingeringClose, FollowsAChunkedBodyWithinTheBoundOfAKnownLength) {
  using std::chrono::milliseconds;
  using Then = LingerClient::Then;
  constexpr std::uint64_t kLimit = 64 * 1024;
  constexpr std::uint64_t kRead = 16 * 1024;  // the drain's reads
  const std::string head = "18000\r\n";      // 96 KiB: past the limit, within the bound
  const std::string body = std::string(0x18000, 'b') + "\r\n2\r\nbb\r\n0\r\nX-T: 1\r\n\r\n";
  const std::string first_chunk = body.substr(0, 0x18000 + 2);
  const std::string chunk = "1000\r\n" + std::string(0x1000, 'c') + "\r\n";
  // The close's time, shorter than after an answer so that the cases that
  // end by their time are quick; longer than taking the bytes needs.
  const detail::LingerBounds in_time{milliseconds(3000 * dalk::testing::time_scale()), std::uint64_t{1} << 40};
  struct Case {
    std::string name;
    LingerClient client;
    bool expired;
    std::uint64_t least, most;  // dropped
  };
  const std::uint64_t whole = body.size();
  const std::uint64_t short_bytes = detail::kShortLinger.bytes;
  const std::vector<Case> cases = {
      {"read whole, then the client closes", {body, Then::Closes}, false, whole, whole},
      {"what follows the end", {body, Then::KeepsSending}, true, whole + short_bytes, whole + short_bytes + kRead},
      // Within the short linger's time after the bound the client may not
      // have sent all of its bytes on a busy machine.
      {"chunks past the bound", {first_chunk, Then::KeepsSending, chunk}, true, 2 * kLimit, 2 * kLimit + short_bytes},
      {"a malformed chunk", {first_chunk + "zz\r\n", Then::KeepsSending}, false, 0x18000, 0x18000 + kRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    detail::ChunkedBody chunks(kLimit, 4096);
    char out[64];
    const auto step = chunks.feed(head, out, sizeof out);
    ASSERT_EQ(chunks.state(), detail::ChunkedBody::State::TooLarge);
    const detail::LingerBounds after_answer = detail::linger_after_chunked_answer(chunks, 0, kLimit);
    EXPECT_EQ(after_answer.bytes, 2 * kLimit + short_bytes);
    const LingerOutcome outcome =
        linger_against({after_answer, in_time}, c.client, &chunks, head.substr(step.consumed));
    ASSERT_TRUE(outcome.ended);
    EXPECT_EQ(outcome.expired, c.expired);
    EXPECT_GE(outcome.dropped, c.least);
    EXPECT_LE(outcome.dropped, c.most);
  }
  // A body whose content announced more than the bound: the client could
  // not finish, as with a length past it.
  detail::ChunkedBody announced(kLimit, 4096);
  EXPECT_EQ(detail::linger_after_chunked_answer(announced, 3 * kLimit, kLimit).bytes, short_bytes);
}

// This process's open descriptors.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A never-served connection closed to make room, on either protocol, whose
// client sends after the close and then falls silent, or keeps sending: the
// server's side of it is closed all the same (its descriptor comes back).
TEST(WebTransport, ConnectionsClosedToMakeRoomEndWhateverTheirClientSends) {
  ServerOptions options;
  options.max_connections = 1;
  InProcessServer server(test_handler, options);
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.port()));
  const std::string h2_start = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(4, 0, 0, "");
  for (const std::string protocol : {"http/1.1", "h2"}) {
    for (const bool keeps_sending : {false, true}) {
      SCOPED_TRACE(protocol + (keeps_sending ? ", keeps sending" : ", a byte then silence"));
      asio::io_context io;
      asio::ip::tcp::socket victim(io);
      victim.open(asio::ip::tcp::v4());
      const std::size_t before = open_descriptors();  // with the victim's own side
      victim.connect(at);
      // The start of a head it never finishes, or HTTP/2's preface.
      asio::write(victim, asio::buffer(protocol == "h2" ? h2_start : std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
      // Its server side is up once the newcomer that takes its place is
      // served: the victim is then closed to make room.
      EXPECT_EQ(curl("-o /dev/null -w '%{http_code}'", server.url("/info")), "200");
      timeval limit{20, 0};
      ::setsockopt(victim.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(victim.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      char buffer[4096];
      while (::recv(victim.native_handle(), buffer, sizeof buffer, 0) > 0) {
      }
      std::atomic<bool> stop{false};
      std::thread sender([&] {
        (void)::send(victim.native_handle(), "x", 1, MSG_NOSIGNAL);
        const std::string piece(4096, 's');
        while (keeps_sending && !stop && ::send(victim.native_handle(), piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
        }
      });
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20 * dalk::testing::time_scale());
      while (open_descriptors() > before && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_EQ(open_descriptors(), before);
      stop = true;
      ::shutdown(victim.native_handle(), SHUT_RDWR);
      sender.join();
    }
  }
}

// A client that sends its whole body before it reads, as a browser does,
// reads the refusal of a body over the limit, however much more than the
// sockets hold is still to come: one whose length it announced, and a
// chunked one, in one chunk whose size passes the limit or in chunks that
// pass it as they come.
TEST(WebTransport, ARefusalReachesAClientThatSendsItsWholeBodyFirst) {
  ServerOptions options;
  options.max_body_size = 8 * 1024 * 1024;
  InProcessServer server(test_handler, options);
  // Far more than the limit, so that even the rest of the chunks that pass
  // it as they come is more than the sockets hold.
  const std::string body(15 * 1024 * 1024, 'b');
  const std::string post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
  std::string in_chunks;
  for (std::size_t at = 0; at < body.size(); at += 64 * 1024) in_chunks += "10000\r\n" + body.substr(at, 64 * 1024) + "\r\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a length", post + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
      {"one chunk", post + "Transfer-Encoding: chunked\r\n\r\nF00000\r\n" + body + "\r\n0\r\n\r\n"},
      {"chunks", post + "Transfer-Encoding: chunked\r\n\r\n" + in_chunks + "0\r\n\r\n"},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(raw_exchange(server.port(), request).substr(0, 13), "HTTP/1.1 413 ");
  }
}

TEST(WebFront, PathNormalisation) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/", "/", "/"},
      {"/assets/", "/assets", "/assets"},
      {"//x//", "/x", "/x"},
      {"/a//b/", "/a//b", "/a//b"},
      {"//index.html", "/index.html", "/index.html"},
      {"/a/b", "/a/b", "/a/b"},
      {"///", "/", "/"},
      {"/assets/?v=1", "/assets", "/assets?v=1"},
  };
  for (const auto& [target, path, normalised_target] : cases) {
    SCOPED_TRACE(target);
    Request request;
    request.target = target;
    auto q = target.find('?');
    request.path = target.substr(0, q);
    if (q != std::string::npos) request.query = target.substr(q + 1);
    normalise_path(request);
    EXPECT_EQ(request.path, path);
    EXPECT_EQ(request.target, normalised_target);
  }
}

TEST(WebFront, ContentTypePicksTheSide) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"application/grpc", true},         {"application/grpc+proto", true},
      {"application/grpc-web", true},     {"application/grpc-web-text+proto", true},
      {"application/grp", false},         {"Application/grpc", false},
      {"text/html", false},               {"", false},
  };
  for (const auto& [type, api] : cases) {
    SCOPED_TRACE(type);
    Request request;
    if (!type.empty()) request.headers.add("Content-Type", type);
    EXPECT_EQ(route_by_content_type(request), api);
  }
  // Only the first Content-Type counts.
  Request twice;
  twice.headers.add("content-type", "text/plain");
  twice.headers.add("content-type", "application/grpc");
  EXPECT_FALSE(route_by_content_type(twice));
}


// Which connection makes room for a newcomer, case by case: idle before in
// use, then the one that gave its client least whatever its handler does,
// among near equals the address over its share, a newcomer in its grace last
// (but not one whose address was just closed to make room, nor more than
// half the slots; one without grace is not condemned for giving little
// before the grace's time, but never kept for giving nothing), and never a
// vouched one.
TEST(WebSlotRanking, TheConnectionThatGivesLeastGoes) {
  using namespace std::chrono_literals;
  using detail::SlotStanding;
  auto idle = [](bool served, std::chrono::seconds idle_for, std::size_t held = 1) {
    SlotStanding s;
    s.served = served;
    s.age = s.judged_for = 60s;
    s.idle_for = idle_for;
    s.held = held;
    return s;
  };
  auto in_use = [](double given, std::size_t held = 1) {
    SlotStanding s;
    s.busy = s.served = true;
    s.age = s.judged_for = 30s;
    s.held = held;
    s.given = given;
    return s;
  };
  auto newcomer = [](std::chrono::milliseconds age, bool asked = false, bool reconnected = false) {
    SlotStanding s;
    s.age = s.idle_for = s.judged_for = age;  // idle since its accept
    s.busy = s.served = asked;
    s.reconnected = reconnected;
    return s;
  };
  auto unread_request = [](bool seen_waiting = false) {
    SlotStanding s;
    s.age = 5s;
    s.busy = seen_waiting;  // as the server sees it: a request in progress
    return s;
  };
  auto vouched = [](SlotStanding s) {
    s.vouched = true;
    return s;
  };
  // A newcomer without grace (its address was just closed to make room),
  // being answered, its address holding `held`: not judged by what it gave
  // until its grace would have ended.
  auto ungraced = [](std::chrono::milliseconds asked_for, std::size_t held, double given = 0) {
    SlotStanding s;
    s.age = s.judged_for = asked_for;
    s.busy = s.served = s.reconnected = true;
    s.held = held;
    s.given = given;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<SlotStanding> slots;
    std::size_t fair_share;
    std::optional<std::size_t> victim;
    bool protect_newcomers = true;
  };
  std::vector<SlotStanding> many_newcomers{in_use(20000), in_use(20000)};
  for (int i = 0; i < 6; ++i) many_newcomers.push_back(newcomer(std::chrono::milliseconds(100 + 200 * i), true));
  const std::vector<Case> cases = {
      {"idle before a crawl", {in_use(10), idle(true, 1s)}, 64, 1},
      {"never used before used", {idle(true, 50s), idle(false, 3s)}, 64, 1},
      {"address holding most, then longest idle", {idle(true, 5s, 1), idle(true, 2s, 3), idle(true, 9s, 3)}, 1, 2},
      {"the one that gave least", {in_use(2000), in_use(600), in_use(20000)}, 64, 1},
      {"a handler at work that gives nothing before a crawl", {in_use(600), in_use(0)}, 64, 1},
      {"a crawl before a newcomer yet to ask", {newcomer(500ms), in_use(600)}, 64, 1},
      {"a crawl before a newcomer being answered", {newcomer(500ms, true), in_use(600)}, 64, 1},
      {"the older of two newcomers", {newcomer(300ms), newcomer(900ms), newcomer(100ms)}, 64, 1},
      {"no grace for an address just closed once it asks", {in_use(600), newcomer(300ms, true, true)}, 64, 1},
      {"but until it asks", {in_use(600), newcomer(300ms, false, true)}, 64, 0},
      {"not judged yet: who gave nothing for longer goes first, however many its address holds",
       {ungraced(500ms, 2), in_use(0)}, 1, 1},
      {"not judged yet: what it gave so far counts for it", {ungraced(500ms, 1, 20000), in_use(600)}, 64, 1},
      {"not judged yet, but one that gave goes after one that gave nothing", {in_use(600), ungraced(500ms, 1)}, 64, 1},
      {"not judged yet: the one there longer", {ungraced(300ms, 1), ungraced(900ms, 4), ungraced(600ms, 9)}, 1, 1},
      {"a first request the server has yet to read keeps the grace", {unread_request(), in_use(600)}, 64, 1},
      {"past half the slots, waiting for the server makes no request newer",
       {unread_request(true), newcomer(300ms, true), newcomer(200ms, true), in_use(600)}, 64, 0},
      {"no grace past half the slots: the oldest newcomer", many_newcomers, 64, 7},
      {"among its own, a newcomer yet to ask before a used idle one: never asking wins no place",
       {newcomer(100ms), idle(true, 1s)}, 1, 0, false},
      {"among its own, a newcomer that never asked within its grace's time first",
       {idle(true, 30s), newcomer(3000ms)}, 1, 1, false},
      {"a healthy transfer over its share keeps its slot", {in_use(20000, 3), in_use(2000, 1)}, 1, 1},
      {"near equals: the address over its share", {in_use(1000, 4), in_use(900, 1)}, 1, 0},
      {"a vouched connection never", {vouched(idle(true, 30s)), vouched(in_use(1)), in_use(100000)}, 64, 2},
      {"none when all are vouched", {vouched(in_use(1)), vouched(idle(false, 9s))}, 64, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::choose_victim(c.slots, c.fair_share, c.protect_newcomers), c.victim) << c.name;
  }
}

// The newcomers' grace is shared out by address: at most half the slots
// keep it, each address's newest first, every address's newest before any
// address's second. So an address renewing its connections fast loses its
// own older newcomers' grace, never another address's, and a newcomer past
// its grace's time is judged whatever its address.
TEST(WebSlotRanking, TheNewcomersGraceIsSharedOutByAddress) {
  using namespace std::chrono_literals;
  using detail::SlotStanding;
  // A newcomer of `address` being answered for `asked_for`, having given
  // nothing yet.
  auto asked = [](std::string_view address, std::chrono::milliseconds asked_for) {
    SlotStanding s;
    s.address = address;
    s.busy = s.served = true;
    s.age = asked_for + 5ms;
    s.judged_for = asked_for;
    return s;
  };
  // `count` newcomers of `address`, asked 10 ms apart, the newest `newest` ago.
  auto churn = [&](std::vector<SlotStanding>& slots, std::string_view address, int count,
                   std::chrono::milliseconds newest) {
    for (int i = 0; i < count; ++i) slots.push_back(asked(address, newest + i * 10ms));
  };
  auto transfer = [](std::string_view address) {
    SlotStanding s;
    s.address = address;
    s.busy = s.served = true;
    s.age = s.judged_for = 30s;
    s.given = 20000;
    return s;
  };
  // 126 addresses holding one connection each, and the owner's two
  // downloads opened at once, 20 ms ago, their requests on their way.
  static const std::vector<std::string> single_addresses = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 126; ++i) names.push_back("a" + std::to_string(i));
    return names;
  }();
  auto owners_two_downloads = [](std::vector<SlotStanding>& slots) {
    for (auto age : {20ms, 21ms}) {
      SlotStanding s;
      s.address = "owner";
      s.age = s.judged_for = age;
      s.held = 2;
      slots.push_back(s);
    }
  };
  struct Case {
    const char* name;
    std::vector<SlotStanding> slots;
    std::size_t victim;
  };
  std::vector<Case> cases;
  {
    // The owner's call, older than every churning connection: each of the
    // four churning addresses has its newest in grace, the newest second of
    // them too, and the owner's keeps its grace: the oldest churning
    // newcomer goes.
    Case c{"four addresses churning beside the owner's call", {asked("owner", 600ms)}, 0};
    int offset = 0;
    for (const char* address : {"a", "b", "c", "d"}) churn(c.slots, address, 3, std::chrono::milliseconds(++offset));
    c.victim = 12;
    cases.push_back(c);
  }
  {
    Case c{"one address with more newcomers than its turns loses its own oldest", {}, 0};
    churn(c.slots, "fast", 6, 1ms);
    churn(c.slots, "slow", 2, 300ms);
    c.victim = 5;
    cases.push_back(c);
  }
  {
    // Newcomers to spare beside healthy transfers: the churn's newcomers
    // beyond their share of the grace go before the transfers.
    Case c{"newcomers past their address's share go before healthy transfers", {transfer("t"), transfer("t")}, 0};
    churn(c.slots, "fast", 5, 1ms);
    c.slots.push_back(asked("slow", 900ms));
    c.victim = 6;
    cases.push_back(c);
  }
  {
    Case c{"every address its newest: the newest of them first", {}, 0};
    for (const char* address : {"a", "b", "c", "d", "e", "f"}) {
      c.slots.push_back(asked(address, std::chrono::milliseconds(100 * (c.slots.size() + 1))));
    }
    // Three keep their grace: the oldest of the three others goes.
    c.victim = 5;
    cases.push_back(c);
  }
  {
    Case c{"a newcomer that has had its seconds is judged, whatever its address", {asked("owner", 2500ms)}, 0};
    churn(c.slots, "fast", 7, 1ms);
    c.victim = 0;
    cases.push_back(c);
  }
  {
    // Single-connection readers still in their first seconds, already
    // giving, fill the slots when the owner opens two downloads at once:
    // both downloads, their requests on their way, keep their grace, and
    // the oldest reader goes.
    Case c{"newcomers that gave nothing yet keep their grace before those already giving", {}, 0};
    for (int i = 0; i < 126; ++i) {
      SlotStanding s = asked(single_addresses[static_cast<std::size_t>(i)], std::chrono::milliseconds(1000 + 5 * i));
      s.given = 1000000;
      c.slots.push_back(s);
    }
    owners_two_downloads(c.slots);
    c.victim = 125;
    cases.push_back(c);
  }
  {
    // Calls the server keeps refusing (they give nothing) from single
    // addresses, 70 of them within their first seconds, when the owner
    // opens two downloads at once: the download left without a place in
    // the grace, its request on its way, goes after the refused calls
    // judged already, the one there longest first.
    Case c{"a newcomer yet to ask without a place goes after those judged to give nothing", {}, 0};
    for (int i = 0; i < 126; ++i) {
      const auto asked_for = i < 70 ? std::chrono::milliseconds(200 + 10 * i) : std::chrono::milliseconds(30000 + i);
      c.slots.push_back(asked(single_addresses[static_cast<std::size_t>(i)], asked_for));
    }
    owners_two_downloads(c.slots);
    c.victim = 125;
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    EXPECT_EQ(detail::choose_victim(c.slots, 16), std::optional<std::size_t>(c.victim)) << c.name;
  }
}

// What the kernel tells of an answer: bytes written that the client has not
// read stay on their way (the connection is not idle) and are not counted as
// taken until the client reads them.
TEST(WebSlotRanking, TheSocketTellsWhatTheClientTook) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  const int small = 4096;
  client.open(asio::ip::tcp::v4());
  ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  server.non_blocking(true);
  // As much as the socket takes, the client reading nothing.
  const std::string chunk(16384, 'x');
  std::size_t written = 0;
  boost::system::error_code ec;
  while (!ec) written += server.write_some(asio::buffer(chunk), ec);
  auto before = detail::read_socket_progress(server.native_handle());
  ASSERT_TRUE(before.has_value());
  EXPECT_TRUE(before->in_flight);
  EXPECT_LT(before->acked, static_cast<std::int64_t>(written));
  std::string received(written, '\0');
  asio::read(client, asio::buffer(received));
  std::optional<detail::SocketProgress> after;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    after = detail::read_socket_progress(server.native_handle());
  } while (after && after->in_flight && std::chrono::steady_clock::now() < end);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->in_flight);
  EXPECT_EQ(after->acked, static_cast<std::int64_t>(written));
  EXPECT_FALSE(detail::read_socket_progress(-1).has_value());
}

// A first request the server has not looked at yet, in the kernel or read
// into the server's buffer while it has other work to do, is the server's
// delay: the connection keeps its grace however old it is, and a limit on
// its first request waits; once the server has looked at every byte and no
// request came, it is judged from its accept.
TEST(WebSlotRanking, ARequestTheServerHasNotLookedAtIsNotTheClientsDelay) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  detail::ConnectionSlot slot(io.get_executor(), "127.0.0.1");
  slot.attach_socket(server.native_handle());
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(client, asio::buffer(request));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!slot.first_request_waits_for_server() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Seen as the slot policy would see it seconds later, each look far enough
  // apart for the socket to be asked again.
  auto later = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  auto judged_for = [&] {
    later += std::chrono::seconds(1);
    return slot.standing(later, 1).judged_for;
  };
  EXPECT_EQ(judged_for(), std::chrono::steady_clock::duration::zero()) << "in the kernel";
  std::string read(request.size(), '\0');
  asio::read(server, asio::buffer(read));
  EXPECT_EQ(judged_for(), std::chrono::steady_clock::duration::zero()) << "read, not looked at";
  EXPECT_TRUE(slot.first_request_waits_for_server());
  slot.looked_at(static_cast<std::int64_t>(request.size()));
  EXPECT_GT(judged_for(), detail::kNewcomerGrace) << "looked at, no request";
  EXPECT_FALSE(slot.first_request_waits_for_server());
  slot.detach_socket();
}

// Connections' histories, sampled as the server would at each accept: what
// each gave its client second by second (answer bytes the client took,
// request bytes taken; refusals count nothing), then who makes room at the
// end. The owner's download beside a flood of calls the server keeps
// refusing, a burst that turned into a crawl, a download whose client's
// buffers took seconds of it at once, an answer handed to the socket at once
// but taken slowly, an upload.
TEST(WebSlotRanking, HistoriesDecideWhoMakesRoom) {
  using Clock = std::chrono::steady_clock;
  // From its accept (`from` seconds into the run): answer bytes handed a
  // second (refused ones not counted), what the client takes of them a
  // second (the socket's acknowledgements; -1: the socket cannot tell),
  // request bytes taken a second, and a first burst handed and taken at once.
  struct History {
    double from = 0;
    double handed = 0;
    double taken_by_client = -1;
    double request = 0;
    double burst = 0;
  };
  // The run's length: the last sample decides.
  constexpr double kEnd = 90;
  struct Case {
    const char* name;
    std::vector<History> connections;
    std::size_t victim;
  };
  const History owner{.from = 0, .handed = 20000, .taken_by_client = 20000};
  // 64 calls in flight, refused but for a few real answers of 60 bytes.
  const History flood{.from = 0, .handed = 180, .taken_by_client = 40000, .request = 30};
  const std::vector<Case> cases = {
      {"the owner's download beside refused calls", {owner, flood, owner, flood}, 1},
      {"refusals give nothing, however fast they go", {{.handed = 0, .taken_by_client = 90000}, {.handed = 600}}, 0},
      {"a burst a minute ago does not cover the crawl that followed",
       {{.handed = 100, .burst = 500000}, {.handed = 2000}}, 0},
      // A reader of 300 kB/s whose kernel took 9 MB at once, acknowledging
      // nothing since while it reads them, where the socket cannot tell
      // whether bytes wait for it.
      {"a download whose client reads what its buffers took",
       {{.from = kEnd - 20, .handed = 1, .taken_by_client = 0, .burst = 9000000}, {.handed = 600}}, 1},
      {"an answer handed at once counts as the client takes it",
       {{.handed = 3000, .taken_by_client = 3000}, {.handed = 1000000, .taken_by_client = 1500}}, 1},
      {"an upload read as it comes is given", {{.request = 10000}, {.handed = 2000}}, 1},
      {"a newcomer in its grace stays", {{.from = kEnd - 0.5}, {.handed = 600}}, 1},
      // Past the newest half, the transfer has no grace, yet is not judged.
      {"a transfer in its first seconds beside crawls that came after it",
       {{.from = kEnd - 1.5, .handed = 20000}, {.from = kEnd - 1.0, .handed = 600}, {.from = kEnd - 0.8, .handed = 600},
        {.from = kEnd - 0.6, .handed = 600}, {.from = kEnd - 0.4, .handed = 600}},
       2},
  };
  const Clock::time_point start = Clock::now();
  auto at = [start](double seconds) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  for (const auto& c : cases) {
    std::vector<detail::GivenRate> rates;
    for (const auto& h : c.connections) rates.emplace_back(at(h.from));
    std::vector<detail::SlotStanding> standings(c.connections.size());
    // Sampled every half second, the last sample deciding.
    for (double t = 0.5; t <= kEnd; t += 0.5) {
      const Clock::time_point now = at(t);
      for (std::size_t i = 0; i < c.connections.size(); ++i) {
        const History& h = c.connections[i];
        if (t < h.from) continue;
        const double life = t - h.from;
        std::optional<std::int64_t> acked;
        if (h.taken_by_client >= 0) acked = static_cast<std::int64_t>(h.burst + h.taken_by_client * life);
        const auto total = detail::given_total(static_cast<std::int64_t>(h.burst + h.handed * life),
                                               static_cast<std::int64_t>(h.request * life), acked);
        auto& s = standings[i];
        s.given = rates[i].at(now, total);
        s.age = s.judged_for = now - at(h.from);
        s.busy = s.served = h.handed > 0 || h.request > 0 || h.taken_by_client > 0;
      }
    }
    EXPECT_EQ(detail::choose_victim(standings, 64), std::optional<std::size_t>(c.victim)) << c.name;
  }
}

// What a connection gave, as its socket tells the client's reading, sampled
// every half second: a burst and then silence while bytes wait gives
// nothing once the client has stood still for seconds, and its burst counts
// no more when it reads a little again. A client reading from its own
// buffers after a burst, acknowledging a lump every few seconds (or every
// 25 s, as curl's rate limit does), keeps giving at every sample once it
// has shown that it reads again, and gives nothing once it stands for good;
// a client that took everything and has nothing waiting has not stopped
// reading (its burst counts for the lasting window).
TEST(WebSlotRanking, AClientThatStoppedReadingGivesNothingNow) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto at = [start](double seconds) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  constexpr std::int64_t kBurst = 9000000;
  constexpr double kStill = std::chrono::duration<double>(detail::kStoppedReading).count();
  // A burst in the first second, then a lump of `lump` bytes every `every`
  // seconds until `until`, bytes waiting throughout.
  auto lumps = [](double every, std::int64_t lump, double until) {
    return [=](double t) {
      const auto read = static_cast<std::int64_t>(t < 1 ? 0 : (std::min(t, until) - 1) / every);
      return detail::ClientReading{.acked = t < 1 ? 0 : kBurst + read * lump, .waiting = true};
    };
  };
  struct Case {
    const char* name;
    // All the client has acknowledged `t` seconds after its accept, and
    // whether bytes wait for it then.
    std::function<detail::ClientReading(double)> reading;
    // From `from` on: whether it gives something at the samples up to
    // `until`, and after.
    double from;
    double until;
    bool gives_before;
    bool gives_after;
  };
  const std::vector<Case> cases = {
      {"a burst, then silence while bytes wait", lumps(1000, 0, 0), 1.5, 1 + kStill - 0.5, true, false},
      {"a reader from its own buffers, a lump every 4.5 s", lumps(4.5, 1300000, 1000), 6, 90, true, true},
      {"curl's rate limit, a lump every 25 s", lumps(25, 7500000, 1000), 26.5, 90, true, true},
      // Its last lump at 28 s, then twice the 4 s it was seen standing.
      {"a reader from its own buffers that stops for good", lumps(4.5, 1300000, 30), 6, 35.5, true, false},
      {"everything taken, nothing waiting",
       [](double t) { return detail::ClientReading{.acked = t < 1 ? 0 : kBurst, .waiting = t < 1}; }, 1.5, 59.5,
       true, false},
  };
  for (const auto& c : cases) {
    detail::GivenRate rate(start);
    for (double t = 0.5; t <= 90; t += 0.5) {
      const auto reading = c.reading(t);
      const double given = rate.at(at(t), detail::given_total(std::int64_t{1} << 40, 0, reading.acked), reading);
      if (t < c.from) continue;
      EXPECT_EQ(given > 0, t <= c.until ? c.gives_before : c.gives_after) << c.name << " at " << t << " s";
    }
  }
  // Stood still for 20 s after its burst, it reads 64 KiB: what it gave is
  // that over the last seconds, not its burst.
  detail::GivenRate rate(start);
  for (double t = 0.5; t <= 21; t += 0.5) rate.at(at(t), t < 1 ? 0 : kBurst, {{.acked = t < 1 ? 0 : kBurst, .waiting = true}});
  const double again = rate.at(at(21.5), kBurst + 65536, {{.acked = kBurst + 65536, .waiting = true}});
  EXPECT_GT(again, 0);
  EXPECT_LT(again, 65536.0) << "its burst counts no more";
}

// Streams' places: an address stops at its share; at the total, an address
// holding fewer than the largest holder still gets one, and the largest
// gives up the stream that gave least (one that gave nothing first), while
// equal holders take nothing from each other; places come back as streams
// end.
TEST(WebStreamShares, TheLargestHolderGivesUpTheStreamThatGaveLeast) {
  auto now = std::chrono::steady_clock::now();
  detail::StreamShares shares(4, 3, [&now] { return now; });
  std::vector<std::string> given_up;
  auto take = [&](const std::string& peer, const std::string& name) {
    return shares.take(peer, nullptr, [&given_up, name] { given_up.push_back(name); });
  };
  auto a1 = take("a", "a1");
  auto a2 = take("a", "a2");
  auto a3 = take("a", "a3");
  ASSERT_TRUE(a1 && a2 && a3);
  EXPECT_FALSE(take("a", "a4")) << "past its share";
  auto b1 = take("b", "b1");
  ASSERT_TRUE(b1);
  EXPECT_EQ(shares.in_use(), 4u);
  for (int step = 0; step < 20; ++step) {
    now += std::chrono::milliseconds(500);
    a1->gave(10000);
    a3->gave(300);
    b1->gave(300);
  }
  EXPECT_TRUE(given_up.empty());
  // b holds 1 and a 3: a gives up the one that gave nothing, not its oldest.
  auto b2 = take("b", "b2");
  ASSERT_TRUE(b2);
  EXPECT_EQ(given_up, std::vector<std::string>{"a2"});
  EXPECT_EQ(shares.in_use(), 4u);
  // 2 and 2: neither takes from the other.
  EXPECT_FALSE(take("b", "b3"));
  EXPECT_FALSE(take("a", "a5"));
  // The stream given up ends later: its place is not given back twice.
  a2.reset();
  EXPECT_EQ(shares.in_use(), 4u);
  // A newcomer holds fewer than either: the one that gave least of them
  // goes, b's newest (nothing yet) before the crawls, the download last.
  now += std::chrono::seconds(3);
  auto c1 = take("c", "c1");
  ASSERT_TRUE(c1);
  ASSERT_EQ(given_up.size(), 2u);
  EXPECT_EQ(given_up[1], "b2");
  a1.reset();
  a3.reset();
  b1.reset();
  b2.reset();
  c1.reset();
  EXPECT_EQ(shares.in_use(), 0u);
  EXPECT_TRUE(take("a", "again"));
}

// The total reached by 126 addresses of 8 streams crawling at 600 B/s and
// the owner's 16, among them a firmware download at 200 kB/s, one stream
// given nothing so far and one opened a moment ago: which stream a
// newcomer's takes. A login's stream never goes for a client without one.
TEST(WebStreamShares, TheStreamGivenUpAtTheTotalIsTheOneThatGaveLeast) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool owner_vouched;
    bool taker_vouched;
    std::string given_up;
  };
  const std::vector<Case> cases = {
      {"the owner without a login: its stream that gave nothing", false, false, "owner waiting"},
      {"the owner's login: the crawl that gave least", true, false, "slowest crawl"},
      {"between logins: the owner's stream that gave nothing", true, true, "owner waiting"},
  };
  for (const auto& c : cases) {
    auto now = std::chrono::steady_clock::now();
    detail::StreamShares shares(1024, 256, [&now] { return now; });
    auto owner_login = std::make_shared<std::atomic<bool>>(c.owner_vouched);
    std::vector<std::string> given_up;
    struct Held {
      std::string name;
      std::int64_t per_half_second;
      detail::StreamShares::Place place;
    };
    std::vector<Held> held;
    auto take = [&](const std::string& peer, std::shared_ptr<const std::atomic<bool>> login, const std::string& name,
                    std::int64_t rate) {
      auto place = shares.take(peer, std::move(login), [&given_up, name] { given_up.push_back(name); });
      ASSERT_TRUE(place) << name;
      held.push_back({name, rate / 2, std::move(*place)});
    };
    take("owner", owner_login, "firmware download", 200000);
    for (int i = 0; i < 14; ++i) take("owner", owner_login, "owner page", 2000);
    take("owner", owner_login, "owner waiting", 0);
    for (int a = 0; a < 126; ++a) {
      for (int i = 0; i < 8; ++i) {
        const bool slowest = a == 77 && i == 3;
        take("10.0.0." + std::to_string(a), nullptr, slowest ? "slowest crawl" : "crawl", slowest ? 100 : 600);
      }
    }
    ASSERT_EQ(shares.in_use(), 1024u);
    for (int step = 0; step < 60; ++step) {
      now += 500ms;
      for (auto& h : held) {
        if (h.per_half_second > 0) h.place.gave(h.per_half_second);
      }
    }
    auto taker_login = std::make_shared<std::atomic<bool>>(c.taker_vouched);
    auto taken = shares.take("10.0.1.1", taker_login, [] {});
    ASSERT_TRUE(taken) << c.name;
    EXPECT_EQ(given_up, std::vector<std::string>{c.given_up}) << c.name;
  }
}

// Places to wait for room are shared out by the addresses that wait: one
// address alone may wait in every place (browsers behind it), and one more
// address then gets places from it until each holds half.
TEST(WebWaitingPlaces, OneAddressAloneMayWaitInEveryPlace) {
  detail::WaitingPlaces places(64);
  std::vector<detail::WaitingPlaces::Id> alone;
  for (int i = 0; i < 64; ++i) {
    auto place = places.take("a");
    ASSERT_TRUE(place) << i;
    alone.push_back(*place);
  }
  EXPECT_FALSE(places.take("a")) << "every place held";
  EXPECT_EQ(places.waiting("a"), 64u);
  EXPECT_EQ(places.ahead("a", alone[10]), 10u) << "the waiters' turns: the order they came in";
  for (int i = 0; i < 31; ++i) ASSERT_TRUE(places.take("b")) << i;
  EXPECT_FALSE(places.holds("a", alone[30]));
  EXPECT_TRUE(places.holds("a", alone[31]));
  EXPECT_EQ(places.ahead("a", alone[31]), 0u) << "the oldest of those left";
  EXPECT_EQ(places.waiting("b"), 31u);
  EXPECT_TRUE(places.take("b")) << "b holds 31 and a 33";
  EXPECT_FALSE(places.take("b")) << "32 each: b is at its share";
  EXPECT_FALSE(places.take("a"));
  EXPECT_EQ(places.in_use(), 64u);
}

// Places to wait for room, when four addresses hold them all: a fifth
// address still gets one, each time from the largest holder's oldest
// waiter, and the share per address shrinks as more addresses wait, so the
// holders wait in no more places than it meanwhile.
TEST(WebWaitingPlaces, AnAddressWithNoWaiterGetsAPlaceFromTheLargestHolder) {
  detail::WaitingPlaces places(64);
  std::map<std::string, std::vector<detail::WaitingPlaces::Id>> held;
  for (const std::string peer : {"a", "b", "c", "d"}) {
    for (int i = 0; i < 16; ++i) {
      auto place = places.take(peer);
      ASSERT_TRUE(place) << peer << i;
      held[peer].push_back(*place);
    }
  }
  EXPECT_FALSE(places.take("a")) << "past its share";
  auto first = places.take("e");
  ASSERT_TRUE(first);
  EXPECT_FALSE(places.holds("a", held["a"][0])) << "the oldest waiter of the largest holders";
  EXPECT_TRUE(places.holds("a", held["a"][1]));
  EXPECT_EQ(places.in_use(), 64u);
  auto second = places.take("e");
  ASSERT_TRUE(second);
  EXPECT_FALSE(places.holds("b", held["b"][0])) << "a holds fewer now: the next largest gives one up";
  // Five addresses: a share of 12, which a and b are past.
  EXPECT_FALSE(places.take("a"));
  // The waiter given up goes later: its place is not given back twice.
  places.leave("a", held["a"][0]);
  EXPECT_EQ(places.in_use(), 64u);
  places.leave("e", *first);
  places.leave("e", *second);
  EXPECT_EQ(places.in_use(), 62u);
  EXPECT_TRUE(places.take("a")) << "four addresses again, with room";
}

}  // namespace
}  // namespace dalk::web::testing

namespace dalk::web::testing {
namespace {

// Two connections on connection threads are served at the same time: each
// handler holds its thread until the other one has arrived too, which only
// happens when the connections do not take turns on one thread.
TEST(WebTransport, ConnectionsOnConnectionThreadsRunInParallel) {
  struct Meeting {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;
  };
  auto meeting = std::make_shared<Meeting>();
  Handler meet = [meeting](Request&, Response& response) -> asio::awaitable<void> {
    bool together = false;
    {
      std::unique_lock lock(meeting->mutex);
      ++meeting->count;
      meeting->arrived.notify_all();
      // Blocks this connection's thread on purpose.
      together = meeting->arrived.wait_for(lock, std::chrono::seconds(10), [&] { return meeting->count >= 2; });
    }
    std::string body = together ? "together" : "alone";
    co_await response.send(200, std::move(body));
  };
  ConnectionThreads threads(2);
  ServerOptions options;
  options.connection_executors = threads.executors();
  InProcessServer server(meet, options);
  auto first = std::async(std::launch::async, [&] { return curl("", server.url("/a")); });
  auto second = std::async(std::launch::async, [&] { return curl("--http2-prior-knowledge", server.url("/b")); });
  EXPECT_EQ(first.get(), "together");
  EXPECT_EQ(second.get(), "together");
}

}  // namespace
}  // namespace dalk::web::testing
