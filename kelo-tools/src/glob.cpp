/*
 * Compiles a file name pattern into a list of tokens and matches names against it. Pattern and
 * name are both decoded to code points first, so "?" and classes count characters and not bytes.
 * compile rejects malformed patterns, so matches has no error to report.
 */
#include "glob.hpp"

#include "dalk/shared/utf8.hpp"

namespace kelo_tools {

namespace {

// Code points of a UTF-8 text; an invalid sequence reads as U+FFFD.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const dalk::utf8::Decoded d = dalk::utf8::decode_at(text, i);
    out += d.code_point;
    i += d.length;
  }
  return out;
}

std::string utf8(char32_t c) {
  std::string out;
  dalk::utf8::append(out, c);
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
      // The escaped character is consumed here and loses its special meaning, so "\*" matches only
      // a star.
      pattern.tokens_.push_back(Token{Token::Literal, p[++i], false, {}});
    } else if (c == '?') {
      pattern.tokens_.push_back(Token{Token::AnyOne, 0, false, {}});
    } else if (c == '*') {
      // A run of stars means the same as one, so "a**b" becomes three tokens.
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
        // A "]" in first place is a member of the class, so "[]a]" matches "]" or "a".
        if (p[j] == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        char32_t lo = p[j];
        // A "-" just before the closing "]" is no range: "[a-]" holds "a" and "-".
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
      // i now stands on the "]", and the loop's ++i steps past it.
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
  // star_t is the last star met, npos while there is none, and star_n is where the text after that
  // star is currently tried.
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
      // Let the last star swallow one more character and retry after it. For "*.so" and "a.so.so"
      // the star first takes "a", fails with ".so" left over, and ends up taking "a.so". Earlier
      // stars need no retry, since the last one can absorb any extra text.
      t = star_t + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].kind == Token::AnyMany) ++t;
  // The name is used up, so only stars, which may match nothing, can be left over.
  return t == tokens_.size();
}

}  // namespace kelo_tools
