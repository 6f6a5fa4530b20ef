// gRPC length-prefixed framing: the body arrives in pieces of a size the
// first byte picks; every message taken out must lie inside what was fed.
#include "dalk/grpc/framing.hpp"
#include "support.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dalk::fuzz::Input input(data, size);
  const std::size_t piece = input.byte() % 32 + 1;
  // A small limit, so that the over-size path is reached too.
  dalk::grpc::Deframer deframer(input.byte() % 2 == 0 ? 64 : dalk::grpc::kDefaultMaxDecodingSize);
  std::size_t fed = 0, taken = 0;
  for (const auto& chunk : input.chunks(piece)) {
    deframer.feed(chunk);
    fed += chunk.size();
    for (;;) {
      auto next = deframer.next();
      if (!next) return 0;  // the status that ends the call
      if (!next->has_value()) break;
      taken += dalk::grpc::kFrameHeaderSize + (*next)->size();
      if (taken > fed) std::abort();
    }
  }
  return 0;
}
