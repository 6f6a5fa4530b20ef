// The standard URL parser (pool addresses, the update index's links): a
// parsed URL serialises to a text that parses to the same URL.
#include "dalk/shared/url.hpp"
#include "support.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = dalk::parse_url(text);
  if (!url) return 0;
  const std::string serialized = url->serialize();
  auto again = dalk::parse_url(serialized);
  if (!again || again->serialize() != serialized) std::abort();
  return 0;
}
