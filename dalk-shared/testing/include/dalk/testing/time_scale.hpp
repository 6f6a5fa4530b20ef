#pragma once

#include <cstdlib>

namespace dalk::testing {

// The factor on a test's waits for the programs it runs: a sanitizer build
// runs them several times slower, and its test run sets
// DALK_TEST_TIME_SCALE.
inline int time_scale() {
  const char* text = std::getenv("DALK_TEST_TIME_SCALE");
  const int scale = text != nullptr ? std::atoi(text) : 1;
  return scale > 0 ? scale : 1;
}

}  // namespace dalk::testing
