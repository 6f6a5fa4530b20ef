#pragma once
// Table-driven JSON records.
//
// A record declares its fields once, in order, with the codec of each
// value; the table drives both reading and writing:
//
//   constexpr auto kPoint = json::record<Point>("Point",
//       json::field<&Point::x, json::U32>("x"),
//       json::field<&Point::label, json::Optional<json::String>>(
//           "label", json::Presence::Optional, json::Emit::WhenSet));
//   using PointCodec = json::Nested<kPoint>;
//
// Reading accepts the object form (members in any order, undeclared keys
// skipped with their values, a declared key twice is "duplicate field `k`",
// required keys checked in table order: "missing field `k`") and the array
// form (the values in table order; "invalid length N, expected struct R with
// M elements" when one is missing). Writing emits the object form in table
// order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dalk/json/reader.hpp"
#include "dalk/json/writer.hpp"
#include "dalk/shared/error.hpp"

namespace dalk::json {

// ---------------------------------------------------------------- codecs
// A codec is a type with `type`, `static void read(Reader&, type&)` and
// `static void write(Writer&, const type&)`.

struct Bool {
  using type = bool;
  static void read(Reader& r, bool& v) { v = r.read_bool(); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <typename T>
constexpr std::string_view unsigned_name() {
  if constexpr (sizeof(T) == 1) return "u8";
  else if constexpr (sizeof(T) == 2) return "u16";
  else if constexpr (sizeof(T) == 4) return "u32";
  else return "u64";
}

template <typename T>
struct Unsigned {
  using type = T;
  static void read(Reader& r, T& v) {
    v = static_cast<T>(r.read_unsigned(std::numeric_limits<T>::max(), unsigned_name<T>()));
  }
  static void write(Writer& w, T v) { w.unsigned_integer(v); }
};
using U8 = Unsigned<std::uint8_t>;
using U32 = Unsigned<std::uint32_t>;
using U64 = Unsigned<std::uint64_t>;

struct F32 {
  using type = float;
  static void read(Reader& r, float& v) { v = static_cast<float>(r.read_float("f32")); }
  static void write(Writer& w, float v) { w.floating(v); }
};

struct F64 {
  using type = double;
  static void read(Reader& r, double& v) { v = r.read_float("f64"); }
  static void write(Writer& w, double v) { w.floating(v); }
};

struct String {
  using type = std::string;
  static void read(Reader& r, std::string& v) { v = r.read_string(); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

// Any JSON value; objects keep their members sorted by key, and of two
// members with one key the later stays. `type` needs <nlohmann/json.hpp>.
struct AnyValue {
  using type = nlohmann::json;
  static void read(Reader& r, nlohmann::json& v);
  static void write(Writer& w, const nlohmann::json& v) { w.any(v); }
};

// null reads as unset and is written for unset.
template <typename C>
struct Optional {
  using type = std::optional<typename C::type>;
  static void read(Reader& r, type& v) {
    if (r.consume_null()) {
      v.reset();
      return;
    }
    C::read(r, v.emplace());
  }
  static void write(Writer& w, const type& v) {
    if (v) C::write(w, *v);
    else w.null();
  }
};

template <typename C>
struct List {
  using type = std::vector<typename C::type>;
  static void read(Reader& r, type& v) {
    if (r.peek() != '[') r.invalid_type("a sequence");
    r.begin_array();
    v.clear();
    while (r.next_element()) C::read(r, v.emplace_back());
  }
  static void write(Writer& w, const type& v) {
    w.begin_array();
    for (const auto& e : v) C::write(w, e);
    w.end_array();
  }
};

// ---------------------------------------------------------- enumerations
// An enumeration is written as its text; reading compares texts exactly
// (case included) and also takes the one-member object {"text": null}.

template <std::size_t N>
struct EnumTexts {
  std::string_view name;  // the type's name, for error texts
  std::array<std::string_view, N> texts;
};

template <typename... T>
constexpr auto enum_texts(std::string_view name, T... texts) {
  return EnumTexts<sizeof...(T)>{name, {std::string_view(texts)...}};
}

// Reads an enumeration and returns the index of its text.
std::size_t read_enum_index(Reader& r, std::string_view name,
                            std::span<const std::string_view> texts);
// "unknown variant `x`, expected `a` or `b`" (and the other serde-like forms).
std::string unknown_variant(std::string_view text, std::span<const std::string_view> texts);

template <typename E, const auto& Texts>
struct Enum {
  using type = E;
  static void read(Reader& r, E& v) {
    v = static_cast<E>(read_enum_index(r, Texts.name, Texts.texts));
  }
  static void write(Writer& w, E v) { w.string(Texts.texts[static_cast<std::size_t>(v)]); }
  static std::string_view text(E v) { return Texts.texts[static_cast<std::size_t>(v)]; }
};

// --------------------------------------------------------------- records

enum class Presence : std::uint8_t {
  Required,   // object form: "missing field" when absent
  Optional,   // object form: the field keeps its default when absent
  Defaulted,  // also the array form may end before it
};
enum class Emit : std::uint8_t {
  Always,
  WhenSet,  // std::optional fields: left out while unset
};

template <typename R>
struct Field {
  std::string_view key;
  void (*read)(Reader&, R&);
  void (*write)(Writer&, const R&);
  bool (*omit)(const R&);  // nullptr: always written
  Presence presence;
};

template <typename R, std::size_t N>
struct Record {
  using type = R;
  std::string_view name;
  std::array<Field<R>, N> fields;
};

namespace detail {
template <typename C, typename V>
C owner_of(V C::*);
template <auto Member>
using owner_t = decltype(owner_of(Member));
}  // namespace detail

template <auto Member, typename Codec>
constexpr Field<detail::owner_t<Member>> field(std::string_view key,
                                               Presence presence = Presence::Required,
                                               Emit emit = Emit::Always) {
  using R = detail::owner_t<Member>;
  Field<R> f{key,
             [](Reader& r, R& rec) { Codec::read(r, rec.*Member); },
             [](Writer& w, const R& rec) { Codec::write(w, rec.*Member); },
             nullptr,
             presence};
  if constexpr (requires(const R& rec) { (rec.*Member).has_value(); }) {
    if (emit == Emit::WhenSet) f.omit = [](const R& rec) { return !(rec.*Member).has_value(); };
  }
  return f;
}

template <typename R, typename... F>
constexpr Record<R, sizeof...(F)> record(std::string_view name, F... fields) {
  return Record<R, sizeof...(F)>{name, {fields...}};
}

namespace detail {
// The parts of record reading that do not depend on the record type.
[[noreturn]] void fail_duplicate(Reader& r, std::string_view key);
[[noreturn]] void fail_missing(Reader& r, std::string_view key);
[[noreturn]] void fail_length(Reader& r, std::size_t index, std::string_view name,
                              std::size_t count);
[[noreturn]] void fail_not_record(Reader& r, std::string_view name);
}  // namespace detail

template <typename R, std::size_t N>
void read_record(Reader& r, R& out, const Record<R, N>& spec) {
  static_assert(N <= 64, "records hold at most 64 fields");
  const int c = r.peek();
  if (c == '{') {
    r.begin_object();
    std::uint64_t seen = 0;
    std::string_view key;
    while (r.next_key(key)) {
      std::size_t index = N;
      for (std::size_t k = 0; k < N; ++k) {
        if (spec.fields[k].key == key) {
          index = k;
          break;
        }
      }
      if (index == N) {
        r.colon();
        r.skip_value();
        continue;
      }
      if (seen & (std::uint64_t{1} << index)) detail::fail_duplicate(r, spec.fields[index].key);
      seen |= std::uint64_t{1} << index;
      r.colon();
      spec.fields[index].read(r, out);
    }
    for (std::size_t k = 0; k < N; ++k) {
      if (spec.fields[k].presence == Presence::Required && !(seen & (std::uint64_t{1} << k))) {
        detail::fail_missing(r, spec.fields[k].key);
      }
    }
  } else if (c == '[') {
    r.begin_array();
    bool ended = false;
    for (std::size_t k = 0; k < N; ++k) {
      if (!ended && r.next_element()) {
        spec.fields[k].read(r, out);
        continue;
      }
      ended = true;
      if (spec.fields[k].presence != Presence::Defaulted) detail::fail_length(r, k, spec.name, N);
    }
    if (!ended) r.end_fixed_array();
  } else {
    detail::fail_not_record(r, spec.name);
  }
}

template <typename R, std::size_t N>
void write_record(Writer& w, const R& rec, const Record<R, N>& spec) {
  w.begin_object();
  for (const auto& f : spec.fields) {
    if (f.omit != nullptr && f.omit(rec)) continue;
    w.key(f.key);
    f.write(w, rec);
  }
  w.end_object();
}

// The codec of a record declared with record().
template <const auto& Spec>
struct Nested {
  using type = typename std::remove_cvref_t<decltype(Spec)>::type;
  static void read(Reader& r, type& v) { read_record(r, v, Spec); }
  static void write(Writer& w, const type& v) { write_record(w, v, Spec); }
};

// ------------------------------------------------------------- documents

// Reads a whole text as one value of the codec; only whitespace may follow.
template <typename Codec>
Result<typename Codec::type> read_document(std::string_view text) {
  Reader r(text);
  try {
    typename Codec::type value{};
    Codec::read(r, value);
    r.end_of_input();
    return value;
  } catch (const ReadFailure& failure) {
    return tl::unexpected(failure.error().to_error());
  }
}

template <typename Codec>
std::string write_document(const typename Codec::type& value) {
  std::string out;
  Writer w(out);
  Codec::write(w, value);
  return out;
}

}  // namespace dalk::json
