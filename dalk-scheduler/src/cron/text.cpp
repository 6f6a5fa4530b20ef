/*
 * Cuts UTF-8 text into words at white space and raises ASCII letters to upper case; the words are
 * views into the caller's text, which must outlive them.
 */
#include "text.hpp"

#include "dalk/shared/utf8.hpp"

namespace dalk::scheduler::text {

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means that no piece is open. For " a bc" pieces open at 1 and 3; the last is closed after
  // the loop.
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < s.size();) {
    const utf8::Decoded d = utf8::decode_at(s, pos);
    if (d.valid && utf8::is_space(d.code_point)) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += d.length;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string to_upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace dalk::scheduler::text
