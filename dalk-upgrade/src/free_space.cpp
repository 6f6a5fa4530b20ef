/*
 * Checks for room by finding the mount point that covers a path and comparing its available bytes
 * with the need. The mount table is read afresh on each call, then the path is shortened step by
 * step until it equals a mount point. The match is purely textual: symbolic links are not
 * resolved.
 */
#include "dalk/upgrade/free_space.hpp"

#include <fmt/format.h>
#include <sys/statvfs.h>

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace dalk::upgrade {
namespace {

struct Mount {
  std::filesystem::path point;
  std::uint64_t available = 0;
};

// Octal escapes of /proc/mounts ("\040" for a space).
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "/mnt/my\040disk" gives octal 040 = 32, a space. A backslash without three octal digits
    // after it is kept as it is.
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string digits = s.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::stoi(digits, nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing the limit avoids the overflow being tested for, and the zero test avoids dividing by
  // zero. With a = 4096, b = 2^52 already saturates.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::vector<Mount> mounted_file_systems(const std::filesystem::path& table) {
  static const std::set<std::string> pseudo = {
      "proc",    "sysfs",       "devpts",     "cgroup", "cgroup2",  "mqueue",  "debugfs",
      "tracefs", "securityfs",  "pstore",     "bpf",    "configfs", "fusectl", "hugetlbfs",
      "autofs",  "binfmt_misc", "rpc_pipefs", "nsfs",   "efivarfs"};
  std::vector<Mount> out;
  // A table that cannot be opened gives no lines and so an empty list, which check_free_space
  // reports as a failed check.
  std::ifstream in(table);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device >> point >> type) || pseudo.contains(type)) continue;
    const std::string path = unescape(point);
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) continue;
    if (saturating_mul(st.f_blocks, st.f_frsize) == 0) continue;
    // f_bavail counts blocks open to unprivileged users, in units of f_frsize: 25,600 blocks of
    // 4096 bytes are 104,857,600 bytes.
    out.push_back(Mount{path, saturating_mul(st.f_bavail, st.f_frsize)});
  }
  return out;
}

// Component-wise comparison: "/tmp/" and "//tmp" equal "/tmp".
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::vector<std::string> ca, cb;
  for (const auto& p : a)
    if (!p.empty() && p != "/") ca.push_back(p.string());
  for (const auto& p : b)
    if (!p.empty() && p != "/") cb.push_back(p.string());
  // "/" and an empty path both have no components left, so only the absolute test tells them
  // apart.
  return ca == cb && a.is_absolute() == b.is_absolute();
}

}  // namespace

Status check_free_space(const std::filesystem::path& path, std::uint64_t needed,
                        const std::filesystem::path& mount_table) {
  const auto mounts = mounted_file_systems(mount_table);
  std::filesystem::path candidate = path;
  // Goes from the full path upwards, so the deepest mount wins: "/tmp/firmware.tar" tries itself,
  // then "/tmp", then "/".
  for (;;) {
    for (const auto& m : mounts) {
      if (!same_path(candidate, m.point)) continue;
      // Exactly `needed` bytes is enough.
      if (m.available < needed) {
        return fail(fmt::format("Not enough space in path: {}. Required: {} bytes, got: {} bytes",
                                path.string(), needed, m.available));
      }
      return {};
    }
    std::filesystem::path parent =
        candidate.has_relative_path() ? candidate.parent_path() : candidate;
    // "/tmp/" has parent "/tmp": strip the empty last component first.
    if (!candidate.empty() && candidate.filename().empty() && candidate.has_relative_path()) {
      parent = candidate.parent_path().parent_path();
    }
    // Ends at the root, which is its own parent, or when a relative path has no parent left.
    if (parent == candidate || parent.empty()) break;
    candidate = parent;
  }
  return fail("Failed to check disk space");
}

}  // namespace dalk::upgrade
