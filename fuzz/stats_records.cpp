// The statistics service's history replies; the first byte picks the reply.
#include "dalk/stats_client/stats_client.hpp"
#include "support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  dalk::fuzz::Input input(data, size);
  if (input.byte() % 2 == 0) {
    (void)dalk::stats::parse_btc_history(input.rest());
  } else {
    (void)dalk::stats::parse_diff_hashrate_history(input.rest());
  }
  return 0;
}
