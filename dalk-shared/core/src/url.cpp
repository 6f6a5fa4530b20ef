/*
 * Parses an absolute URL into its parts and writes it back in a normalized form, much as the
 * WHATWG URL Standard describes. parse_url takes off the scheme, then the fragment, then any
 * authority, the query and the path, so later steps see text already free of those delimiters. The
 * host goes to parse_host, which tells IPv6, IPv4, domain and opaque hosts apart, and the other
 * text parts are percent-encoded with the set that fits them. Parts are stored encoded, and
 * serialize joins them without encoding again. Malformed input comes back as a failed Result, and
 * no state is kept between calls.
 */
#include "dalk/shared/url.hpp"

#include "dalk/shared/text.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <vector>

namespace dalk {

namespace {

// The parameter is unsigned because a signed char would make bytes of 0x80 and up negative, and
// they would be trimmed as well.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// file is special but has no default port, and neither has an unknown scheme, so parse_url keeps
// whatever port those are given.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// For these schemes parse_url treats a backslash as a slash, never leaves the path empty and
// checks the host as a domain or IPv4 address.
bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, each a superset of the one before.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The percent sign is in none of the sets, so escapes already present in the input stay as they
// are and are not encoded twice.
bool needs_encoding(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  if (set == EncodeSet::C0) return false;
  // Fragment is answered on its own because it includes the backtick, which both query sets leave
  // alone.
  if (set == EncodeSet::Fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  if (set == EncodeSet::Query) return query;
  if (set == EncodeSet::SpecialQuery) return query || c == '\'';
  // This builds on the plain query set, so an apostrophe is encoded in a special query but not in
  // a path.
  const bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
  if (set == EncodeSet::Path) return path;
  return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '^' || c == '|';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes one escape per byte: é gives %C3%A9.
std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

// One IPv4 part: decimal, 0x hex or leading-0 octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // Only a bare 0x is empty by now, and it counts as zero. A lone "0" is too short for the octal
  // branch and is read as decimal.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // The cap leaves room for another multiplication by 16 without wrapping 64 bits, and it is
    // above the largest limit parse_ipv4 compares with, 1 << 32.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate, still too large
  }
  return value;
}

// Returns at least one part, since empty text gives one empty part; callers count on that when
// they use back(). The parts are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

dalk::Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return dalk::fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return dalk::fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return dalk::fail("invalid IPv4 address");
  }
  // The last number fills all the bytes the earlier ones leave. For 127.1 the limit is 1 << 24,
  // and 127 << 24 plus 1 gives 127.0.0.1. A single number may use all 32 bits, so the limit itself
  // needs a 64-bit type.
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return dalk::fail("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

// Takes the text between the brackets and returns the address with brackets around it. index is
// the next piece to fill; compress is -1 until "::" is met, and then holds the index just after
// the one zero piece reserved for it.
dalk::Result<std::string> parse_ipv6(std::string_view in) {
  const auto bad = [] { return dalk::fail("invalid IPv6 address"); };
  std::array<std::uint16_t, 8> pieces{};
  int index = 0;
  int compress = -1;
  std::size_t p = 0;
  if (p < in.size() && in[p] == ':') {
    if (in.size() < 2 || in[1] != ':') return bad();
    p += 2;
    compress = ++index;
  }
  while (p < in.size()) {
    if (index == 8) return bad();
    if (in[p] == ':') {
      if (compress != -1) return bad();
      ++p;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && hex_digit_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit_value(in[p]));
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      // The dotted tail takes two pieces, so index may be 6 at most. The digits just read as hex
      // were really its first decimal number, so p steps back to read them again.
      if (length == 0 || index > 6) return bad();
      p -= static_cast<std::size_t>(length);
      int seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (in[p] != '.' || seen >= 4) return bad();
          ++p;
        }
        if (p >= in.size() || !std::isdigit(static_cast<unsigned char>(in[p]))) return bad();
        while (p < in.size() && std::isdigit(static_cast<unsigned char>(in[p]))) {
          const int n = in[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = n;
          } else if (ipv4_piece == 0) {
            // A digit after a leading 0 is refused here, while parse_ipv4 would take such a part
            // as octal.
            return bad();
          } else {
            ipv4_piece = ipv4_piece * 10 + n;
          }
          if (ipv4_piece > 255) return bad();
          ++p;
        }
        // Two decimal numbers share one piece: 1.2 gives 1 * 0x100 + 2 = 0x102. index therefore
        // moves on only after the second and the fourth.
        pieces[static_cast<std::size_t>(index)] =
            static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(index)] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return bad();
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      // A single colon at the end is an error. In "1::" the second colon is still there, and the
      // next round takes it as the compression.
      if (p >= in.size()) return bad();
    } else if (p < in.size()) {
      return bad();
    }
    pieces[static_cast<std::size_t>(index++)] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Pieces read after "::" move to the end, last one first, and leave zeros in the gap. For ::1,
    // index is 2 and compress is 1, so one swap moves pieces[1] to pieces[7].
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[static_cast<std::size_t>(index)], pieces[static_cast<std::size_t>(compress + swaps - 1)]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return bad();
  }
  // Serialize: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The piece before the run has already written its own colon, so one more completes the
      // "::"; at the start both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

dalk::Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here too, so the substr below has at least two characters to work on.
    if (input.back() != ']') return dalk::fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    // An opaque host is not decoded or lowercased. A % is let through because the text may hold
    // escapes.
    for (char c : input) {
      if (c != '%' && forbidden_host(static_cast<unsigned char>(c))) return dalk::fail("invalid domain character");
    }
    return encode(input, EncodeSet::C0);
  }
  // Decoding comes before the checks, so an escaped delimiter is caught: a%2Fb turns into a/b and
  // is refused. Non-ASCII names are refused, not converted.
  std::string domain = percent_decode(input);
  for (char& c : domain) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) return dalk::fail("invalid international domain name");
    c = static_cast<char>(std::tolower(u));
  }
  if (domain.empty()) return dalk::fail("empty host");
  for (char c : domain) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return dalk::fail("invalid domain character");
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Escaped dots count as dots, so %2e%2e climbs a level just as ".." does.
bool is_double_dot(std::string_view s) {
  if (s.size() < 2) return false;
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// A hierarchical path that starts after the authority (or at a "/").
std::string parse_path(std::string_view raw, bool special) {
  std::string text(raw);
  if (special) {
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
  }
  if (text.empty()) return special ? "/" : "";
  // Only one slash is dropped. Further ones give empty segments, so "//a" stays "//a".
  if (text.front() == '/') text.erase(0, 1);
  std::vector<std::string> segments;
  const auto parts = split(text, '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    if (is_double_dot(parts[i])) {
      // At the root there is nothing to pop, so extra ".." segments are ignored. As the last
      // segment, ".." leaves an empty one that keeps the closing slash: /a/b/.. becomes /a/.
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(parts[i], EncodeSet::Path));
    }
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out;
}

}  // namespace

bool ParsedUrl::special() const { return special_scheme(scheme); }

std::string ParsedUrl::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path that starts with "//" would be read back as an authority. The "/."
    // prevents that, and parse_path drops the dot segment again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<ParsedUrl> parse_url(std::string_view raw) {
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  std::string input;
  // Tabs and line breaks are removed anywhere in the text, even inside the scheme or host. input
  // owns the cleaned copy, and the views below point into it, while the result holds strings of
  // its own.
  for (char c : raw) {
    if (!is_tab_or_newline(c)) input += c;
  }
  std::string_view rest = input;

  ParsedUrl url;
  std::size_t i = 0;
  // There is no base URL to resolve against, so text that does not start with a scheme is an
  // error.
  if (rest.empty() || !std::isalpha(static_cast<unsigned char>(rest[0]))) return dalk::fail("relative URL without a base");
  while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '+' ||
                             rest[i] == '-' || rest[i] == '.')) {
    url.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(rest[i])));
    ++i;
  }
  if (i >= rest.size() || rest[i] != ':') return dalk::fail("relative URL without a base");
  rest.remove_prefix(i + 1);

  // Fragment and query come off the end first.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    // The first # ends everything before it, so a later ? belongs to the fragment. An empty
    // fragment still counts as present, and serialize writes its #; the same goes for an empty
    // query.
    url.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  const bool special = url.special();
  const auto split_query = [&] {
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
      url.query = encode(rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
      rest = rest.substr(0, q);
    }
  };
  const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  bool authority = false;
  const bool file = url.scheme == "file";
  if (file) {
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
      rest.remove_prefix(2);
      authority = true;
    } else {
      // With fewer than two slashes there is no host to read: file:/a and file:a both get an empty
      // host and the path /a.
      split_query();
      url.host = "";
      url.path = parse_path(rest, true);
      return url;
    }
  } else if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    authority = true;
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    authority = true;
  }

  if (!authority) {
    split_query();
    if (!rest.empty() && rest.front() == '/') {
      url.path = parse_path(rest, false);
    } else {
      // With neither an authority nor a leading slash, as in mailto:a@b, the rest is kept whole:
      // it is not split into segments and its dots are not resolved.
      url.opaque_path = true;
      url.path = encode(rest, EncodeSet::C0);
    }
    return url;
  }

  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?') ++end;
  std::string_view auth = rest.substr(0, end);
  rest.remove_prefix(end);
  split_query();

  bool had_userinfo = false;
  // The last @ ends the userinfo, so a@b@host has the host "host" and the username a%40b. Inside
  // the userinfo the first colon splits, and later ones become %3A in the password.
  if (const auto at = auth.rfind('@'); at != std::string_view::npos) {
    had_userinfo = true;
    const std::string_view userinfo = auth.substr(0, at);
    const auto colon = userinfo.find(':');
    url.username = encode(userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) url.password = encode(userinfo.substr(colon + 1), EncodeSet::Userinfo);
    auth.remove_prefix(at + 1);
  }

  std::string_view host_text = auth;
  std::optional<std::string_view> port_text;
  bool in_brackets = false;
  for (std::size_t k = 0; k < auth.size(); ++k) {
    if (auth[k] == '[') in_brackets = true;
    if (auth[k] == ']') in_brackets = false;
    // Colons inside brackets belong to an IPv6 address: [::1]:80 splits only at the colon after
    // the "]".
    if (auth[k] == ':' && !in_brackets) {
      host_text = auth.substr(0, k);
      port_text = auth.substr(k + 1);
      break;
    }
  }
  if (host_text.empty() && !file && (special || had_userinfo || port_text)) return dalk::fail("empty host");
  if (host_text.empty()) {
    url.host = "";
  } else {
    auto host = parse_host(host_text, special);
    if (!host) return tl::unexpected(host.error());
    url.host = *host;
  }
  if (url.scheme == "file" && url.host == "localhost") url.host = "";

  if (port_text && !port_text->empty()) {
    std::uint32_t value = 0;
    for (char c : *port_text) {
      if (c < '0' || c > '9') return dalk::fail("invalid port number");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps a long run of digits from overflowing value.
      if (value > 65535) return dalk::fail("invalid port number");
    }
    if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) url.port = static_cast<std::uint16_t>(value);
  }
  url.path = parse_path(rest, special);
  return url;
}

}  // namespace dalk
