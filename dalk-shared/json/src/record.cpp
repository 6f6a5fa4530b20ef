/*
 * Holds the parts of record and enum reading that depend on no field type: matching enum texts and
 * wording the errors. Failures go through the Reader, so they throw and carry its current
 * position. An enum may come as a plain string or as an object with that text as its sole key.
 */
#include "dalk/json/record.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace dalk::json {

void AnyValue::read(Reader& r, nlohmann::json& v) { v = r.read_any(); }

std::string unknown_variant(std::string_view text, std::span<const std::string_view> texts) {
  std::string out = fmt::format("unknown variant `{}`, ", text);
  switch (texts.size()) {
    case 0: out += "there are no variants"; break;
    case 1: out += fmt::format("expected `{}`", texts[0]); break;
    case 2: out += fmt::format("expected `{}` or `{}`", texts[0], texts[1]); break;
    default:
      out += "expected one of ";
      for (std::size_t k = 0; k < texts.size(); ++k) {
        if (k > 0) out += ", ";
        out += fmt::format("`{}`", texts[k]);
      }
  }
  return out;
}

// Yields the position of the match in `texts`. The comparison is exact, so `red` does not match
// `Red`.
std::size_t read_enum_index(Reader& r, std::string_view name,
                            std::span<const std::string_view> texts) {
  auto find = [&](std::string_view text) -> std::size_t {
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (texts[k] == text) return k;
    }
    r.fail(unknown_variant(text, texts));
  };
  const int c = r.peek();
  if (c == '"') return find(r.read_string());
  if (c != '{') r.invalid_type(fmt::format("enum {}", name));
  // {"text": null}: exactly one member, whose value is null.
  r.begin_object();
  std::string_view key;
  if (!r.next_key(key)) r.fail(fmt::format("expected enum {} as one member with a null value", name));
  // Looked up before the value is read, while the key's view still holds; an unknown text is thus
  // reported right behind the key.
  const std::size_t index = find(key);
  r.colon();
  r.read_null("unit");
  // Needed on success too: the call that returns false is the one that consumes the `}`.
  if (r.next_key(key)) r.fail(fmt::format("expected enum {} as one member with a null value", name));
  return index;
}

namespace detail {

void fail_duplicate(Reader& r, std::string_view key) {
  r.fail(fmt::format("duplicate field `{}`", key));
}

void fail_missing(Reader& r, std::string_view key) {
  r.fail(fmt::format("missing field `{}`", key));
}

void fail_length(Reader& r, std::size_t index, std::string_view name, std::size_t count) {
  r.fail(fmt::format("invalid length {}, expected struct {} with {} elements", index, name, count));
}

void fail_not_record(Reader& r, std::string_view name) {
  r.invalid_type(fmt::format("struct {}", name));
}

}  // namespace detail
}  // namespace dalk::json
