#pragma once

#include <string>

namespace dalk::config {

// A fresh random version-4 UUID: 36 lower-case characters grouped 8-4-4-4-12.
// The 128 bits come from the kernel's cryptographically strong generator.
std::string new_id();

}  // namespace dalk::config
