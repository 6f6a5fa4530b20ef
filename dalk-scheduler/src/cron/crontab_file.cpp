/*
 * Loads, rewrites and extends the managed crontab file and keeps its entries in memory. The
 * operations that change the file first reload it through open_crontab(), so they work on what is
 * on disk now and not on an older copy. Removal and header repair write the whole file again in
 * place, while adding an entry appends to it. Nothing here takes a lock, so callers must keep two
 * operations from using one Crontab at the same time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "dalk/scheduler/crontab.hpp"
#include "dalk/shared/fd_io.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/text.hpp"
#include "dalk/shared/utf8.hpp"
#include "text.hpp"

namespace dalk::scheduler {
namespace {

constexpr std::string_view kTarget = "dalk_scheduler::cron";
namespace fs = std::filesystem;

Error os_error(int err) { return Error(std::error_code(err, std::system_category()).message()); }

// Ends the process, because a broken precondition is a programming error and not a failure to
// report. The length is passed explicitly since a string_view need not end in a null character.
[[noreturn]] void bug(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

// A path with a parent directory, as the handle's path must be.
fs::path parent_of(const fs::path& path) {
  // A bare name such as "jobs" has an empty parent and "dir/" has no file name; both abort.
  const fs::path parent = path.parent_path();
  if (path.empty() || !path.has_filename() || parent.empty()) bug("BUG: Failed to parse parent dir");
  return parent;
}

// False means that stat() failed for whatever reason, not only that the file is missing. Links are
// followed, so a link to a missing target counts as unreadable.
bool status_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Status write_text(int fd, std::string_view text) {
  auto written = write_all(fd, text);
  // A write() that takes no bytes would never finish: an I/O error.
  if (!written) return tl::unexpected(os_error(written.error() == 0 ? EIO : written.error()));
  return {};
}

// Replaces the file's content in place: no temporary file, so an existing
// file keeps its owner and permission bits.
Status write_in_place(const fs::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(os_error(errno));
  auto written = write_text(fd, text);
  // close() can be the first call to report a failed write, so its result counts, but it must not
  // replace an earlier error from the write itself.
  if (::close(fd) != 0 && written) written = tl::unexpected(os_error(errno));
  return written;
}

// Stricter than read_crontab(): a read error or a single invalid byte sequence fails the whole
// read.
Result<std::string> read_whole_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error(errno));
  std::string out;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return tl::unexpected(os_error(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utf8::is_valid(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

// Puts a blank line between entries and no newline after the last; no entries give an empty
// string. Callers add the final newline.
std::string render_entries(const std::vector<CronEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    if (!out.empty()) out += "\n\n";
    out += entry.render();
  }
  return out;
}

// Reloads the file, drops the entries the predicate accepts and returns how many went. When none
// match, the existing content is not rewritten.
template <typename Matches>
Result<std::size_t> remove_crontab_entries(Crontab& crontab, Matches matches) {
  if (auto opened = open_crontab(crontab); !opened) return tl::unexpected(opened.error());
  auto& entries = crontab.entries();
  const std::size_t before = entries.size();
  std::erase_if(entries, matches);
  const std::size_t dropped = before - entries.size();
  if (dropped == 0) return 0;
  std::string text = render_entries(entries);
  // Dropping the last entry leaves a file holding a single newline. The emptiness test must come
  // first, as back() on an empty string is undefined.
  if (text.empty() || text.back() != '\n') text += '\n';
  if (auto written = write_in_place(crontab.path(), text); !written) {
    return tl::unexpected(written.error());
  }
  return dropped;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

Crontab::Crontab(std::optional<fs::path> path)
    : path_(path ? std::move(*path) : fs::path(kDefaultCrontabPath)) {}

// Takes over the descriptor and closes it. The unfinished end of one block is carried in `pending`
// into the next, so a line may span several reads, and UTF-8 is checked on whole lines so that a
// character split between two blocks is not rejected.
Result<std::vector<CronEntry>> read_crontab(int fd) {
  std::vector<std::string> lines;
  std::string pending;
  char buffer[8192];
  auto finish_line = [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is not text is passed over; the others still count.
    if (utf8::is_valid(line)) lines.push_back(std::move(line));
  };
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A failed read ends the file (it would fail again at the same place,
    // for example on a directory).
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = chunk.find('\n', start)) != std::string_view::npos; start = nl + 1) {
      pending.append(chunk.substr(start, nl - start));
      finish_line(std::move(pending));
      // A moved-from string has an unspecified value, so it is cleared before the next line is
      // collected.
      pending.clear();
    }
    pending.append(chunk.substr(start));
  }
  // The last line counts even when no newline ends it.
  if (!pending.empty()) finish_line(std::move(pending));
  ::close(fd);

  if (log::enabled(log::Level::Trace, kTarget)) {
    std::string listed = "[";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += debug_quoted(lines[i]);
    }
    listed += "]";
    log::trace(kTarget, "Read full crontab: " + listed);
  }
  return parse_crontab(std::move(lines));
}

// On success the entries match the file as just read, or are empty for a new file. On failure they
// stay as they were; one line that parse_crontab() refuses is enough for that.
Status open_crontab(Crontab& crontab) {
  const fs::path& path = crontab.path();
  if (!status_readable(path)) {
    log::debug(kTarget, "Crontab file " + debug_quoted(path.native()) + " does not exist, creating it");
    const fs::path parent = parent_of(path);
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(ec.message());
    // Exclusive creation: a file that appeared since the test is read, not emptied.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      crontab.entries().clear();
      return {};
    }
    // EEXIST falls through to the read below; other errors end the call.
    if (errno != EEXIST) return tl::unexpected(os_error(errno));
  } else {
    log::debug(kTarget, "Crontab file " + debug_quoted(path.native()) + " exists, using it");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_error(errno));
  auto entries = read_crontab(fd);
  if (!entries) return tl::unexpected(entries.error());
  crontab.entries() = std::move(*entries);
  return {};
}

// Entries without a source never match, whatever source is asked for.
Result<std::size_t> remove_crontab_source(Crontab& crontab, std::string_view source) {
  return remove_crontab_entries(
      crontab, [&](const CronEntry& e) { return e.source.has_value() && *e.source == source; });
}

// The whole command has to be equal. Every entry with it goes, whatever its source.
Result<std::size_t> remove_crontab_command(Crontab& crontab, std::string_view command) {
  return remove_crontab_entries(crontab, [&](const CronEntry& e) { return e.command == command; });
}

// Returns without writing when the file already begins with the header, leading white space aside.
// Otherwise the file becomes the header, a blank line and the rendered entries; with no entries
// the check is skipped and the header alone is written.
Status ensure_crontab_disclaimer(Crontab& crontab) {
  if (auto opened = open_crontab(crontab); !opened) return opened;
  if (!crontab.entries().empty() && status_readable(crontab.path())) {
    auto content = read_whole_text(crontab.path());
    if (!content) return tl::unexpected(content.error());
    if (utf8::trim_start(*content).starts_with(kCrontabHeader)) return {};
  }
  std::string text(kCrontabHeader);
  text += '\n';
  if (!crontab.entries().empty()) {
    text += '\n';
    text += render_entries(crontab.entries());
  }
  if (text.back() != '\n') text += '\n';
  return write_in_place(crontab.path(), text);
}

Status add_crontab_entry(Crontab& crontab, CronEntry entry) {
  // A line break would split the entry, and the next read would take the remainder for a line of
  // its own.
  if (has_line_break(entry.schedule.text()) || has_line_break(entry.command) ||
      (entry.source && has_line_break(*entry.source))) {
    return fail("Crontab entry must not contain a line break");
  }
  // Adding replaces: earlier entries of the same source are removed before the new one is
  // appended. In the other order the new entry would be removed as well.
  if (auto removed = remove_crontab_source(crontab, entry.source.value_or("")); !removed) {
    return tl::unexpected(removed.error());
  }
  if (auto opened = open_crontab(crontab); !opened) return opened;
  std::string text;
  for (const auto& line : entry.lines()) {
    text += line;
    text += '\n';
  }
  // The text had to be built before this point, because entry is moved from here.
  crontab.entries().push_back(std::move(entry));
  const int fd = ::open(crontab.path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(os_error(errno));
  auto written = write_text(fd, text);
  if (::close(fd) != 0 && written) written = tl::unexpected(os_error(errno));
  return written;
}

// Only the managed file fills the crontab's entries. The other files in its directory are parsed
// so that problems reach the log; their entries are not kept, and a bad one does not fail the
// call.
Status load_crontabs(Crontab& crontab) {
  if (auto opened = open_crontab(crontab); !opened) return opened;
  const fs::path dir = parent_of(crontab.path());
  if (!status_readable(dir)) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    return {};
  }
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path path = it->path();
    std::error_code status_ec;
    if (!fs::is_regular_file(path, status_ec)) continue;  // follows links
    // The managed file has been read above. Normalising lets "/a/./b" equal "/a/b".
    if (path.lexically_normal() == crontab.path().lexically_normal()) continue;
    const std::string name = path.filename().string();
    // Passes over hidden files and backup copies such as "jobs~".
    if (name.starts_with('.') || name.ends_with('~')) continue;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      log::warn(kTarget, "Failed to open crontab file " + debug_quoted(path.native()) + ": " +
                             os_error(errno).display());
      continue;
    }
    if (auto entries = read_crontab(fd); !entries) {
      log::warn(kTarget, "Failed to parse crontab file " + debug_quoted(path.native()) + ": " +
                             entries.error().display());
    }
  }
  // A failed increment() makes the iterator equal to the end iterator and so stops the loop; the
  // error is picked up here.
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace dalk::scheduler
