// The HTTP/2 connection: every frame after the client preface, which the
// listener has already read when it hands the socket over.
#include "connection_driver.hpp"
#include "support.hpp"

namespace {
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dalk::fuzz::drive_connection(dalk::fuzz::HttpProtocol::Http2, kPreface,
                               std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
