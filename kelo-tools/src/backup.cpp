/*
 * Takes entries out of a destination tree, keeping a copy of each at the same relative path when
 * there is a backup tree, and remembers which paths are new. The three backup calls share one
 * order: find the backup path, make its parent directories, copy, and only then delete, so a
 * failed copy returns with the target still in place. Separately, record_new_path fills a list of
 * paths relative to the destination, which remove_list_text turns into text.
 */
#include "kelo/tools/backup.hpp"

#include "fs_ops.hpp"
#include "kelo/log.hpp"
#include "kelo/text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kelo_tools {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "kelo_tools::backup";

// True when `prefix` is `path` or one of its ancestors, component by component.
bool is_component_prefix(const fs::path& prefix, const fs::path& path) {
  // Comparing components rather than characters keeps "etc" from covering "etcetera/x", while it
  // does cover "etc/init.d". Empty components, such as the one a trailing slash leaves, are
  // skipped on both sides.
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

dalk::Status make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return tl::unexpected(dalk::os_error(ec));
  return {};
}

dalk::Status remove_path(const fs::path& target) {
  if (::unlink(target.c_str()) != 0) return tl::unexpected(dalk::os_error(errno));
  return {};
}

}  // namespace

dalk::Status copy_symlink(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  // The link text is copied unresolved, so a relative or dangling link can be saved too.
  const fs::path text = fs::read_symlink(from, ec);
  if (ec) return tl::unexpected(dalk::os_error(ec));
  if (::symlink(text.c_str(), to.c_str()) != 0) return tl::unexpected(dalk::os_error(errno));
  return {};
}

Backup::Backup(fs::path dest_root, std::optional<fs::path> backup_root)
    : dest_root_(std::move(dest_root)), backup_root_(std::move(backup_root)) {}

void Backup::record_new_path(const fs::path& target) {
  const auto relative = strip_prefix(target, dest_root_);
  if (!relative) return;  // never happens: targets lie under the destination
  // An ancestor already listed covers this path, so after "opt/app" the path "opt/app/bin" adds
  // nothing. Parents must therefore be recorded before their children, or both end up in the list.
  for (const auto& listed : list_) {
    if (is_component_prefix(listed, *relative)) return;
  }
  kelo::log::info(kTarget, "(-) " + kelo::display_path(*relative));
  list_.push_back(*relative);
}

std::optional<fs::path> Backup::backup_path(const fs::path& target) const {
  if (!backup_root_) return std::nullopt;
  const auto relative = strip_prefix(target, dest_root_);
  if (!relative) return std::nullopt;
  return *backup_root_ / *relative;
}

dalk::Status Backup::save_single(const fs::path& target, const char* tag,
                                 dalk::Status (*save)(const fs::path&, const fs::path&)) {
  if (const auto saved = backup_path(target)) {
    const fs::path dir = saved->parent_path();
    kelo::log::info(kTarget, tag + kelo::display_path(target) + " -> " + kelo::display_path(dir));
    if (auto made = make_dirs(dir); !made) return made;
    if (auto copied = save(target, *saved); !copied) return copied;
  }
  return remove_path(target);
}

dalk::Status Backup::backup_file(const fs::path& target) { return save_single(target, "(f) ", &copy_file_contents); }

dalk::Status Backup::backup_symlink(const fs::path& target) {
  return save_single(target, "(s) ", &kelo_tools::copy_symlink);
}

dalk::Status Backup::backup_dir(const fs::path& target) {
  if (const auto saved = backup_path(target)) {
    const fs::path dir = saved->parent_path();
    kelo::log::info(kTarget, "(d) " + kelo::display_path(target) + " -> " + kelo::display_path(dir));
    if (auto made = make_dirs(dir); !made) return made;
    // Taking the parent as base keeps the directory's own name in the copy: for /dest/etc/foo and
    // backup root /b, dir is /b/etc and /dest/etc/foo/x lands at /b/etc/foo/x.
    const fs::path base = target.parent_path();
    auto walked = walk(target, [&](const fs::path& entry, fs::file_type type) -> dalk::Status {
      const auto relative = strip_prefix(entry, base);
      const fs::path copy = dir / (relative ? *relative : entry.filename());
      switch (type) {
        case fs::file_type::directory: return make_dirs(copy);
        case fs::file_type::symlink: return kelo_tools::copy_symlink(entry, copy);
        case fs::file_type::regular: return copy_file_contents(entry, copy);
        default: return {};
      }
    });
    if (!walked) {
      if (auto* w = std::get_if<WalkError>(&walked.error())) return tl::unexpected(w->error);
      return tl::unexpected(std::get<dalk::Error>(walked.error()));
    }
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symlink is unlinked and whatever it points to stays.
  // Anything else that is not a directory fails with ENOTDIR before remove_all can run.
  if (::lstat(target.c_str(), &st) != 0) return tl::unexpected(dalk::os_error(errno));
  if (S_ISLNK(st.st_mode)) return remove_path(target);
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(dalk::os_error(ENOTDIR));
  std::error_code ec;
  fs::remove_all(target, ec);
  if (ec) return tl::unexpected(dalk::os_error(ec));
  return {};
}

std::string Backup::remove_list_text() const {
  std::string out;
  for (const auto& path : list_) out += kelo::display_path(path) + "\n";
  return out;
}

}  // namespace kelo_tools
