#pragma once
// The root password in the shadow file: reading and rewriting it entry by
// entry, hashing new passwords and verifying given ones with crypt(3).

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dalk::openwrt {

// One line of the shadow file. The ninth field and any later are not kept.
struct ShadowEntry {
  std::string username;
  std::optional<std::string> password;  // the hash; absent when the field is empty
  std::optional<std::uint32_t> last_change;
  std::optional<std::uint32_t> minimum;
  std::optional<std::uint32_t> maximum;
  std::optional<std::uint32_t> warning;
  std::optional<std::uint32_t> inactive;
  std::optional<std::uint32_t> expiry;
  friend bool operator==(const ShadowEntry&, const ShadowEntry&) = default;
};

// Displayed as the held error's text unchanged.
struct ShadowError {
  enum class Kind : std::uint8_t { Hash, Io };
  Kind kind;
  std::string text;
  // "Io(\"Wrong format of shadow file line\")"
  std::string debug() const;
};

template <typename T>
using ShadowResult = tl::expected<T, ShadowError>;

ShadowResult<std::vector<ShadowEntry>> read_shadow_file(const std::filesystem::path& path);
ShadowResult<ShadowEntry> parse_shadow_line(std::string_view line);
// Sets (MD5-crypt with a fresh random salt) or removes the user's password.
ShadowResult<void> set_entry_password(std::vector<ShadowEntry>& entries, std::string_view username,
                                      const std::optional<std::string>& password);
std::string format_shadow_file(const std::vector<ShadowEntry>& entries);

// crypt(3) of the password with the stored hash as setting, compared byte
// for byte with the stored hash. Any scheme crypt(3) knows.
bool verify_password(std::string_view password, std::string_view stored_hash);
// "$1$" + 8-character salt + "$" + digest.
ShadowResult<std::string> md5_crypt(std::string_view password);

// Replaces `path` with `contents` so that a reader sees the old or the new
// file whole: a fresh temporary file beside it (never an older leftover),
// given `mode`, synced, renamed over the target, directory synced.
tl::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view contents,
                                                 std::filesystem::perms mode);

}  // namespace dalk::openwrt
