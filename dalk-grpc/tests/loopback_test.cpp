// The API side on a real listener, called by real clients: python3-grpcio
// over h2c, curl for gRPC-Web over HTTP/1.1, a reflection client.
#include "dalk/testing/paths.hpp"
#include "dalk/grpc/layers.hpp"
#include "dalk/grpc/metadata_router.hpp"
#include "dalk/web/server.hpp"

#include "web/upgrade.pb.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace dalk::grpc {
namespace {

namespace api = orvane::dalk::web;
namespace asio = boost::asio;

// Answers with a fixed version that the clients' output is searched for. It backs two mounted
// services, which differ in how their routers are built.
struct StubMetadata {
  asio::awaitable<UnaryResult<api::Metadata>> get_metadata(CallRequest<api::GetMetadataRequest>) {
    Reply<api::Metadata> reply;
    reply.message.set_version("1.2.3");
    co_return reply;
  }
};

// Atomic because a stream may be destroyed on a server thread while the test thread polls the
// count.
std::atomic<int> g_stream_ends{0};

// Ticks every 50 ms until dropped; dropping it is the stream's end guard.
class TickStream : public ReplyStream<api::DownloadFirmwareResponse> {
 public:
  ~TickStream() override { g_stream_ends.fetch_add(1); }
  asio::awaitable<std::optional<Item>> next() override {
    // The timer runs on the executor of the coroutine that awaits next(), so waiting blocks no
    // server thread.
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
    api::DownloadFirmwareResponse item;
    item.mutable_download_progress()->set_downloaded_mb(static_cast<float>(++ticks_));
    // An item comes back on each normal return and never an empty optional, so the stream has no
    // end of its own: it lasts until its owner destroys it.
    co_return Item(std::move(item));
  }

 private:
  int ticks_ = 0;
};

struct StubUpgrade {
  asio::awaitable<StreamResult<api::DownloadFirmwareResponse>> download_firmware(
      CallRequest<api::DownloadFirmwareRequest>) {
    StreamReply<api::DownloadFirmwareResponse> reply;
    // Each call gets its own stream, so ticks start at 1 for each client. The reply owns it, and
    // letting go of it is what triggers the count in the destructor.
    reply.stream = std::make_unique<TickStream>();
    co_return reply;
  }
};

// Mounts each handler under its service name. Reflection gets only the gRPC-Web layer, while the
// others pass through service_stack. Where a path is spelled out in full, its service part repeats
// the mount name.
web::Handler api_side() {
  ApiRouter router;
  router.mount(std::string(kReflectionServiceName), grpc_web_layer(reflection_service()));
  router.mount(std::string(kMetadataServiceName),
               service_stack(metadata_service_router(std::make_shared<StubMetadata>())));
  // The same method with the usual message limit of a service.
  using Plain = ServiceRouter<StubMetadata>;
  router.mount("test.Plain", service_stack(Plain(std::make_shared<StubMetadata>(),
                                                 {Plain::unary<&StubMetadata::get_metadata>("/test.Plain/GetMetadata")})
                                               .handler()));
  using Upgrade = ServiceRouter<StubUpgrade>;
  router.mount("orvane.dalk.web.UpgradeService",
               service_stack(Upgrade(std::make_shared<StubUpgrade>(),
                                     {Upgrade::server_streaming<&StubUpgrade::download_firmware>(
                                         "/orvane.dalk.web.UpgradeService/DownloadFirmware")})
                                 .handler()));
  return router.handler();
}

// Runs the server on two threads of its own for the lifetime of the object. Construction binds,
// spawns and then starts the threads; destruction asks for a stop, waits, and joins.
class LoopbackServer {
 public:
  // The stop timer is set to the far end of the clock, so in practice its wait ends only when the
  // destructor cancels it.
  LoopbackServer() : acceptor_(io_), stop_(io_, asio::steady_timer::time_point::max()) {
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The real number
    // can be read only after bind.
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    web::ServerOptions options;
    options.drain_timeout = std::chrono::seconds(1);
    // The coroutine does not run yet, since no thread is inside io_.run(). Its completion handler
    // fulfils done_, which the destructor waits on.
    asio::co_spawn(io_,
                   web::serve(acceptor_, api_side(),
                              [this]() -> asio::awaitable<void> {
                                // as_tuple hands the cancellation back as a value. Without it the
                                // wait would throw, and the shutdown signal would arrive as an
                                // exception.
                                co_await stop_.async_wait(asio::as_tuple(asio::use_awaitable));
                              },
                              options),
                   [this](std::exception_ptr) { done_.set_value(); });
    // Started last, when the spawned work already keeps run() from returning at once for lack of
    // something to do.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // The cancel is posted so that it runs on a server thread. The five-second wait leaves room for
  // the one-second drain and bounds a server that does not finish. io_.stop() then makes run()
  // return, and the joins must come before the members are destroyed, as the threads use io_.
  ~LoopbackServer() {
    asio::post(io_, [this] { stop_.cancel(); });
    done_.get_future().wait_for(std::chrono::seconds(5));
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  unsigned short port() const { return port_; }

 private:
  // Declared first so that it is built before the acceptor and timer that refer to it, and
  // destroyed after them.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer stop_;
  unsigned short port_ = 0;
  std::promise<void> done_;
  std::vector<std::thread> threads_;
};

struct Output {
  // -1 when the command could not be started or did not exit normally, for example when killed by
  // a signal.
  int exit_code;
  std::string text;
};

// Runs a command with a time bound; stdout and stderr together.
Output run_command(const std::string& command) {
  std::string text;
  // popen passes the line to a shell, which handles quoting and the redirection. If the 60 seconds
  // run out, timeout exits with 124, so a hung client shows as a failed exit code.
  FILE* pipe = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  int status = ::pclose(pipe);
  // pclose returns a wait status, not an exit code; the macros unpack it.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

class GrpcLoopback : public ::testing::Test {
 protected:
  // One server serves the whole suite, so state such as the stream counter carries over from test
  // to test.
  static void SetUpTestSuite() { server_ = std::make_unique<LoopbackServer>(); }
  static void TearDownTestSuite() { server_.reset(); }

  // The arguments are pasted into a shell command, so a string such as "stream 3" reaches the
  // script as two arguments.
  Output client(const std::string& args) {
    return run_command(fmt::format("/usr/bin/python3 {}/dalk-grpc/tests/grpc_client.py {} {} {}", dalk::testing::source_dir(),
                                   server_->port(), DALK_GRPC_TEST_SCHEMA, args));
  }
  std::string url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", server_->port(), path);
  }

  static std::unique_ptr<LoopbackServer> server_;
};
std::unique_ptr<LoopbackServer> GrpcLoopback::server_;

TEST_F(GrpcLoopback, GrpcClientGetsMetadataOverH2c) {
  auto out = client("metadata");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  EXPECT_NE(out.text.find("version=1.2.3"), std::string::npos) << out.text;
}

TEST_F(GrpcLoopback, UnknownMethodIsUnimplemented) {
  // The method name is one letter short on a service that is mounted, whereas the next call names
  // a service that is not. Both must give 12, UNIMPLEMENTED.
  auto out = client("raw /orvane.dalk.web.MetadataService/GetMetadat 0");
  EXPECT_NE(out.text.find("code=12"), std::string::npos) << out.text;
  out = client("raw /orvane.dalk.web.NoSuchService/Call 0");
  EXPECT_NE(out.text.find("code=12"), std::string::npos) << out.text;
}

// Four mebibytes for a service's methods; an open method whose request
// carries nothing takes four kibibytes.
TEST_F(GrpcLoopback, MessageSizeLimitIsFourMebibytes) {
  // 4194304 is 4 x 1024 x 1024: a message of exactly the limit still passes, and one byte more is
  // refused further down.
  auto at_limit = client("raw /test.Plain/GetMetadata 4194304");
  EXPECT_NE(at_limit.text.find("code=0"), std::string::npos) << at_limit.text;
  // One byte over 4096. The same stub answers here, so the smaller limit comes from the router and
  // not from the method. Code 11 is OUT_OF_RANGE.
  auto tiny = client("raw /orvane.dalk.web.MetadataService/GetMetadata 4097");
  EXPECT_NE(tiny.text.find("code=11"), std::string::npos) << tiny.text;
  auto over = client("raw /test.Plain/GetMetadata 4194305");
  EXPECT_NE(over.text.find("code=11"), std::string::npos) << over.text;
  EXPECT_NE(over.text.find("message=Error, decoded message length too large: found 4194305 bytes, the limit is: "
                           "4194304 bytes"),
            std::string::npos)
      << over.text;
}

TEST_F(GrpcLoopback, CancelledStreamRunsItsEndGuardOnce) {
  // The counter is global, so earlier streams must not count towards this test.
  g_stream_ends = 0;
  auto out = client("stream 3");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  EXPECT_NE(out.text.find("tick=1\ntick=2\ntick=3\nreceived=3"), std::string::npos) << out.text;
  // The server may notice the client's departure some time after the client has exited, so this
  // polls for up to 100 x 50 ms, five seconds.
  for (int i = 0; i < 100 && g_stream_ends.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Gives a second, wrong count time to appear; checking right after the first would miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(g_stream_ends.load(), 1);
}

TEST_F(GrpcLoopback, GrpcWebOverHttp1WithCurl) {
  // The process id keeps concurrent runs out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("dalk-grpc-web-{}", ::getpid());
  // The request written below is five zero bytes: flag 0 and a four-byte length of 0, which frames
  // an empty message.
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "request", std::ios::binary) << std::string(5, '\0'); }
  auto out = run_command(fmt::format(
      "curl -sS --http1.1 -X POST -H 'content-type: application/grpc-web+proto' --data-binary @{} -o {} "
      "-w '%{{http_code}} %{{content_type}}' {}",
      (dir / "request").string(), (dir / "reply").string(), url("/orvane.dalk.web.MetadataService/GetMetadata")));
  // -sS silences progress and -o diverts the body, so the output is exactly the -w text. An error
  // message from curl would break the equality too.
  EXPECT_EQ(out.text, "200 application/grpc-web+proto");
  std::ifstream in(dir / "reply", std::ios::binary);
  std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  api::Metadata metadata;
  metadata.set_version("1.2.3");
  const std::string message = metadata.SerializeAsString();
  std::string expected;
  expected += '\0';
  // The length is four bytes, big-endian, and only the lowest is filled in, which works for
  // messages below 256 bytes. The explicit count of 3 is needed because a plain literal would end
  // at its first zero.
  expected += std::string("\0\0\0", 3) + static_cast<char>(message.size());
  expected += message;
  const std::string trailer = "grpc-status:0\r\n";
  // Flag 0x80 marks the trailer frame: gRPC-Web carries the status inside the body, after the
  // messages. Its length here is 15, counting the CR and LF.
  expected += static_cast<char>(0x80);
  expected += std::string("\0\0\0", 3) + static_cast<char>(trailer.size());
  expected += trailer;
  EXPECT_EQ(reply, expected);

  // With no data option curl sends a GET, which must be turned away with 405.
  auto get = run_command(fmt::format("curl -sS --http1.1 -o /dev/null -w '%{{http_code}}' -H "
                                     "'content-type: application/grpc-web' {}",
                                     url("/orvane.dalk.web.MetadataService/GetMetadata")));
  EXPECT_EQ(get.text, "405");
  std::filesystem::remove_all(dir);
}

// The status of a body depends on the body, not on how it is framed: one
// over the 8 MiB body limit (in the text form, its base64 counts) is
// RESOURCE_EXHAUSTED with a length or chunked over HTTP/1.1, where the
// answer ends the connection, and with or without a length over HTTP/2;
// a message over its 4 MiB limit in a body that fits is OUT_OF_RANGE. A
// frame that announces a body over the limit is refused as one, whatever
// else the body turns out to hold.
TEST_F(GrpcLoopback, BodiesOverTheLimitGetOneStatusWhateverTheirFraming) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("dalk-grpc-oversize-{}", ::getpid());
  std::filesystem::create_directories(dir);
  // The announced length and the number of bytes sent are separate, so a frame can promise more
  // than it holds. In text form the base64 covers header and payload together.
  const auto write_frame = [&](const std::string& name, std::uint32_t length, std::uint32_t sent, bool text) {
    std::string frame;
    append_frame_header(frame, length);
    frame.append(sent, '\0');
    std::ofstream(dir / name, std::ios::binary) << (text ? base64_encode(frame, true) : frame);
    return (dir / name).string();
  };
  const std::uint32_t body_limit = web::kDefaultMaxBodySize;
  const std::uint32_t over_body = body_limit + 1024;
  // Chosen so that only the encoding crosses the limit. With 8388608 this is 6292480 bytes,
  // 6292485 with the header; that is below the limit, but the base64 takes 8389980.
  const std::uint32_t text_over_body = body_limit / 4 * 3 + 1024;
  // One byte over the message limit, in a body that is still well under the body limit.
  const std::uint32_t over_message = kDefaultMaxDecodingSize + 1;
  struct Body {
    std::string file;
    std::string content_type;
    std::string with_length;  // the grpc-status with a length, and without
    std::string without_length;
  };
  const std::string binary = "application/grpc-web+proto";
  // 8 is RESOURCE_EXHAUSTED and 11 OUT_OF_RANGE. The last entry sends only 105 bytes but announces
  // more than the body limit, so its header alone must decide the status.
  const std::vector<Body> bodies = {
      {write_frame("over-body", over_body, over_body, false), binary, "8", "8"},
      {write_frame("text-over-body", text_over_body, text_over_body, true), "application/grpc-web-text", "8", "8"},
      {write_frame("over-message", over_message, over_message, false), binary, "11", "11"},
      {write_frame("announces-more", over_body, 100, false), binary, "8", "8"}};
  const std::string target = url("/test.Plain/GetMetadata");
  for (const Body& body : bodies) {
    for (const bool length : {true, false}) {
      SCOPED_TRACE(body.file + (length ? " with a length" : " chunked"));
      const std::string& status = length ? body.with_length : body.without_length;
      // -D - prints the response headers to the output while the body is thrown away. The chunked
      // header makes curl leave out Content-Length.
      auto out = run_command(fmt::format("curl -sS -D - -o /dev/null {}-H 'content-type: {}' --data-binary @{} {}",
                                         length ? "" : "-H 'Transfer-Encoding: chunked' ", body.content_type,
                                         body.file, target));
      EXPECT_EQ(out.exit_code, 0) << out.text;
      // The line ending is part of the search, so the status has to match as a whole and not as a
      // prefix. The nghttp output below ends its lines with a bare newline.
      EXPECT_NE(out.text.find("grpc-status: " + status + "\r\n"), std::string::npos) << out.text;
      // Compares two conditions: the connection must be closed for a body over the limit and must
      // not be announced as closing when only the message was too large.
      EXPECT_EQ(out.text.find("connection: close") != std::string::npos, status == "8") << out.text;
      SCOPED_TRACE("HTTP/2");
      out = run_command(fmt::format("nghttp -v {}-H 'content-type: {}' -d {} {}", length ? "" : "--no-content-length ",
                                    body.content_type, body.file, target));
      // The verbose log of an upload this size is long, so failures show only its start.
      EXPECT_EQ(out.exit_code, 0) << out.text.substr(0, 2000);
      EXPECT_NE(out.text.find("grpc-status: " + status + "\n"), std::string::npos) << out.text.substr(0, 2000);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST_F(GrpcLoopback, ReflectionListsServicesAndServesFilesWithComments) {
  auto out = client("reflect web/authentication.proto orvane.dalk.web.MetadataService");
  EXPECT_EQ(out.exit_code, 0) << out.text;
  int services = 0;
  // Stepping one past each hit keeps find() from returning the same position forever.
  for (std::size_t at = 0; (at = out.text.find("service=", at)) != std::string::npos; ++at) ++services;
  // More than api_side() mounts, and AlarmService below is not mounted there at all: the list
  // comes from the reflection service's own data and not from the router.
  EXPECT_EQ(services, 11) << out.text;
  for (const char* name :
       {"service=orvane.dalk.web.AccountManagementService", "service=orvane.dalk.web.AlarmService",
        "service=orvane.dalk.web.UpgradeService", "service=grpc.reflection.v1alpha.ServerReflection"}) {
    EXPECT_NE(out.text.find(name), std::string::npos) << name;
  }
  EXPECT_NE(out.text.find("files=web/authentication.proto,"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("google/protobuf/wrappers.proto"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("comment= Request message to login|"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("comment= Authentication token validity/timeout in seconds.| Token validity refreshed "
                          "to this value with each request.|"),
            std::string::npos)
      << out.text;
  EXPECT_NE(out.text.find("symbol_file=web/metadata.proto"), std::string::npos) << out.text;
  // 5 is NOT_FOUND, the answer for a lookup of something the server does not know.
  EXPECT_NE(out.text.find("missing=5"), std::string::npos) << out.text;
}

}  // namespace
}  // namespace dalk::grpc
