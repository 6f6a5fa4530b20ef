#include "glob.hpp"

#include "kelo/text.hpp"

namespace kelo_tools {

namespace {

// Code points of a UTF-8 text (invalid bytes were already replaced).
std::u32string code_points(std::string_view text) {
  const std::string valid = kelo::lossy_utf8(text);
  std::u32string out;
  for (std::size_t i = 0; i < valid.size();) {
    const auto c = static_cast<unsigned char>(valid[i]);
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + static_cast<std::size_t>(k)]) & 0x3F);
    out += cp;
    i += static_cast<std::size_t>(len);
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

dalk::Result<NamePattern> NamePattern::compile(std::string_view text) {
  const std::u32string p = code_points(text);
  const auto error = [&](const std::string& why) {
    return dalk::fail("error parsing glob '" + std::string(text) + "': " + why);
  };
  NamePattern pattern;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return error("dangling '\\'");
      pattern.tokens_.push_back(Token{Token::Literal, p[++i], false, {}});
    } else if (c == '?') {
      pattern.tokens_.push_back(Token{Token::AnyOne, 0, false, {}});
    } else if (c == '*') {
      if (pattern.tokens_.empty() || pattern.tokens_.back().kind != Token::AnyMany) {
        pattern.tokens_.push_back(Token{Token::AnyMany, 0, false, {}});
      }
    } else if (c == '[') {
      Token cls{Token::Class, 0, false, {}};
      std::size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        cls.negated = true;
        ++j;
      }
      bool first = true;
      bool closed = false;
      for (; j < p.size(); ++j) {
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t lo = p[j];
        if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
          const char32_t hi = p[j + 2];
          if (hi < lo) return error("invalid range; '" + utf8(lo) + "' > '" + utf8(hi) + "'");
          cls.ranges.emplace_back(lo, hi);
          j += 2;
        } else {
          cls.ranges.emplace_back(lo, lo);
        }
      }
      if (!closed) return error("unclosed character class; missing ']'");
      pattern.tokens_.push_back(std::move(cls));
      i = j;
    } else {
      pattern.tokens_.push_back(Token{Token::Literal, c, false, {}});
    }
  }
  return pattern;
}

bool NamePattern::matches(std::string_view name_bytes) const {
  const std::u32string name = code_points(name_bytes);
  // Iterative wildcard matching with backtracking to the last star.
  std::size_t t = 0, n = 0;
  std::size_t star_t = std::u32string::npos, star_n = 0;
  const auto one = [&](const Token& tok, char32_t c) {
    switch (tok.kind) {
      case Token::Literal: return tok.ch == c;
      case Token::AnyOne: return true;
      case Token::Class: {
        bool in = false;
        for (const auto& [lo, hi] : tok.ranges) in = in || (c >= lo && c <= hi);
        return in != tok.negated;
      }
      case Token::AnyMany: break;
    }
    return false;
  };
  while (n < name.size()) {
    if (t < tokens_.size() && tokens_[t].kind == Token::AnyMany) {
      star_t = t++;
      star_n = n;
    } else if (t < tokens_.size() && one(tokens_[t], name[n])) {
      ++t;
      ++n;
    } else if (star_t != std::u32string::npos) {
      t = star_t + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::AnyMany) ++t;
  return t == tokens_.size();
}

}  // namespace kelo_tools
