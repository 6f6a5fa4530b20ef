/*
 * Lays a source tree over a destination, first taking away what a remove-list names and handing
 * each entry that must go to a Backup. copy_command builds the paths and the Backup; copy_tree
 * applies the list and then walks the source, calling lay_entry for each entry. lay_entry looks at
 * what stands at the target, has it cleared if it is in the way, and creates the new entry. The
 * same Backup serves both phases through CopyJob, and copy_command asks it for a new remove-list
 * at the end. The first error stops the run, and the steps before it are not undone here.
 */
#include "kelo/tools/copy.hpp"

#include "fs_ops.hpp"
#include "glob.hpp"
#include "kelo/file.hpp"
#include "kelo/log.hpp"
#include "dalk/shared/utf8.hpp"
#include "kelo/text.hpp"
#include "kelo/tools/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace kelo_tools {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopyTarget = "kelo_tools::copy";

// Both alternatives end in a dalk::Error, so callers get one plain Status whether the walk itself
// or the visitor failed.
dalk::Status unwrap_walk(const tl::expected<void, std::variant<WalkError, dalk::Error>>& walked) {
  if (walked) return {};
  if (const auto* w = std::get_if<WalkError>(&walked.error())) return tl::unexpected(w->error);
  return tl::unexpected(std::get<dalk::Error>(walked.error()));
}

// Saves and deletes one entry by its own type; other types stay.
dalk::Status clear_entry(Backup& backup, const fs::path& entry, fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return backup.backup_dir(entry);
    case fs::file_type::symlink: return backup.backup_symlink(entry);
    case fs::file_type::regular: return backup.backup_file(entry);
    default: return {};
  }
}

// One remove-list line: the entries directly inside DEST/<parent> whose names
// match the line's last component.
dalk::Status apply_remove_line(const CopyJob& job, const std::string& line) {
  fs::path relative;
  bool climbs = false;
  for (const auto& part : fs::path(line).relative_path()) {  // lines are relative to DEST, even with a leading "/"
    if (part.empty() || part == ".") continue;
    if (part == "..") climbs = true;
    relative /= part;
  }
  // A line such as "/" or "." has no component left and would mean DEST itself, so it does
  // nothing.
  if (relative.empty()) return {};
  const std::string name = relative.filename().string();
  if (climbs || name.empty() || name == "." || name == "..") {
    kelo::log::warn(kCopyTarget, "Skipping remove-list line without a plain name inside the destination: " +
                                 dalk::utf8::lossy(line));
    return {};
  }
  const fs::path dir = job.dest / relative.parent_path();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {};  // missing parent or not a directory: nothing to remove

  auto pattern = NamePattern::compile(name);
  if (!pattern) return tl::unexpected(pattern.error());
  // The matches are collected before the first one is removed, because it is unspecified whether a
  // directory iterator sees changes made while it is running.
  std::vector<std::pair<fs::path, fs::file_type>> matches;
  fs::directory_iterator it(dir, ec);
  if (ec) return dalk::fail("IO error for operation on " + kelo::display_path(dir) + ": " + dalk::os_error_text(ec));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (!pattern->matches(it->path().filename().native())) continue;
    // The type comes from the entry itself, so a symlink to a directory is cleared as a link and
    // not as the directory behind it.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    matches.emplace_back(it->path(), status.type());
  }
  // A failed increment(ec) turns the iterator into the end iterator, so the loop can finish
  // normally with an error pending. Checking here keeps a half-read directory from being treated
  // as complete.
  if (ec) return dalk::fail("IO error for operation on " + kelo::display_path(dir) + ": " + dalk::os_error_text(ec));
  for (const auto& [entry, type] : matches) {
    if (auto cleared = clear_entry(job.backup, entry, type); !cleared) return cleared;
  }
  return {};
}

// Reads the list line by line through a small buffer; the list itself is
// never held whole, and neither is a line longer than any path could be.
class LineReader {
 public:
  // Takes ownership of the descriptor and closes it in the destructor, which is why copying is
  // disabled.
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader() { ::close(fd_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  static constexpr std::size_t kMaxLine = 64 * 1024;

  // The next line without its "\n" (nothing at the end), or the read error;
  // a line beyond kMaxLine fails as a name too long.
  dalk::Result<std::optional<std::string>> next() {
    std::string line;
    for (;;) {
      if (pos_ == end_) {
        // A last line without "\n" is still returned. The call after it finds an empty line at the
        // end and returns nothing, so a list ending in "\n" gives no extra empty line.
        if (eof_) return line.empty() ? std::nullopt : std::optional<std::string>(std::move(line));
        const ssize_t n = ::read(fd_, buf_, sizeof buf_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(dalk::os_error(errno));
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        eof_ = n == 0;
        continue;
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      const auto len = nl == nullptr ? end_ - pos_ : static_cast<std::size_t>(static_cast<const char*>(nl) - start);
      // line never grows beyond kMaxLine, so the subtraction cannot wrap. With 65530 bytes held, a
      // further piece of 6 still fits and one of 7 fails.
      if (len > kMaxLine - line.size()) return tl::unexpected(dalk::os_error(ENAMETOOLONG));
      line.append(start, len);
      if (nl == nullptr) {
        // The line goes on past this buffer: keep the piece, mark the buffer as used up and let
        // the loop refill it.
        pos_ = end_;
        continue;
      }
      pos_ += len + 1;
      return std::optional<std::string>(std::move(line));
    }
  }

 private:
  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
};

// Needs job.remove_list to be set, which copy_tree checks. Lines take effect as they are read, so
// a bad line stops the run after the earlier ones have been applied.
dalk::Status apply_remove_list(const CopyJob& job) {
  const int fd = ::open(job.remove_list->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(dalk::os_error(errno));
  LineReader reader(fd);
  for (;;) {
    auto line = reader.next();
    if (!line) return tl::unexpected(line.error());
    if (!*line) return {};
    std::string& text = **line;
    // Lists with "\r\n" line ends work too; the "\r" must go before the empty check, or a blank
    // line would count as a name.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!dalk::utf8::is_valid(text)) return dalk::fail("stream did not contain valid UTF-8");
    if (text.empty()) continue;
    if (auto applied = apply_remove_line(job, text); !applied) return applied;
  }
}

enum class Present { Nothing, File, Symlink, LinkToDir, DirOrOther };

// Uses lstat so that a link is seen as a link; only ENOENT means a free place, and other errors
// are passed on.
dalk::Result<Present> what_is_at(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Present::Nothing;
    return tl::unexpected(dalk::os_error(errno));
  }
  if (S_ISREG(st.st_mode)) return Present::File;
  if (S_ISLNK(st.st_mode)) {
    struct stat followed {};
    // A dangling link makes stat fail and so counts as a plain Symlink, which gets replaced like a
    // file.
    const bool to_dir = ::stat(target.c_str(), &followed) == 0 && S_ISDIR(followed.st_mode);
    return to_dir ? Present::LinkToDir : Present::Symlink;
  }
  return Present::DirOrOther;
}

// Clears what stands at the target for a source entry of `type`; false when
// the target is kept as it is.
dalk::Result<bool> clear_target(Backup& backup, const fs::path& target, fs::file_type type, Present present) {
  const bool dir_like = type != fs::file_type::regular && type != fs::file_type::symlink;
  switch (present) {
    case Present::Nothing: return true;
    case Present::File: return backup.backup_file(target).map([] { return true; });
    case Present::Symlink: return backup.backup_symlink(target).map([] { return true; });
    // A source directory merges into an existing directory, or into a link to one: the target
    // stays and the walk goes on to lay the children inside it. A source file or symlink takes the
    // place of either.
    case Present::LinkToDir:
      if (dir_like) return false;
      return backup.backup_symlink(target).map([] { return true; });
    case Present::DirOrOther:
      if (dir_like) return false;
      return backup.backup_dir(target).map([] { return true; });
  }
  return true;
}

dalk::Status lay_entry(const CopyJob& job, const fs::path& entry, fs::file_type type) {
  const auto relative = strip_prefix(entry, job.src);
  // The root gives an empty relative path. Joining that would add a trailing "/" to DEST, and
  // lstat would then look through a symlink there instead of at it.
  const fs::path target = relative && !relative->empty() ? job.dest / *relative : job.dest;
  auto present = what_is_at(target);
  if (!present) return tl::unexpected(present.error());
  // Reported before the target is created, while it is still known that nothing stood there.
  if (*present == Present::Nothing) job.backup.record_new_path(target);
  auto cleared = clear_target(job.backup, target, type, *present);
  if (!cleared) return tl::unexpected(cleared.error());
  if (!*cleared) return {};
  const std::string shown = kelo::display_path(target);
  switch (type) {
    case fs::file_type::regular:
      kelo::log::info(kCopyTarget, "(f) " + shown);
      return copy_file_contents(entry, target);
    case fs::file_type::directory: {
      kelo::log::info(kCopyTarget, "(d) " + shown);
      std::error_code ec;
      fs::create_directories(target, ec);
      if (ec) return tl::unexpected(dalk::os_error(ec));
      return {};
    }
    case fs::file_type::symlink:
      kelo::log::info(kCopyTarget, "(s) " + shown);
      return kelo_tools::copy_symlink(entry, target);
    default:
      return dalk::Status{};  // pipes, sockets and devices are not re-created
  }
}

}  // namespace

// Removal comes first, so that a pattern cannot match entries this same copy has just laid. The
// walk is top-down, so a directory is in place before its children arrive.
dalk::Status copy_tree(const CopyJob& job) {
  if (job.remove_list) {
    if (auto removed = apply_remove_list(job); !removed) return removed;
  }
  return unwrap_walk(walk(job.src, [&](const fs::path& entry, fs::file_type type) { return lay_entry(job, entry, type); }));
}

// The backup directory uses the same two names as the source: a tree called rootfs_name and a list
// called remove_list_name.
dalk::Status copy_command(const fs::path& source, const fs::path& dest, const std::optional<fs::path>& backup_dir,
                          const std::string& rootfs_name, const std::string& remove_list_name) {
  const fs::path source_tree = source / rootfs_name;
  const fs::path source_list = source / remove_list_name;
  std::optional<fs::path> backup_tree;
  if (backup_dir) backup_tree = *backup_dir / rootfs_name;
  Backup backup(dest, backup_tree);

  std::error_code ec;
  (void)fs::status(source_list, ec);  // an unreadable list counts as absent
  const std::optional<fs::path> remove_list = ec ? std::nullopt : std::optional<fs::path>(source_list);

  if (auto copied = copy_tree(CopyJob{source_tree, dest, remove_list, backup}); !copied) return copied;
  // Reached only after the whole copy succeeded; with no backup directory or an empty list there
  // is nothing to write.
  if (!backup_dir || backup.list().empty()) return {};
  // Nothing may have been saved yet, so the backup directory may not exist.
  fs::create_directories(*backup_dir, ec);
  if (ec) return tl::unexpected(dalk::os_error(ec));
  auto written = kelo::write_file_atomic(*backup_dir / remove_list_name, backup.remove_list_text());
  if (!written) return tl::unexpected(written.error().cause);
  return {};
}

}  // namespace kelo_tools
