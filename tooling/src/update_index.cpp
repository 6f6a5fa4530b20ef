// Two phases: the root object is read from the text (positioned errors) with
// "type" taken out and every other member set aside; the members are then
// read as the product's records (errors without position). Records written
// as arrays of their values in key order are accepted as well.

#include "dalk/tooling/update_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "dalk/json/reader.hpp"
#include "dalk/json/record.hpp"
#include "dalk/shared/text.hpp"
#include "dalk/shared/url.hpp"

namespace dalk::tooling {
namespace {

using json::Reader;
using json::ReadFailure;
using Keys = std::span<const std::string_view>;

// A downloaded index may open at most this many arrays and objects at once.
constexpr int kIndexMaxDepth = 127;

// Same order as ProductKind: read_kind() casts the position found here to the enum.
constexpr std::string_view kKinds[] = {"wrenlo", "kelo", "fesk", "dalk"};

// Words the list of allowed keys by its length: one key reads "expected `a`", two read "expected
// `a` or `b`", more read "expected one of `a`, `b`, `c`". The keys appear in the order they are
// declared.
std::string unknown_field(std::string_view key, Keys keys) {
  std::string out = fmt::format("unknown field `{}`, ", key);
  switch (keys.size()) {
    case 0:
      return out + "there are no fields";
    case 1:
      return out + fmt::format("expected `{}`", keys[0]);
    case 2:
      return out + fmt::format("expected `{}` or `{}`", keys[0], keys[1]);
    default:
      out += "expected one of ";
      for (std::size_t k = 0; k < keys.size(); ++k)
        out += fmt::format("{}`{}`", k > 0 ? ", " : "", keys[k]);
      return out;
  }
}

// A value position to come back to.
struct Mark {
  // A reader made later by at() is given both values, the depth standing for the containers
  // already open around the value.
  std::size_t offset = 0;
  int depth = 0;
};
Mark mark(Reader& r) {
  r.peek();
  return Mark{r.offset(), r.depth()};
}

// Reads a record whose declared keys are `keys`: an object (a key outside
// them fails unless `lenient`), or an array of every value in key order when
// `array_form`. `read_field(k, r)` reads the value of key k; `required` has
// bit k set for a required key.
template <typename F>
void read_record(Reader& r, std::string_view name, Keys keys, std::uint64_t required, bool lenient,
                 bool array_form, F&& read_field) {
  const int c = r.peek();
  if (c == '{') {
    r.begin_object();
    // One bit per key, so a record can declare at most 64 keys.
    std::uint64_t seen = 0;
    std::string_view key;
    while (r.next_key(key)) {
      const auto it = std::find(keys.begin(), keys.end(), key);
      if (it == keys.end()) {
        // fail() leaves by throwing ReadFailure, so the lines below run just for lenient records,
        // where the unknown value is passed over whole.
        if (!lenient) r.fail(unknown_field(key, keys));
        r.colon();
        r.skip_value();
        continue;
      }
      const auto k = static_cast<std::size_t>(it - keys.begin());
      // Tested before the value is read, so a repeated key never overwrites the first value.
      // Unknown keys of a lenient record are not tracked and may repeat.
      if (seen & (std::uint64_t{1} << k)) json::detail::fail_duplicate(r, keys[k]);
      seen |= std::uint64_t{1} << k;
      r.colon();
      read_field(k, r);
    }
    // Runs after the last member and in key order: when several required keys are absent, the
    // first declared one is named.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if ((required & (std::uint64_t{1} << k)) && !(seen & (std::uint64_t{1} << k)))
        json::detail::fail_missing(r, keys[k]);
    }
  } else if (c == '[' && array_form) {
    r.begin_array();
    // The array form has no names to leave out, so even a key that is optional in an object needs
    // its place filled, for instance with null. `k` is the number of elements read when the array
    // ends early.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (!r.next_element()) json::detail::fail_length(r, k, name, keys.size());
      read_field(k, r);
    }
    r.end_fixed_array();
  } else {
    r.invalid_type(fmt::format("struct {}", name));
  }
}

std::uint64_t all_required(std::size_t n) {
  // Five keys give 0b11111. From 64 on the shift would be undefined, hence the full mask.
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

std::string read_text(Reader& r) { return std::string(r.read_string()); }

std::optional<std::string> read_optional_text(Reader& r) {
  // Null and an absent key come to the same: with the key absent this is not called and the member
  // keeps its empty default.
  if (r.consume_null()) return std::nullopt;
  return read_text(r);
}

// Kept as the standard's serialisation: blanks around it dropped, unsafe
// bytes (a space in a file name) percent-encoded.
std::string read_url(Reader& r) {
  auto url = parse_url(r.read_string());
  // Since fail() throws, the dereference below is reached with a value; the readers that follow
  // rely on the same.
  if (!url) r.fail(url.error().display());
  return url->serialize();
}

CalendarDate read_date(Reader& r) {
  // Checked first so that a value that is no string is reported with the expected type, and a
  // string with the reason from parse_iso_date().
  if (r.peek() != '"') r.invalid_type("a formatted date string");
  auto date = parse_iso_date(r.read_string());
  if (!date) r.fail(date.error());
  return *date;
}

FirmwareVersion read_firmware_version(Reader& r) {
  auto v = FirmwareVersion::parse(r.read_string());
  if (!v) r.fail(v.error().message());
  return *v;
}

std::uint32_t read_size(Reader& r) {
  return static_cast<std::uint32_t>(r.read_unsigned(UINT32_MAX, "u32"));
}

void read_commit(Reader& r) {
  // Takes one or more hexadecimal digits as long as the value fits 32 bits, unlike the firmware
  // version pattern, which demands exactly eight. The number itself is dropped.
  auto v = parse_unsigned(r.read_string(), UINT32_MAX, 16);
  if (!v) r.fail(v.error());
}

void read_model_set(Reader& r) {
  // Null means no set. Duplicate models are accepted and merge in the set, which is discarded: the
  // elements are read to check that they are strings.
  if (r.consume_null()) return;
  if (r.peek() != '[') r.invalid_type("a sequence");
  r.begin_array();
  std::set<std::string> models;
  while (r.next_element()) models.insert(read_text(r));
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Semantic Versioning 2.0.0; gives the reason it is not one.
std::optional<std::string> semver_problem(std::string_view text) {
  // Build metadata is cut off first because it may contain hyphens: in "1.0.0+a-b" the hyphen must
  // not start a pre-release.
  auto build = text.find('+');
  std::string_view core = text.substr(0, build);
  if (build != std::string_view::npos) {
    std::string_view meta = text.substr(build + 1);
    std::size_t start = 0;
    for (;;) {
      const auto dot = meta.find('.', start);
      std::string_view id =
          meta.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      // The empty test catches "1.0.0+" and "1.0.0+a..b", since the character test holds for an
      // empty range.
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
        return "invalid build metadata";
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  // The first hyphen ends the numbers; later ones belong to an identifier, so "1.2.3-rc-1" splits
  // into "1.2.3" and "rc-1".
  const auto dash = core.find('-');
  std::string_view numbers = core.substr(0, dash);
  int count = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = numbers.find('.', start);
    std::string_view n =
        numbers.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (n.empty()) return "empty string, expected a semver version";
    if (!std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return "unexpected character in version number";
    if (n.size() > 1 && n[0] == '0') return "invalid leading zero in version number";
    // The characters are known to be digits here, so the one error left is a number beyond 64
    // bits.
    if (!parse_unsigned(n, UINT64_MAX)) return "value out of range";
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) return "unexpected end of input while parsing version number";
  if (dash != std::string_view::npos) {
    std::string_view pre = core.substr(dash + 1);
    std::size_t s = 0;
    for (;;) {
      const auto dot = pre.find('.', s);
      std::string_view id =
          pre.substr(s, dot == std::string_view::npos ? std::string_view::npos : dot - s);
      if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
        return "invalid pre-release identifier";
      // Leading zeros are refused for purely numeric identifiers: "rc.01" fails on "01", while
      // "0a1" passes.
      if (std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          id.size() > 1 && id[0] == '0') {
        return "invalid leading zero in pre-release identifier";
      }
      if (dot == std::string_view::npos) break;
      s = dot + 1;
    }
  }
  return std::nullopt;
}

void read_semver(Reader& r) {
  if (auto problem = semver_problem(r.read_string())) r.fail(*problem);
}

// "nightly", "M.m" or "M.m-rc.n", each number 0-255, n at least 1.
std::optional<std::string> desktop_version_problem(std::string_view text) {
  if (text == "nightly") return std::nullopt;
  const auto dash = text.find('-');
  // "1.4-rc.2" splits into "1.4" and "rc.2". The minor is everything after the first dot, so
  // "1.4.2" fails on the dot in "4.2".
  std::string_view stable = text.substr(0, dash);
  const auto dot = stable.find('.');
  if (dot == std::string_view::npos) return std::string("missing stable version");
  for (std::string_view n : {stable.substr(0, dot), stable.substr(dot + 1)}) {
    if (auto v = parse_unsigned(n, UINT8_MAX); !v) return v.error();
  }
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view rc = text.substr(dash + 1);
  if (rc.substr(0, 3) != "rc." || rc.size() == 3) return std::string("missing RC iter");
  auto n = parse_unsigned(rc.substr(3), UINT8_MAX);
  if (!n) return n.error();
  if (*n == 0) return std::string("RC is zero");
  return std::nullopt;
}

void read_desktop_version(Reader& r) {
  if (auto problem = desktop_version_problem(r.read_string())) r.fail(*problem);
}

// ------------------------------------------------------------ assets

// Tries each form on the buffered value; the first that reads wins.
template <typename T, typename... Forms>
T read_untagged(Reader& r, std::string_view name, Forms&&... forms) {
  // The value is read again from this mark for each form, through a reader of its own, so a form
  // that fails halfway leaves `r` where it was.
  const Mark at = mark(r);
  std::optional<T> result;
  auto attempt = [&](auto& form) {
    if (result) return;
    Reader trial = r.at(at.offset, at.depth);
    try {
      // A failure here means just that this form does not fit; its reason is dropped, and the
      // general message below is given if no other form fits.
      result = form(trial);
    } catch (const ReadFailure&) {
    }
  };
  (attempt(forms), ...);
  if (!result) r.fail(fmt::format("data did not match any variant of untagged enum {}", name));
  // The trials moved their own readers, so `r` still has to step over the value.
  r.skip_value();
  return std::move(*result);
}

Integrity read_integrity(Reader& r) {
  static constexpr std::string_view keys[] = {"checksum", "size_bytes", "size_bytes_unpacked",
                                              "file_type", "mime_type"};
  Integrity out;
  // 0b11 requires checksum and size_bytes. Unknown keys are skipped here, unlike in the other
  // records that go through read_record().
  read_record(r, "Integrity", keys, 0b11, true, true, [&](std::size_t k, Reader& v) {
    switch (k) {
      case 0: {
        auto sum = parse_checksum(v.read_string());
        if (!sum) v.fail(sum.error());
        out.checksum = *sum;
        break;
      }
      case 1:
        out.size_bytes = read_size(v);
        break;
      case 2:
        out.size_bytes_unpacked = v.consume_null() ? std::nullopt : std::optional(read_size(v));
        break;
      case 3:
        out.file_type = read_optional_text(v);
        break;
      case 4:
        out.mime_type = read_optional_text(v);
        break;
    }
  });
  return out;
}

std::optional<FileAsset> read_file_asset(Reader& r) {
  if (r.consume_null()) return std::nullopt;
  auto plain = [](Reader& v) {
    // Each form tests the first character itself, so the two exclude each other: a string goes to
    // `plain`, an object to `with_integrity`.
    if (v.peek() != '"') v.invalid_type("a string");
    return FileAsset{read_url(v), std::nullopt};
  };
  auto with_integrity = [](Reader& v) {
    static constexpr std::string_view keys[] = {"url", "integrity"};
    FileAsset out;
    if (v.peek() != '{') v.invalid_type("struct WithIntegrity");
    // Both keys are required, so an object with a url alone fits neither form and fails the asset;
    // an address without integrity is written as a bare string.
    read_record(v, "WithIntegrity", keys, 0b11, false, false, [&](std::size_t k, Reader& f) {
      if (k == 0)
        out.url = read_url(f);
      else
        out.integrity = read_integrity(f);
    });
    return out;
  };
  return read_untagged<FileAsset>(r, "FileAsset", plain, with_integrity);
}

void read_yanked_or_available(Reader& r) {
  if (r.consume_null()) return;
  auto yanked = [](Reader& v) {
    // The key counts by its presence: the flag must be a boolean, but false is taken as well as
    // true. Other keys are skipped, so an object with "yanked" and a url reads as this form, which
    // is tried first.
    if (v.peek() != '{') v.invalid_type("struct Yanked");
    bool found = false;
    v.begin_object();
    std::string_view key;
    while (v.next_key(key)) {
      const bool is_flag = key == "yanked";
      v.colon();
      if (!is_flag) {
        v.skip_value();
        continue;
      }
      if (found) json::detail::fail_duplicate(v, "yanked");
      found = true;
      v.read_bool();
    }
    if (!found) json::detail::fail_missing(v, "yanked");
    return true;
  };
  // Makes the reader for one of two key lists. The lists are strict: "integrity" is unknown to the
  // short one and required by the long one, so an object fits at most one of them.
  auto signed_form = [](bool integrity) {
    return [integrity](Reader& v) {
      static constexpr std::string_view plain_keys[] = {"url", "signature_url", "supported_models"};
      static constexpr std::string_view full_keys[] = {"url", "integrity", "signature_url",
                                                       "supported_models"};
      if (v.peek() != '{') v.invalid_type("struct SignedFileAsset");
      const Keys keys = integrity ? Keys(full_keys) : Keys(plain_keys);
      // 0b1 is url; 0b11 adds integrity, which stands second in the long list. The signature and
      // the models stay optional.
      read_record(v, "SignedFileAsset", keys, integrity ? 0b11 : 0b1, false, false,
                  [&](std::size_t k, Reader& f) {
                    const std::string_view key = keys[k];
                    if (key == "url")
                      read_url(f);
                    else if (key == "integrity")
                      read_integrity(f);
                    else if (key == "signature_url") {
                      if (!f.consume_null()) read_url(f);
                    } else
                      read_model_set(f);
                  });
      return true;
    };
  };
  auto without = signed_form(false);
  auto with = signed_form(true);
  read_untagged<bool>(r, "YankedOrAvailable", yanked, without, with);
}

DalkAssets read_dalk_assets(Reader& r) {
  // Nothing is required, so {} is valid and leaves `board` empty; latest_release_newer_than() then
  // passes over the release. A key for another board fails the index.
  static constexpr std::string_view keys[] = {kBoardAssetKey};
  DalkAssets out;
  read_record(r, "DalkAssets", keys, 0, false, true,
              [&](std::size_t, Reader& v) { out.board = read_file_asset(v); });
  return out;
}

void read_file_assets(Reader& r, std::string_view name, Keys keys) {
  // The assets are read for their errors alone; the result of read_file_asset() is dropped.
  read_record(r, name, keys, 0, false, true, [&](std::size_t, Reader& v) { read_file_asset(v); });
}

// The maker OS image keys name an installation method and a target board;
// the boards are the maker's list, so any target is taken as long as each
// method keeps its number of keys.
void read_kelo_assets(Reader& r, bool v2) {
  static constexpr std::string_view prefixes[] = {"transitional_", "sysupgrade_nand_",
                                                  "sysupgrade_sd_", "sysupgrade_emmc_"};
  // Key limits in the order of `prefixes`. They add up to `total`, 6 + 5 + 3 + 2 = 16 for v1 and 6
  // + 5 + 5 + 3 = 19 for v2, so a change to one needs the other.
  const std::size_t limits[] = {6, 5, v2 ? 5u : 3u, v2 ? 3u : 2u};
  const std::size_t total = v2 ? 19 : 16;
  const std::string name = v2 ? "KeloAssetsV2" : "KeloAssetsV1";
  const int c = r.peek();
  if (c == '[') {
    r.begin_array();
    for (std::size_t k = 0; k < total; ++k) {
      if (!r.next_element()) json::detail::fail_length(r, k, name, total);
      read_yanked_or_available(r);
    }
    r.end_fixed_array();
    return;
  }
  if (c != '{') r.invalid_type("struct " + name);
  r.begin_object();
  std::set<std::string> seen;
  std::size_t counts[4] = {0, 0, 0, 0};
  std::string_view key;
  while (r.next_key(key)) {
    // 4 stands for no method. No prefix begins another, so at most one matches, and a key that is
    // a bare prefix names no target and stays at 4.
    std::size_t group = 4;
    for (std::size_t g = 0; g < 4; ++g) {
      if (key.substr(0, prefixes[g].size()) == prefixes[g] && key.size() > prefixes[g].size())
        group = g;
    }
    // Comes before the limit, so a key repeated in a full group is reported as a duplicate and not
    // as unknown.
    if (seen.contains(std::string(key))) json::detail::fail_duplicate(r, key);
    // With the v1 limits a third "sysupgrade_emmc_" key is treated as unknown. Fewer keys than the
    // limits are accepted in the object form.
    if (group == 4 || counts[group] == limits[group])
      r.fail(fmt::format("unknown field `{}`", key));
    seen.insert(std::string(key));
    ++counts[group];
    r.colon();
    read_yanked_or_available(r);
  }
}

// ---------------------------------------------------------- metadata

DalkMetadata read_dalk_metadata(Reader& r) {
  static constexpr std::string_view keys[] = {"dalk_version", "is_major", "release_date",
                                              "description", "assets"};
  DalkMetadata out;
  // `assets` must be present, though it may be an empty object.
  read_record(r, "DalkMetadata", keys, all_required(5), false, true, [&](std::size_t k, Reader& v) {
    switch (k) {
      case 0:
        out.dalk_version = read_firmware_version(v);
        break;
      case 1:
        out.is_major = v.read_bool();
        break;
      case 2:
        out.release_date = read_date(v);
        break;
      case 3:
        out.description = read_text(v);
        break;
      case 4:
        out.assets = read_dalk_assets(v);
        break;
    }
  });
  return out;
}

void read_kelo_metadata(Reader& r, bool v2) {
  static constexpr std::string_view v1_keys[] = {"kelo_version",     "is_major",    "release_date",
                                                 "supported_models", "description", "assets"};
  static constexpr std::string_view v2_keys[] = {"kelo_version", "is_major",         "is_silent",
                                                 "release_date", "supported_models", "description",
                                                 "assets"};
  const Keys keys = v2 ? Keys(v2_keys) : Keys(v1_keys);
  // Bit k belongs to keys[k]; the one cleared bit is supported_models, at position 4 in v2 and 3
  // in v1.
  const std::uint64_t required = v2 ? 0b1101111 : 0b110111;
  read_record(r, v2 ? "KeloMetadataV2" : "KeloMetadataV1", keys, required, false, true,
              [&](std::size_t k, Reader& v) {
                // Goes by name because is_silent shifts the positions after it in v2.
                const std::string_view key = keys[k];
                if (key == "kelo_version")
                  read_firmware_version(v);
                else if (key == "is_major" || key == "is_silent")
                  v.read_bool();
                else if (key == "release_date")
                  read_date(v);
                else if (key == "supported_models")
                  read_model_set(v);
                else if (key == "description")
                  read_text(v);
                else
                  read_kelo_assets(v, v2);
              });
}

// The order matters: it is the order of the values when the assets come as an array.
constexpr std::string_view kFeskAssetKeys[] = {"linux_x86_64", "linux_aarch64", "linux_armv7",
                                               "windows_x86_64"};
constexpr std::string_view kWrenloAssetKeys[] = {"linux_x86_64", "linux_aarch64", "linux_armv7",
                                                 "macos_x86_64", "windows_x86_64"};

void read_fesk_metadata(Reader& r) {
  static constexpr std::string_view keys[] = {"fesk_version", "commit", "release_date",
                                              "description", "assets"};
  read_record(r, "FeskMetadata", keys, all_required(5), false, true, [&](std::size_t k, Reader& v) {
    switch (k) {
      case 0:
        read_semver(v);
        break;
      case 1:
        read_commit(v);
        break;
      case 2:
        read_date(v);
        break;
      case 3:
        read_text(v);
        break;
      case 4:
        read_file_assets(v, "FeskAssets", kFeskAssetKeys);
        break;
    }
  });
}

void read_wrenlo_metadata(Reader& r, bool v2) {
  static constexpr std::string_view v1_keys[] = {"wrenlo_version", "release_date", "description"};
  static constexpr std::string_view v2_keys[] = {"wrenlo_version", "commit", "release_date",
                                                 "description", "assets"};
  // The v1 list has no commit and no assets, so those branches below are reached with the v2 keys
  // alone.
  const Keys keys = v2 ? Keys(v2_keys) : Keys(v1_keys);
  read_record(r, v2 ? "WrenloMetadataV2" : "WrenloMetadataV1", keys, all_required(keys.size()),
              false, true, [&](std::size_t k, Reader& v) {
                const std::string_view key = keys[k];
                if (key == "wrenlo_version")
                  read_desktop_version(v);
                else if (key == "commit")
                  read_commit(v);
                else if (key == "release_date")
                  read_date(v);
                else if (key == "description")
                  read_text(v);
                else
                  read_file_assets(v, "WrenloAssets", kWrenloAssetKeys);
              });
}

// ---------------------------------------------------------- releases

// The metadata layout label: "v1"/"v2" as text or one-member object, or its
// position as an integer.
std::size_t read_metadata_version(Reader& r, ProductKind kind) {
  static constexpr std::string_view both[] = {"v1", "v2"};
  const bool two = kind == ProductKind::Kelo || kind == ProductKind::Wrenlo;
  // Dalk and Fesk have one layout, so "v2" or the integer 1 is refused for them.
  const Keys allowed = Keys(both).first(two ? 2 : 1);
  const int c = r.peek();
  if (c >= '0' && c <= '9') {
    const auto n = r.read_number("variant index");
    if (n.kind != json::Number::Kind::Unsigned || n.u >= allowed.size()) {
      r.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", n.u,
                         allowed.size()));
    }
    return static_cast<std::size_t>(n.u);
  }
  return json::read_enum_index(r, "MetadataVersion", allowed);
}

// Reads in two steps since the members may come in any order: uuid is checked at once, the rest is
// marked and skipped, and metadata is read when the layout label is known. `kind` must already be
// settled.
void read_release(Reader& r, ProductKind kind, Index& index) {
  if (r.peek() != '{') r.invalid_type("struct Release");
  r.begin_object();
  struct AsideMember {
    std::string key;
    Mark at;
  };
  std::vector<AsideMember> aside;
  bool has_uuid = false;
  std::string_view key;
  while (r.next_key(key)) {
    if (key == "uuid") {
      if (has_uuid) json::detail::fail_duplicate(r, "uuid");
      has_uuid = true;
      r.colon();
      if (r.peek() != '"') r.invalid_type("UUID string");
      auto uuid = parse_uuid(r.read_string());
      if (!uuid) r.fail("UUID parsing failed: " + uuid.error());
      continue;
    }
    // Copied because the entry outlives this turn of the loop, while `key` is a view that
    // next_key() sets anew.
    std::string name(key);
    r.colon();
    aside.push_back({std::move(name), mark(r)});
    r.skip_value();
  }
  if (!has_uuid) json::detail::fail_missing(r, "uuid");

  std::optional<std::size_t> tag;
  std::optional<Mark> metadata;
  // The first unknown member is remembered and reported last, so errors in the label or the
  // metadata take precedence.
  std::optional<std::string> leftover;
  for (const auto& m : aside) {
    if (m.key == "metadata_version") {
      if (tag) json::detail::fail_duplicate(r, m.key);
      Reader v = r.at(m.at.offset, m.at.depth);
      tag = read_metadata_version(v, kind);
    } else if (m.key == "metadata") {
      if (metadata) json::detail::fail_duplicate(r, m.key);
      metadata = m.at;
    } else if (!leftover) {
      leftover = m.key;
    }
  }
  if (!tag) json::detail::fail_missing(r, "metadata_version");
  if (!metadata) json::detail::fail_missing(r, "metadata");
  Reader v = r.at(metadata->offset, metadata->depth);
  switch (kind) {
    case ProductKind::Dalk:
      index.dalk_releases.push_back(read_dalk_metadata(v));
      break;
    case ProductKind::Kelo:
      // Position 1 of the label is v2. Dalk and Fesk need no such test, as their label can only be
      // 0.
      read_kelo_metadata(v, *tag == 1);
      break;
    case ProductKind::Fesk:
      read_fesk_metadata(v);
      break;
    case ProductKind::Wrenlo:
      read_wrenlo_metadata(v, *tag == 1);
      break;
  }
  if (leftover) r.fail(fmt::format("unknown field `{}`", *leftover));
  ++index.release_count;
}

// ------------------------------------------------------------- root

constexpr std::string_view kVariantKeys[] = {"status", "title", "version", "releases"};

// `k` is the position in kVariantKeys. The name lists below follow the order of IndexStatus and
// IndexVersion, since the positions are cast to them. Case 3 uses index.kind, so the type must be
// read before.
void read_variant_field(std::size_t k, Reader& v, Index& index) {
  static constexpr std::string_view statuses[] = {"Active", "Outdated", "EndOfLife"};
  static constexpr std::string_view versions[] = {"v1", "v2"};
  switch (k) {
    case 0:
      index.status = static_cast<IndexStatus>(json::read_enum_index(v, "IndexStatus", statuses));
      break;
    case 1:
      index.title = read_optional_text(v);
      break;
    case 2:
      index.version = static_cast<IndexVersion>(json::read_enum_index(v, "IndexVersion", versions));
      break;
    case 3:
      if (v.peek() != '[') v.invalid_type("a sequence");
      v.begin_array();
      while (v.next_element()) read_release(v, index.kind, index);
      break;
  }
}

struct RootMember {
  std::string key;  // empty in the array form
  Mark at;
};

// "releases" may stand before "type", yet its records depend on the kind. So the first pass
// settles the kind and marks the other members, and the second reads them. The index is returned
// whole or not at all.
tl::expected<Index, std::string> read_index(std::string_view text) {
  Reader root(text, kIndexMaxDepth);
  Index index;
  std::vector<RootMember> members;
  bool array_form = false;
  auto read_kind = [&](Reader& r) {
    if (r.peek() != '"') r.invalid_type("a string");
    const std::string_view word = r.read_string();
    const auto it = std::find(std::begin(kKinds), std::end(kKinds), word);
    if (it == std::end(kKinds)) r.fail(json::unknown_variant(word, kKinds));
    index.kind = static_cast<ProductKind>(it - std::begin(kKinds));
  };
  try {
    const int c = root.peek();
    if (c == '{') {
      root.begin_object();
      bool has_type = false;
      std::string_view key;
      while (root.next_key(key)) {
        if (key == "type") {
          if (has_type) json::detail::fail_duplicate(root, "type");
          has_type = true;
          root.colon();
          read_kind(root);
          continue;
        }
        std::string name(key);
        root.colon();
        members.push_back({std::move(name), mark(root)});
        root.skip_value();
      }
      if (!has_type) json::detail::fail_missing(root, "type");
    } else if (c == '[') {
      // First the type, then the values of kVariantKeys in order; the entries carry no names and
      // are matched by position.
      array_form = true;
      root.begin_array();
      if (!root.next_element())
        root.fail("invalid length 0, expected internally tagged enum Index");
      read_kind(root);
      while (root.next_element()) {
        members.push_back({{}, mark(root)});
        root.skip_value();
      }
    } else {
      root.invalid_type("internally tagged enum Index");
    }
  } catch (const ReadFailure& failure) {
    return tl::unexpected(failure.error().display());
  }

  try {
    // A copy for reporting; `root` stays behind the root value, where end_of_input() needs it.
    Reader body = root;
    if (array_form) {
      // The array form has to carry a title too, null when there is none.
      if (members.size() != std::size(kVariantKeys)) {
        body.fail(fmt::format("invalid length {}, expected struct IndexVariant with 4 elements",
                              members.size()));
      }
      for (std::size_t k = 0; k < members.size(); ++k) {
        Reader v = root.at(members[k].at.offset, members[k].at.depth);
        read_variant_field(k, v, index);
      }
    } else {
      std::uint64_t seen = 0;
      for (const auto& m : members) {
        const auto it = std::find(std::begin(kVariantKeys), std::end(kVariantKeys), m.key);
        if (it == std::end(kVariantKeys)) body.fail(unknown_field(m.key, kVariantKeys));
        const auto k = static_cast<std::size_t>(it - std::begin(kVariantKeys));
        if (seen & (std::uint64_t{1} << k)) json::detail::fail_duplicate(body, m.key);
        seen |= std::uint64_t{1} << k;
        Reader v = root.at(m.at.offset, m.at.depth);
        read_variant_field(k, v, index);
      }
      // title, at position 1, is the optional one.
      for (std::size_t k : {0u, 2u, 3u}) {
        if (!(seen & (std::uint64_t{1} << k))) json::detail::fail_missing(body, kVariantKeys[k]);
      }
    }
  } catch (const ReadFailure& failure) {
    return tl::unexpected(failure.error().message);
  }

  try {
    // Trailing text is looked for last, so a wrong member is reported ahead of it.
    root.end_of_input();
  } catch (const ReadFailure& failure) {
    return tl::unexpected(failure.error().display());
  }
  return index;
}

}  // namespace

std::string Integrity::checksum_hex() const {
  std::string out;
  out.reserve(64);
  // Two digits per byte keep leading zeros: 0x0a becomes "0a".
  for (std::uint8_t b : checksum) out += fmt::format("{:02x}", b);
  return out;
}

tl::expected<std::array<std::uint8_t, 32>, std::string> parse_checksum(std::string_view text) {
  // 63 characters are an odd number, 62 a wrong length; the order of the tests decides which text
  // is given.
  if (text.size() % 2 != 0) return tl::unexpected(std::string("Odd number of digits"));
  if (text.size() != 64) return tl::unexpected(std::string("Invalid string length"));
  std::array<std::uint8_t, 32> out{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const int v = dalk::hex_digit_value(c);
    if (v < 0) return tl::unexpected(fmt::format("Invalid character '{}' at position {}", c, i));
    // The first digit of a pair moves up when the second arrives: 'a' then '7' gives 0x0a, then
    // 0xa7.
    out[i / 2] = static_cast<std::uint8_t>(out[i / 2] << 4 | v);
  }
  return out;
}

tl::expected<std::array<std::uint8_t, 16>, std::string> parse_uuid(std::string_view text) {
  std::string_view body = text;
  // Either wrapper may surround just the 36-character form: the 32-digit form below also asks that
  // nothing was removed.
  if (body.substr(0, 9) == "urn:uuid:")
    body.remove_prefix(9);
  else if (body.size() >= 2 && body.front() == '{' && body.back() == '}')
    body = body.substr(1, body.size() - 2);
  std::string digits;
  if (body.size() == 36) {
    for (std::size_t i = 0; i < body.size(); ++i) {
      const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Fails both ways, for a hyphen out of place and for a place without one. The position
      // counts from 1, while parse_checksum() counts from 0.
      if (dash_place != (body[i] == '-'))
        return tl::unexpected(fmt::format("invalid group structure at character {}", i + 1));
      if (!dash_place) digits += body[i];
    }
  } else if (body.size() == 32 && body.size() == text.size()) {
    digits = std::string(body);
  } else {
    return tl::unexpected(
        fmt::format("invalid length: expected 32 or 36 characters, found {}", body.size()));
  }
  std::array<std::uint8_t, 16> out{};
  // `digits` holds 32 characters on either path, 36 less four hyphens or the bare 32, so i / 2
  // ends at 15.
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    const int v = dalk::hex_digit_value(c);
    if (v < 0) return tl::unexpected(fmt::format("invalid character: found `{}`", c));
    out[i / 2] = static_cast<std::uint8_t>(out[i / 2] << 4 | v);
  }
  return out;
}

tl::expected<Index, std::string> Index::from_json_text(std::string_view text) {
  return read_index(text);
}

tl::expected<Index, std::string> Index::from_json_bytes(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Checked over the whole document before reading, so a bad byte fails it wherever it stands.
  if (!json::is_valid_utf8(text)) return tl::unexpected(std::string("invalid UTF-8 in document"));
  return read_index(text);
}

}  // namespace dalk::tooling
