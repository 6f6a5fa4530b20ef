#pragma once
// Absolute URLs: parsing into a normalised text and appending a path
// segment. Any scheme parses; fetching is limited by the client.

#include <string>
#include <string_view>

#include "dalk/shared/error.hpp"

namespace dalk::http {

class Url {
 public:
  // Fails with the parser's reason for a relative or malformed text.
  static Result<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  // The host as written in the URL (empty for "file:///x").
  const std::string& host() const { return host_; }
  // The path, percent-encoded as in the text ("/a/b").
  const std::string& path() const { return path_; }

  // A copy with `segment` as the new last path segment; a trailing "/" of
  // the path is dropped first; query and fragment stay. Fails for a URL
  // that cannot take path segments ("mailto:x").
  Result<Url> with_segment(std::string_view segment) const;

  friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::string path_;
};

}  // namespace dalk::http
