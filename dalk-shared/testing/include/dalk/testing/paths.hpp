#pragma once

#include <string>

namespace dalk::testing {

// The checkout the tests were built from.
const std::string& source_dir();
// Its build tree.
const std::string& binary_dir();

}  // namespace dalk::testing
