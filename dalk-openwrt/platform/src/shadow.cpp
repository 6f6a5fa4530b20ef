/*
 * Reads the shadow file into entries, changes the password in one of them and turns the entries
 * back into text, and also makes and checks password hashes. A change passes through
 * read_shadow_file, set_entry_password, format_shadow_file and replace_file in that order, and the
 * caller carries the entries from step to step. No state is kept between calls and no lock is
 * taken here, so callers that change the same file must take turns themselves. Failures come back
 * as values: Hash for trouble in making a hash, Io for the rest, a malformed line or an unknown
 * user included.
 */
#include <dalk/openwrt/shadow.hpp>

#include "dalk/shared/atomic_file.hpp"
#include "dalk/shared/utf8.hpp"
#include "dalk/shared/uuid.hpp"

#include <dalk/device/manager_error.hpp>

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace dalk::openwrt {
namespace {

ShadowError io_error(std::string text) { return ShadowError{ShadowError::Kind::Io, std::move(text)}; }
ShadowError io_error(const std::error_code& ec) { return io_error(ec.message()); }

// The whole field must be a decimal number that fits 32 bits: "+7" gives 7, while "", "-1", "7x"
// and "4294967296" give none. from_chars takes no plus sign itself, hence the strip.
std::optional<std::uint32_t> parse_number(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  if (field.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// crypt(3) keeps its working state (tens of KiB) in this record.
std::string crypt_with(std::string_view password, const std::string& setting, bool& ok) {
  // make_unique zeroes the record, which crypt_r needs before its first use.
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* result = crypt_r(phrase.c_str(), setting.c_str(), data.get());
  // Depending on the C library, crypt_r reports failure with a null pointer or with a string
  // starting with '*', so both are checked.
  ok = result != nullptr && result[0] != '*';
  return ok ? std::string(result) : std::string();
}

constexpr std::string_view kCryptAlphabet = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

std::string ShadowError::debug() const {
  return fmt::format("{}({})", kind == Kind::Hash ? "Hash" : "Io", device::debug_quoted(text));
}

// Splits at every colon, keeping empty fields, so the nine fields asked for mean at least eight
// colons. The ninth and later ones are not kept. An empty password field becomes no password,
// which format_shadow_file writes back as an empty field.
ShadowResult<ShadowEntry> parse_shadow_line(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (fields.size() < 9) return tl::unexpected(io_error("Wrong format of shadow file line"));
  ShadowEntry entry;
  entry.username = std::string(fields[0]);
  if (!fields[1].empty()) entry.password = std::string(fields[1]);
  entry.last_change = parse_number(fields[2]);
  entry.minimum = parse_number(fields[3]);
  entry.maximum = parse_number(fields[4]);
  entry.warning = parse_number(fields[5]);
  entry.inactive = parse_number(fields[6]);
  entry.expiry = parse_number(fields[7]);
  return entry;
}

ShadowResult<std::vector<ShadowEntry>> read_shadow_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tl::unexpected(io_error(std::error_code(errno, std::generic_category())));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return tl::unexpected(io_error(std::error_code(EIO, std::generic_category())));
  const std::string text = buffer.str();
  if (!utf8::is_valid(text)) return tl::unexpected(io_error("stream did not contain valid UTF-8"));

  std::vector<ShadowEntry> entries;
  std::size_t start = 0;
  // A final newline adds no empty entry, and a last line without one is still read. A blank line
  // in between has a single field and fails the whole read, as does any malformed line: the caller
  // never gets a partial list.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool has_newline = end != std::string::npos;
    if (!has_newline) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (has_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto entry = parse_shadow_line(line);
    if (!entry) return tl::unexpected(entry.error());
    entries.push_back(std::move(*entry));
    start = end + 1;
  }
  return entries;
}

ShadowResult<std::string> md5_crypt(std::string_view password) {
  // A password with a NUL byte would be hashed cut short at that byte.
  if (password.find('\0') != std::string_view::npos) {
    return tl::unexpected(ShadowError{ShadowError::Kind::Hash, "password contains a NUL byte"});
  }
  std::array<std::uint8_t, 8> random{};
  if (auto ec = fill_random(random)) return tl::unexpected(ShadowError{ShadowError::Kind::Hash, ec.message()});
  std::string setting = "$1$";
  // The alphabet has 64 characters and 256 is a multiple of 64, so each is equally likely: byte
  // 200 picks index 8, the '6'.
  for (unsigned char byte : random) setting += kCryptAlphabet[byte % kCryptAlphabet.size()];
  bool ok = false;
  std::string hash = crypt_with(password, setting, ok);
  if (!ok) return tl::unexpected(ShadowError{ShadowError::Kind::Hash, "password hashing failed"});
  return hash;
}

// The stored hash serves as the setting: crypt reads method and salt from its start, so the right
// password yields the same string again.
bool verify_password(std::string_view password, std::string_view stored_hash) {
  if (password.find('\0') != std::string_view::npos) return false;
  bool ok = false;
  const std::string computed = crypt_with(password, std::string(stored_hash), ok);
  return ok && computed == stored_hash;
}

// Only the first entry of that name changes, and a failed hash leaves it as it was. No password
// given clears the field; last_change stays untouched either way.
ShadowResult<void> set_entry_password(std::vector<ShadowEntry>& entries, std::string_view username,
                                      const std::optional<std::string>& password) {
  for (ShadowEntry& entry : entries) {
    if (entry.username != username) continue;
    if (!password) {
      entry.password.reset();
      return {};
    }
    auto hash = md5_crypt(*password);
    if (!hash) return tl::unexpected(hash.error());
    entry.password = std::move(*hash);
    return {};
  }
  return tl::unexpected(io_error(fmt::format("User `{}` does not exist", username)));
}

std::string format_shadow_file(const std::vector<ShadowEntry>& entries) {
  auto number = [](const std::optional<std::uint32_t>& n) { return n ? std::to_string(*n) : std::string(); };
  std::string out;
  for (const ShadowEntry& e : entries) {
    // The closing colon makes the empty ninth field, without which parse_shadow_line would refuse
    // the line.
    out += fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:\n", e.username, e.password.value_or(""), number(e.last_change),
                       number(e.minimum), number(e.maximum), number(e.warning), number(e.inactive),
                       number(e.expiry));
  }
  return out;
}

tl::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view contents,
                                                 std::filesystem::perms mode) {
  AtomicWriteOptions options;
  options.mode = mode;
  options.sync_directory = true;
  auto written = write_file_atomically(path, contents, options);
  if (!written) return tl::unexpected(std::error_code(written.error().error, std::generic_category()));
  return {};
}

}  // namespace dalk::openwrt
