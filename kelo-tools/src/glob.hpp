#pragma once
// Patterns for one file name in the gitignore syntax: "*", "?", bracketed
// classes ("[a-z]", "[!x]", "[^x]") and "\" escapes. Matching is
// case-sensitive and "*" matches leading dots too.

#include "dalk/shared/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kelo_tools {

class NamePattern {
 public:
  static dalk::Result<NamePattern> compile(std::string_view pattern);
  bool matches(std::string_view name) const;

 private:
  struct Token {
    enum Kind { Literal, AnyOne, AnyMany, Class } kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  std::vector<Token> tokens_;
};

}  // namespace kelo_tools
