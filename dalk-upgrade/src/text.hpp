#pragma once
// Small text helpers of the update code.

#include <cctype>
#include <string>

namespace dalk::upgrade {

// ASCII lower case; hashes are compared this way.
inline std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace dalk::upgrade
