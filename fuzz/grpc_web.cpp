// gRPC-Web calls, binary and base64 text, through the API's service stack
// (request log, gRPC-Web translation, framing, decoding) to a unary method.
// The first byte picks the content type and HTTP version, the second the
// size of the body's pieces.
#include "dalk/grpc/layers.hpp"
#include "dalk/grpc/metadata_router.hpp"
#include "memory_transport.hpp"
#include "support.hpp"

#include <boost/system/system_error.hpp>

#include <array>
#include <memory>

namespace {

namespace api = orvane::dalk::web;

struct Metadata {
  boost::asio::awaitable<dalk::grpc::UnaryResult<api::Metadata>> get_metadata(
      dalk::grpc::CallRequest<api::GetMetadataRequest>) {
    dalk::grpc::Reply<api::Metadata> reply;
    reply.message.set_version("1.0.0");
    co_return reply;
  }
};

constexpr std::array<std::string_view, 5> kContentTypes = {
    "application/grpc-web", "application/grpc-web+proto", "application/grpc-web-text",
    "application/grpc-web-text+proto", "application/grpc"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const dalk::web::Handler stack =
      dalk::grpc::service_stack(dalk::grpc::metadata_service_router(std::make_shared<Metadata>()));
  dalk::fuzz::Input input(data, size);
  const std::uint8_t kind = input.byte();
  const std::size_t piece = input.byte() % 64 + 1;
  auto request = dalk::grpc::testing::make_request(
      "/orvane.dalk.web.MetadataService/GetMetadata",
      std::string(kContentTypes[kind % kContentTypes.size()]),
      (kind & 0x80) != 0 ? dalk::web::HttpVersion::Http2 : dalk::web::HttpVersion::Http11);
  try {
    dalk::grpc::testing::run(stack, request, input.chunks(piece));
  } catch (const boost::system::system_error&) {
    // A body that is not base64 ends the request; the transport answers it.
  }
  return 0;
}
