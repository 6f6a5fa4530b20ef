// The HTTP/1.x connection: request heads, bodies (length and chunked),
// keep-alive and pipelining. The first byte says how many of the client's
// bytes the listener had read before handing the socket over.
#include "connection_driver.hpp"
#include "support.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dalk::fuzz::Input input(data, size);
  const std::size_t wanted = input.byte() % 25;
  const std::size_t preread = std::min(wanted, input.rest().size());
  dalk::fuzz::drive_connection(dalk::fuzz::HttpProtocol::Http1, input.rest().substr(0, preread),
                               input.rest().substr(preread));
  return 0;
}
