// The configuration document as read at start-up and by the API: a document
// that reads must write out and read back to the same text.
#include "dalk/config/config.hpp"
#include "support.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = dalk::config::Config::deserialize(text);
  if (!config) return 0;
  (void)config->validate();
  // The daemon saves what it read: the saved text must load again, or the
  // next start would lose the configuration.
  const std::string saved = config->to_json();
  auto reread = dalk::config::Config::deserialize(saved);
  if (!reread || reread->to_json() != saved) std::abort();
  return 0;
}
