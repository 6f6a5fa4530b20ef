// Method calls on raw request bodies: framing, limits, status answers,
// streaming, gRPC-Web translation and the request log.
#include "dalk/grpc/layers.hpp"
#include "dalk/grpc/metadata_router.hpp"
#include "dalk/grpc/router.hpp"
#include "memory_transport.hpp"

#include "google/rpc/error_details.pb.h"
#include "google/rpc/status.pb.h"
#include "web/upgrade.pb.h"

#include "dalk/shared/log_setup.hpp"
#include "dalk/shared/text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

namespace dalk::grpc {
namespace {

namespace api = orvane::dalk::web;
using testing::bytes;
using testing::ChunkedBody;
using testing::frame;
using testing::make_request;
using testing::run;

// Also used by the log test below, which expects this path in the output.
constexpr std::string_view kGetMetadata = "/orvane.dalk.web.MetadataService/GetMetadata";

// Records what reached it; answers with a version, or with `fail` when set.
struct StubMetadata {
  // Tests compare this with the expected number of calls to prove that a refused request never got
  // as far as the handler.
  int calls = 0;
  web::Headers seen_metadata;
  std::optional<Status> fail;

  // Counts the call and keeps its metadata before looking at `fail`, so failed calls are recorded
  // too.
  boost::asio::awaitable<UnaryResult<api::Metadata>> get_metadata(CallRequest<api::GetMetadataRequest> request) {
    ++calls;
    seen_metadata = request.metadata;
    if (fail) co_return tl::unexpected(*fail);
    Reply<api::Metadata> reply;
    reply.message.set_version("1.2.3");
    reply.metadata.add("x-served-by", "stub");
    reply.metadata.add("grpc-status", "5");  // reserved: never sent from metadata
    co_return reply;
  }
};

struct GrpcMetadataCall : ::testing::Test {
  using Plain = ServiceRouter<StubMetadata>;
  std::shared_ptr<StubMetadata> stub = std::make_shared<StubMetadata>();
  // The router as the service sets it up, with the 4 KiB message limit that the over-limit test
  // checks.
  web::Handler router = metadata_service_router(stub);
  // The same method with the usual message limit of a service.
  web::Handler usual_limit_router = Plain(stub, {Plain::unary<&StubMetadata::get_metadata>(kGetMetadata)}).handler();
};

TEST_F(GrpcMetadataCall, UnaryReplyIsOneFrameThenStatusZero) {
  auto request = make_request(std::string(kGetMetadata));
  request.headers.add("x-client", "yes");
  // An empty message is still a frame: a zero flag byte and a four-byte zero length.
  auto out = run(router, request, {frame("")});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.field("content-type"), "application/grpc");
  EXPECT_EQ(out.field("x-served-by"), "stub");
  // On success the status comes after the body, so the head must not carry it.
  EXPECT_EQ(out.head.find("grpc-status"), nullptr);
  api::Metadata reply;
  reply.set_version("1.2.3");
  EXPECT_EQ(out.body(), frame(reply.SerializeAsString()));
  // Exactly one trailer shows that the `grpc-status` of 5 in the stub's metadata was dropped, not
  // sent beside the real 0.
  ASSERT_EQ(out.trailers.fields().size(), 1u);
  EXPECT_EQ(out.field("grpc-status"), "0");
  ASSERT_NE(stub->seen_metadata.find("x-client"), nullptr);
}

TEST_F(GrpcMetadataCall, FailuresBecomeTrailersOnlyStatuses) {
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string encoding;
    std::string code;
    std::string message;
  };
  // The byte strings are cut or broken on purpose. `0, 0, 0, 0, 4, 1` announces four bytes and
  // delivers one. 0x0C is field 1 with wire type 4, an end-group tag with no group open, and 0x0E
  // is field 1 with wire type 6, which doesn't exist. The last case shows that a bad second
  // message fails the call even though the first one was fine.
  const std::vector<Case> cases = {
      {"no body", {}, "", "13", "Missing request message."},
      {"body ends inside the header", {bytes({0, 0, 0})}, "", "13", "Unexpected EOF decoding stream."},
      {"body ends inside the message", {bytes({0, 0, 0, 0, 4, 1})}, "", "13", "Unexpected EOF decoding stream."},
      {"compressed flag", {frame("", 1)}, "identity", "13",
       "protocol error: received message with compressed-flag but no grpc-encoding was specified"},
      {"unknown flag", {frame("", 7)}, "", "13",
       "protocol error: received message with invalid compression flag: 7 (valid flags are 0 and 1), while "
       "sending request"},
      {"gzip", {frame("")}, "gzip", "12", "Content is compressed with `gzip` which isn't supported"},
      {"undecodable message", {frame(bytes({0x0C}))}, "", "13",
       "failed to decode Protobuf message: unexpected end group tag"},
      {"undecodable second message", {frame(""), frame(bytes({0x0E}))}, "", "13",
       "failed to decode Protobuf message: invalid wire type value: 6"},
  };
  for (const auto& c : cases) {
    auto request = make_request(std::string(kGetMetadata));
    if (!c.encoding.empty()) request.headers.add("grpc-encoding", c.encoding);
    auto out = run(router, request, c.chunks);
    EXPECT_EQ(out.status, 200) << c.name;
    // The status travels in the head, with neither a body nor separate trailers.
    EXPECT_TRUE(out.head_ended_stream) << c.name;
    EXPECT_EQ(out.body(), "") << c.name;
    EXPECT_EQ(out.field("content-type"), "application/grpc") << c.name;
    EXPECT_EQ(out.field("grpc-status"), c.code) << c.name;
    // Decoded before comparing, so the table can hold readable text; the raw encoding is checked
    // in the next test.
    EXPECT_EQ(dalk::percent_decode(out.field("grpc-message")), c.message) << c.name;
  }
  // Counts over all cases, as the fixture's stub is shared by the whole loop.
  EXPECT_EQ(stub->calls, 0);
}

TEST_F(GrpcMetadataCall, CompressionRefusalOffersIdentityBeforeReadingTheBody) {
  auto request = make_request(std::string(kGetMetadata));
  request.headers.add("grpc-encoding", "gzip");
  ChunkedBody body({frame("")});
  auto out = run(router, request, body);
  EXPECT_EQ(out.field("grpc-accept-encoding"), "identity");
  // Spaces become `%20` and backticks `%60`, while the apostrophe is left as it is.
  EXPECT_EQ(out.field("grpc-message"), "Content%20is%20compressed%20with%20%60gzip%60%20which%20isn't%20supported");
  // No piece of the body had been taken when the head went out.
  EXPECT_EQ(out.taken_at_head, 0);
}

TEST_F(GrpcMetadataCall, MessagesUpToFourMebibytesAreAccepted) {
  // A message of exactly the limit: one unknown bytes field filling it.
  const std::size_t limit = 4 * 1024 * 1024;
  // The tag 0x3A is field 7 with wire type 2, length-delimited. The varint adds up as 123 + 16256
  // + 2080768 + 2097152 = 4194299, and the 5 bytes of tag and length bring the message to exactly
  // 4194304.
  std::string message = bytes({0x3A, 0xFB, 0xFF, 0xFF, 0x01});  // field 7, length 4194299
  message.append(limit - message.size(), 'x');
  ASSERT_EQ(message.size(), limit);
  auto request = make_request(std::string(kGetMetadata));
  std::string framed = frame(message);
  // Splits the frame into its 5-byte header, 100000 bytes of message and the rest, so the message
  // has to be assembled from several pieces.
  auto out = run(usual_limit_router, request, {framed.substr(0, 5), framed.substr(5, 100000), framed.substr(100005)});
  EXPECT_EQ(out.field("grpc-status"), "0");
  EXPECT_EQ(stub->calls, 1);
}

// The usual limit, and the much smaller one of a method open to anyone
// whose request carries nothing.
TEST_F(GrpcMetadataCall, OneByteOverTheLimitIsRefusedBeforeTheMessageIsRead) {
  const std::vector<std::pair<web::Handler*, std::uint32_t>> cases = {{&usual_limit_router, 4 * 1024 * 1024},
                                                                       {&router, 4 * 1024}};
  for (const auto& [handler, limit] : cases) {
    const std::uint32_t length = limit + 1;
    auto request = make_request(std::string(kGetMetadata));
    // Only the frame header states the size: 4194305 is written as 00 40 00 01 and 4097 as 00 00
    // 10 01. The 1024 bytes that follow are far less than announced.
    ChunkedBody body({bytes({0, static_cast<int>(length >> 24), static_cast<int>((length >> 16) & 0xFF),
                             static_cast<int>((length >> 8) & 0xFF), static_cast<int>(length & 0xFF)}),
                      std::string(1024, 'x')});
    auto out = run(*handler, request, body);
    // 11 is OUT_OF_RANGE, not RESOURCE_EXHAUSTED, which the deframer test further down expects for
    // a client over its memory share.
    EXPECT_EQ(out.field("grpc-status"), "11");
    EXPECT_EQ(dalk::percent_decode(out.field("grpc-message")),
              fmt::format("Error, decoded message length too large: found {} bytes, the limit is: {} bytes", length,
                          limit));
    // The piece with the header was enough for the refusal; the second had not been taken when the
    // head went out.
    EXPECT_EQ(out.taken_at_head, 1);
  }
  EXPECT_EQ(stub->calls, 0);
}

TEST_F(GrpcMetadataCall, TwoMessagesReachTheHandlerAsTheFirst) {
  auto request = make_request(std::string(kGetMetadata));
  // Both frames arrive in one piece. The second message, 08 01, is field 1 with the varint 1 and
  // decodes without error, unlike the bad second message in the failure table.
  auto out = run(router, request, {frame("") + frame(bytes({0x08, 0x01}))});
  EXPECT_EQ(out.field("grpc-status"), "0");
  EXPECT_EQ(stub->calls, 1);
}

TEST_F(GrpcMetadataCall, UnknownPathsGetTheFallbackWithoutReadingTheBody) {
  // A different first letter, a trailing slash and an extra segment: paths must match exactly.
  for (std::string path : {"/orvane.dalk.web.MetadataService/getMetadata",
                           "/orvane.dalk.web.MetadataService/GetMetadata/",
                           "/orvane.dalk.web.MetadataService/GetMetadata/x"}) {
    auto request = make_request(path);
    ChunkedBody body({frame("")});
    auto out = run(router, request, body);
    EXPECT_EQ(out.status, 200);
    // Checks the number of fields and their order, so an added or moved field fails the test.
    ASSERT_EQ(out.head.fields().size(), 2u) << path;
    EXPECT_EQ(out.head.fields()[0].name, "grpc-status");
    EXPECT_EQ(out.head.fields()[0].value, "12");
    EXPECT_EQ(out.head.fields()[1].name, "content-type");
    EXPECT_EQ(out.head.fields()[1].value, "application/grpc");
    EXPECT_EQ(out.body(), "");
    // Checked after the whole run: unlike a refused call to a known method, an unknown path leaves
    // the body untouched.
    EXPECT_EQ(body.taken, 0);
  }
}

TEST_F(GrpcMetadataCall, HandlerStatusKeepsCodeMessageDetailsAndMetadata) {
  // The message mixes characters that must be escaped (space, percent, braces, quotes, newline)
  // with a colon that must not be.
  stub->fail = invalid_argument("Some of the fields are invalid: 100% {bad} \"x\"\n", {{"version", "too old"}});
  stub->fail->metadata.add("x-why", "test");
  // A reserved name: the response must keep `application/grpc` in spite of it.
  stub->fail->metadata.add("content-type", "text/plain");
  auto request = make_request(std::string(kGetMetadata));
  auto out = run(router, request, {frame("")});
  EXPECT_TRUE(out.head_ended_stream);
  EXPECT_EQ(out.field("grpc-status"), "3");
  EXPECT_EQ(out.field("grpc-message"), "Some%20of%20the%20fields%20are%20invalid:%20100%25%20%7Bbad%7D%20%22x%22%0A");
  EXPECT_EQ(out.field("x-why"), "test");
  EXPECT_EQ(out.field("content-type"), "application/grpc");
  const std::string details_b64 = out.field("grpc-status-details-bin");
  // The details are sent without padding, and `base64_decode` has to accept that form.
  EXPECT_EQ(details_b64.find('='), std::string::npos);
  std::string details;
  ASSERT_TRUE(base64_decode(details_b64, details));
  google::rpc::Status rich;
  // The details hold a whole `google.rpc.Status`, whose first entry wraps the `BadRequest`, hence
  // two steps of unpacking.
  ASSERT_TRUE(rich.ParseFromString(details));
  google::rpc::BadRequest bad_request;
  ASSERT_TRUE(rich.details(0).UnpackTo(&bad_request));
  EXPECT_EQ(bad_request.field_violations(0).field(), "version");
  EXPECT_EQ(bad_request.field_violations(0).description(), "too old");

  // With an empty message, the `grpc-message` field is left out instead of being sent empty.
  stub->fail = Status(Code::NotFound, "");
  auto request2 = make_request(std::string(kGetMetadata));
  auto out2 = run(router, request2, {frame("")});
  EXPECT_EQ(out2.field("grpc-status"), "5");
  EXPECT_EQ(out2.head.find("grpc-message"), nullptr);
}

// A stream handing out prepared items; `ready_together` marks how many are
// ready at once before the stream would wait.
class ScriptedStream : public ReplyStream<api::DownloadFirmwareResponse> {
 public:
  // `dropped` is incremented by the destructor, so the counter must outlive the stream; here it
  // belongs to the stub that the test holds.
  ScriptedStream(std::deque<Item> items, int* dropped) : items_(std::move(items)), dropped_(dropped) {}
  ~ScriptedStream() override { ++*dropped_; }
  boost::asio::awaitable<std::optional<Item>> next() override {
    ++polled;
    if (items_.empty()) co_return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }
  // True as long as items are left, so the stream never looks as if it had to wait before its end.
  bool ready() const override { return !items_.empty(); }
  int polled = 0;

 private:
  std::deque<Item> items_;
  int* dropped_;
};

// The total is fixed at 10, which shows up in the raw bytes of the end-of-stream test.
api::DownloadFirmwareResponse progress(float done) {
  api::DownloadFirmwareResponse item;
  item.mutable_download_progress()->set_downloaded_mb(done);
  item.mutable_download_progress()->set_total_mb(10);
  return item;
}

struct StubUpgrade {
  std::deque<ReplyStream<api::DownloadFirmwareResponse>::Item> items;
  int dropped = 0;
  boost::asio::awaitable<StreamResult<api::DownloadFirmwareResponse>> download_firmware(
      CallRequest<api::DownloadFirmwareRequest>) {
    StreamReply<api::DownloadFirmwareResponse> reply;
    // Moves the items out, so a stub serves its script once; a second call would get an empty
    // stream. `dropped` is passed by address, so the stub must live until the stream is destroyed.
    reply.stream = std::make_unique<ScriptedStream>(std::move(items), &dropped);
    co_return reply;
  }
};

web::Handler upgrade_router(std::shared_ptr<StubUpgrade> stub) {
  using R = ServiceRouter<StubUpgrade>;
  return R(std::move(stub), {R::server_streaming<&StubUpgrade::download_firmware>(
                                 "/orvane.dalk.web.UpgradeService/DownloadFirmware")})
      .handler();
}

// Takes and gives bare values of wrapper messages.
struct StubDoubler {
  // Request and reply are plain integers instead of message classes, so the router has to wrap and
  // unwrap them.
  boost::asio::awaitable<UnaryResult<std::uint32_t>> twice(CallRequest<std::uint32_t> request) {
    Reply<std::uint32_t> reply;
    reply.message = request.message * 2;
    co_return reply;
  }
};

TEST(GrpcBareValues, TravelAsWrapperMessagesAndAFailedReadStillDrainsTheBody) {
  using R = ServiceRouter<StubDoubler>;
  web::Handler router =
      R(std::make_shared<StubDoubler>(), {R::method<&StubDoubler::twice>("/t.Doubler/Twice")}).handler();
  // The wire form of the bare integer is a `UInt32Value`, so the test builds the expected bytes
  // with that class: 21 goes in and 42 must come back.
  google::protobuf::UInt32Value value;
  value.set_value(21);
  auto request = make_request("/t.Doubler/Twice");
  auto out = run(router, request, {frame(value.SerializeAsString())});
  EXPECT_EQ(out.field("grpc-status"), "0");
  value.set_value(42);
  EXPECT_EQ(out.body(), frame(value.SerializeAsString()));

  auto refused = make_request("/t.Doubler/Twice");
  refused.headers.add("grpc-encoding", "gzip");
  // Three pieces, the last two not even valid frames: they are only read and thrown away, never
  // decoded.
  ChunkedBody body({frame(""), "rest", "of the body"});
  auto failed = run(router, refused, body);
  EXPECT_EQ(failed.field("grpc-status"), "12");
  // The refusal comes from the encoding alone, yet all three pieces are taken by the end of the
  // run.
  EXPECT_EQ(body.taken, 3);
}

TEST(GrpcStreamingCall, ItemsReadyTogetherShareAChunkAndAStatusEndsTheStream) {
  auto stub = std::make_shared<StubUpgrade>();
  stub->items.push_back(progress(1));
  stub->items.push_back(progress(2));
  // The error stands between items: the two before it must still be delivered, and the one after
  // it must never be sent.
  stub->items.push_back(tl::unexpected(Status(Code::Internal, "disk full")));
  stub->items.push_back(progress(3));
  auto request = make_request("/orvane.dalk.web.UpgradeService/DownloadFirmware");
  auto out = run(upgrade_router(stub), request, {frame("")});
  EXPECT_FALSE(out.head_ended_stream);
  // Both messages share one chunk because the stream reported more items ready after the first.
  ASSERT_EQ(out.chunks.size(), 1u);
  EXPECT_EQ(out.chunks[0], frame(progress(1).SerializeAsString()) + frame(progress(2).SerializeAsString()));
  EXPECT_EQ(out.trailers.find("grpc-status") ? *out.trailers.find("grpc-status") : "", "13");
  EXPECT_EQ(*out.trailers.find("grpc-message"), "disk%20full");
  // The stream was destroyed exactly once, although it still held an unsent item.
  EXPECT_EQ(stub->dropped, 1);
}

TEST(GrpcStreamingCall, ReadyItemsAreHandedOverOnceTheBufferHoldsThirtyTwoKibibytes) {
  auto stub = std::make_shared<StubUpgrade>();
  api::DownloadFirmwareResponse big;
  // Each message is slightly over 10 KiB. Three make about 30 KiB, still below the 32 KiB
  // threshold; the fourth passes it, so four go out together and the fifth follows alone.
  big.mutable_download_finished()->set_hash(std::string(10 * 1024, 'h'));
  for (int i = 0; i < 5; ++i) stub->items.push_back(big);
  auto request = make_request("/orvane.dalk.web.UpgradeService/DownloadFirmware");
  auto out = run(upgrade_router(stub), request, {frame("")});
  const std::string one = frame(big.SerializeAsString());
  ASSERT_EQ(out.chunks.size(), 2u);
  EXPECT_EQ(out.chunks[0], one + one + one + one);
  EXPECT_EQ(out.chunks[1], one);
}

TEST(GrpcStreamingCall, EndOfStreamSendsStatusZero) {
  auto stub = std::make_shared<StubUpgrade>();
  stub->items.push_back(progress(0));
  auto request = make_request("/orvane.dalk.web.UpgradeService/DownloadFirmware");
  auto out = run(upgrade_router(stub), request, {frame("")});
  // 0A 05 opens field 1 with 5 bytes; 15 is field 2 as a fixed 32-bit value, and 00 00 20 41 is
  // 10.0 in little-endian order. The downloaded amount is 0, a default value that isn't written.
  EXPECT_EQ(out.body(), frame(bytes({0x0A, 0x05, 0x15, 0x00, 0x00, 0x20, 0x41})));
  ASSERT_NE(out.trailers.find("grpc-status"), nullptr);
  EXPECT_EQ(*out.trailers.find("grpc-status"), "0");
  EXPECT_EQ(out.trailers.find("grpc-message"), nullptr);
}

TEST(GrpcWeb, BinaryCallGetsFramedReplyAndTrailerFrame) {
  auto stack = service_stack(metadata_service_router(std::make_shared<StubMetadata>()));
  // gRPC-Web is accepted over HTTP/1.1, where a native call is refused.
  auto request = make_request(std::string(kGetMetadata), "application/grpc-web+proto", web::HttpVersion::Http11);
  auto out = run(stack, request, {frame("")});
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.field("content-type"), "application/grpc-web+proto");
  api::Metadata reply;
  reply.set_version("1.2.3");
  const std::string trailer = "grpc-status:0\r\n";
  // The status is the last frame of the body, marked by flag 0x80, because gRPC-Web carries no
  // HTTP trailers; the next check confirms that there are none.
  EXPECT_EQ(out.body(), frame(reply.SerializeAsString()) + frame(trailer, 0x80));
  EXPECT_TRUE(out.trailers.empty());
}

TEST(GrpcWeb, TextCallIsBase64BothWays) {
  auto stack = service_stack(metadata_service_router(std::make_shared<StubMetadata>()));
  auto request = make_request(std::string(kGetMetadata), "application/grpc-web-text", web::HttpVersion::Http11);
  const std::string body = base64_encode(frame(""), true);
  // The 5-byte frame becomes 8 characters. Cutting after 3 leaves no complete group in the first
  // piece, so the decoder has to keep it until the second arrives.
  auto out = run(stack, request, {body.substr(0, 3), body.substr(3)});
  EXPECT_EQ(out.field("content-type"), "application/grpc-web-text+proto");
  std::string decoded;
  // The reply body is several separately encoded pieces joined together, so this also decodes
  // padding in the middle of the text.
  ASSERT_TRUE(base64_decode(out.body(), decoded));
  api::Metadata reply;
  reply.set_version("1.2.3");
  EXPECT_EQ(decoded, frame(reply.SerializeAsString()) + frame("grpc-status:0\r\n", 0x80));
}

TEST(GrpcWeb, WrongMethodAndNativeOverHttp1AreRefused) {
  auto stub = std::make_shared<StubMetadata>();
  auto stack = service_stack(metadata_service_router(stub));
  auto get = make_request(std::string(kGetMetadata), "application/grpc-web", web::HttpVersion::Http11);
  // The content type is valid for gRPC-Web, so only the method can cause the 405.
  get.method = "GET";
  EXPECT_EQ(run(stack, get, {}).status, 405);
  auto native = make_request(std::string(kGetMetadata), "application/grpc", web::HttpVersion::Http11);
  EXPECT_EQ(run(stack, native, {frame("")}).status, 400);
  auto native2 = make_request(std::string(kGetMetadata), "application/grpc", web::HttpVersion::Http2);
  EXPECT_EQ(run(stack, native2, {frame("")}).status, 200);
  // Of the three requests, only the native one over HTTP/2 reached the stub.
  EXPECT_EQ(stub->calls, 1);
}

TEST(GrpcApiRouter, UnmountedServicesGetStatusTwelve) {
  ApiRouter api;
  api.mount(std::string(kMetadataServiceName), service_stack(metadata_service_router(std::make_shared<StubMetadata>())));
  auto handler = api.handler();
  // The gRPC-Web call also gets plain `application/grpc` back: the translation belongs to each
  // mounted service's stack, and no stack handles an unmounted service.
  for (auto ct : {"application/grpc", "application/grpc-web"}) {
    auto request = make_request("/orvane.dalk.web.NoSuchService/Call", ct);
    auto out = run(handler, request, {frame("")});
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.field("grpc-status"), "12");
    EXPECT_EQ(out.field("content-type"), "application/grpc");
    EXPECT_EQ(out.body(), "");
  }
}

TEST(GrpcRequestLog, GrpcStatusHeaderParsing) {
  // Covers both ends of the 32-bit range: 2147483648 is one too large and reads as 0, while the
  // same magnitude with a minus sign is the smallest valid value. Codes above 16 are returned as
  // they are, since naming them is left to `code_name`.
  const std::vector<std::pair<std::string, int>> cases = {
      {"0", 0}, {"+0", 0}, {"+", 0}, {"abc", 0}, {"", 0}, {"99999999999", 0}, {"-1", -1}, {"17", 17},
      {"16", 16}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"2147483648", 0}, {"1 ", 0},
  };
  for (const auto& [value, code] : cases) {
    web::Headers head;
    head.add("grpc-status", value);
    EXPECT_EQ(grpc_code_of(head), code) << value;
  }
  EXPECT_EQ(grpc_code_of(web::Headers{}), 0);
  EXPECT_EQ(code_name(-1), "UNKNOWN_CODE");
  EXPECT_EQ(code_name(17), "UNKNOWN_CODE");
  EXPECT_EQ(code_name(12), "UNIMPLEMENTED");
  EXPECT_EQ(latency_text(4'213'000), "0.004213");
  // The extra 500 ns are half a microsecond and round up.
  EXPECT_EQ(latency_text(2'000'000'500), "2.000001");
}

TEST(GrpcRequestLog, OneEventPerCallWithItsFields) {
  auto stub = std::make_shared<StubMetadata>();
  auto stack = service_stack(metadata_service_router(stub));
  auto ok = make_request(std::string(kGetMetadata));
  // One IPv4 and one IPv6 peer, as the log must put brackets around the IPv6 address before the
  // port. The third request has no peer and must show `-`.
  ok.peer = web::PeerAddress{"192.0.2.2", 51234, false};
  auto bad = make_request("/orvane.dalk.web.MetadataService/Nope");
  bad.peer = web::PeerAddress{"2001:db8::1", 443, true};
  auto anonymous = make_request(std::string(kGetMetadata));
  // The process id in the name keeps test processes running side by side from sharing a log file.
  const auto file = std::filesystem::temp_directory_path() / fmt::format("dalk-grpc-log-{}.log", ::getpid());
  log::Options options;
  options.output = log::Options::Output::File;
  options.file = file;
  ASSERT_TRUE(log::init(options));
  run(stack, ok, {frame("")});
  run(stack, bad, {frame("")});
  run(stack, anonymous, {frame("")});
  // Needed before the file is read, or the last events might still be waiting in a batch.
  log::flush();  // the logger writes in batches
  std::ifstream in(file);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  EXPECT_NE(log.find("dalk::web::grpc::logging: gRPC request client_ip=192.0.2.2:51234 "
                     "method=/orvane.dalk.web.MetadataService/GetMetadata status=OK http_status=200 latency=\""),
            std::string::npos)
      << log;
  // A failed call adds `grpc_code` and a different event text, while the HTTP status stays 200.
  EXPECT_NE(log.find("gRPC request error client_ip=[2001:db8::1]:443 method=/orvane.dalk.web.MetadataService/Nope "
                     "status=UNIMPLEMENTED grpc_code=12 http_status=200 latency=\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("gRPC request client_ip=- "), std::string::npos) << log;
}

// An unfinished message holds the bytes that arrived, not the length it
// announced; past the client's share (or the total) the call ends with
// RESOURCE_EXHAUSTED and its bytes are given back; other clients go on.
TEST(GrpcDeframer, HoldsWhatArrivedWithinTheClientsShare) {
  // A total of 1 MiB with at most 256 KiB per client: small enough for one client to exceed its
  // share while the total still has room.
  web::RequestMemory memory(1024 * 1024, 256 * 1024);
  const std::string header = bytes({0, 0x40, 0, 0, 0});  // announces 4 MiB
  {
    Deframer greedy(kDefaultMaxDecodingSize, web::RequestMemory::Hold(memory, "192.0.2.1"));
    greedy.feed(header + std::string(10, 'x'));
    // Holding the announced 4 MiB up front would fail here; only 15 bytes have arrived.
    EXPECT_LT(memory.in_use(), 64u * 1024);
    // 300 KiB is over the client's 256 KiB share. `feed` itself reports nothing; the error comes
    // from the following `next`.
    greedy.feed(std::string(300 * 1024, 'x'));
    auto next = greedy.next();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().code, Code::ResourceExhausted);
    // The bytes are given back while the deframer is still alive, not only when it is destroyed.
    EXPECT_EQ(memory.in_use_by("192.0.2.1"), 0u);

    Deframer other(kDefaultMaxDecodingSize, web::RequestMemory::Hold(memory, "192.0.2.2"));
    // 200 KiB fits this client's own share, whatever the first client did.
    other.feed(frame(std::string(200 * 1024, 'y')));
    auto message = other.next();
    ASSERT_TRUE(message.has_value() && message->has_value());
    EXPECT_EQ((*message)->size(), 200u * 1024);
  }
  // Both deframers ended with the block above, so nothing may remain counted.
  EXPECT_EQ(memory.in_use(), 0u);
}

// A small message holds about its own size, however its header is split
// over the pieces of the body.
TEST(GrpcDeframer, SmallMessageHoldsItsOwnSize) {
  web::RequestMemory memory(1024 * 1024, 256 * 1024);
  const std::string message(100, 'm');
  // 110 bytes: a 5-byte header, 100 bytes of message and a second header for an empty message. The
  // empty one checks that a length of zero counts as a complete message.
  const std::string body = frame(message) + frame("");
  // Tries each cut from 0 to 110, both ends included, so either header may be divided at any byte
  // and either piece may be empty.
  for (std::size_t split = 0; split <= body.size(); ++split) {
    Deframer deframer(kDefaultMaxDecodingSize, web::RequestMemory::Hold(memory, "192.0.2.3"));
    deframer.feed(body.substr(0, split));
    deframer.feed(body.substr(split));
    // The whole body is 110 bytes, so this bound leaves a little room for buffer growth but none
    // for a large fixed buffer.
    EXPECT_LT(memory.in_use(), 256u) << split;
    auto first = deframer.next();
    ASSERT_TRUE(first.has_value() && first->has_value()) << split;
    EXPECT_EQ(**first, message) << split;
    auto second = deframer.next();
    ASSERT_TRUE(second.has_value() && second->has_value()) << split;
    EXPECT_EQ(**second, "") << split;
    // With both messages taken, no bytes may be left over; the reflection stream uses the same
    // check to tell a clean end from a cut-off message.
    EXPECT_FALSE(deframer.has_partial()) << split;
  }
  // Checked after the loop, so a hold leaked by any one of the cuts would show up.
  EXPECT_EQ(memory.in_use(), 0u);
}

}  // namespace
}  // namespace dalk::grpc
