/*
 * Reads the installed firmware's identity from small text files below a root directory, trimming
 * each one. The platform is checked first, so a foreign board fails before the version is read.
 */
#include "dalk/upgrade/firmware_identity.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "dalk/json/reader.hpp"
#include "dalk/shared/text.hpp"
#include "dalk/tooling/update_index.hpp"

namespace dalk::upgrade {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// `relative` must not start with a slash, or joining it would discard `root`.
Result<std::string> read_trimmed(const std::filesystem::path& root, const char* relative) {
  const std::filesystem::path path = root / relative;
  auto io_error = [&](std::string cause) {
    return fail(fmt::format("Io {{ path: {}, source: {} }}", debug_quoted(path.string()),
                            debug_quoted(cause)));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return io_error(std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  // An empty file sets the fail bit on `text`, not the bad bit on `in`, and so yields an empty
  // string instead of an error.
  if (in.bad()) return io_error(std::strerror(errno));
  std::string s = text.str();
  if (!json::is_valid_utf8(s)) return io_error("stream did not contain valid UTF-8");
  // [b, e) is the part to keep: "1.2\n" shrinks from 4 to 3 characters, and text of nothing but
  // white space ends with b == e.
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

Result<device::FirmwareIdentity> read_firmware_identity(const std::filesystem::path& root) {
  auto board = read_trimmed(root, "etc/kelo_platform");
  if (!board) return tl::unexpected(board.error());
  if (*board != tooling::kBoardName)
    return fail(fmt::format("Parse(UnknownPlatform({}))", debug_quoted(*board)));
  auto version = read_trimmed(root, "etc/kelo_version");
  if (!version) return tl::unexpected(version.error());
  device::FirmwareIdentity info;
  info.version = *version;
  // Optional: if this file can't be read, the field is left empty.
  info.major = read_trimmed(root, "etc/kelo_major").value_or("");
  info.plus = info.version.find("-plus") != std::string::npos;
  return info;
}

}  // namespace dalk::upgrade
