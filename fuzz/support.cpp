#include "support.hpp"

#include "dalk/shared/log_setup.hpp"

#include <cstdlib>

namespace dalk::fuzz {

void quiet_logs() {
  ::setenv("DALK_FUZZ_LOG", "off", 1);
  log::Options options;
  options.output = log::Options::Output::Stderr;
  options.filter_variable = "DALK_FUZZ_LOG";
  (void)log::init(options);
}

std::vector<std::string> Input::chunks(std::size_t size) const {
  std::vector<std::string> out;
  if (size == 0) size = 1;
  for (std::size_t at = 0; at < rest_.size(); at += size) out.emplace_back(rest_.substr(at, size));
  return out;
}

}  // namespace dalk::fuzz

// Run once before the first input, by libFuzzer and by the replay driver.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dalk::fuzz::quiet_logs();
  return 0;
}
