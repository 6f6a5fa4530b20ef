/*
 * Provides the file copy, the tree walk and the path arithmetic that the copy builds on. walk
 * hands each entry to a visitor before descending into it, and strip_prefix turns such an entry
 * into a path relative to the root. Errors come back as values, through errno or std::error_code.
 */
#include "fs_ops.hpp"

#include "dalk/shared/fd_io.hpp"
#include "kelo/file.hpp"
#include "kelo/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kelo_tools {

namespace fs = std::filesystem;


dalk::Status copy_file_contents(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return tl::unexpected(dalk::os_error(errno));
  // The mode is read from the open descriptor, so it belongs to the very file whose contents are
  // copied.
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    const int err = errno;
    ::close(in);
    return tl::unexpected(dalk::os_error(err));
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return tl::unexpected(dalk::os_error(err));
  }
  int err = 0;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    // A write() that takes no bytes would never finish: an I/O error.
    if (auto written = dalk::write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(n))); !written) {
      err = written.error() == 0 ? EIO : written.error();
      break;
    }
  }
  // The mode given to open is cut by the umask and ignored for a file that already exists, so it
  // is set again. It comes after the writes because writing can clear the set-user-ID and
  // set-group-ID bits.
  if (err == 0 && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
  ::close(in);
  // close can report a delayed write error, which counts unless an earlier error is already held.
  if (::close(out) != 0 && err == 0) err = errno;
  if (err != 0) return tl::unexpected(dalk::os_error(err));
  return {};
}

namespace {

WalkError walk_error(const fs::path& path, const std::error_code& ec) {
  return WalkError{dalk::Error("IO error for operation on " + kelo::display_path(path) + ": " +
                               dalk::os_error_text(ec))};
}

}  // namespace

tl::expected<void, std::variant<WalkError, dalk::Error>> walk(const fs::path& root, const Visitor& visit) {
  using Out = tl::expected<void, std::variant<WalkError, dalk::Error>>;
  std::error_code ec;
  const fs::file_status root_status = fs::status(root, ec);  // the root itself is followed
  if (ec) return Out(tl::unexpect, walk_error(root, ec));
  if (auto visited = visit(root, root_status.type()); !visited) return Out(tl::unexpect, visited.error());
  // A root that is not a directory is a complete walk of one entry.
  if (root_status.type() != fs::file_type::directory) return {};

  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) return Out(tl::unexpect, walk_error(root, ec));
  for (const fs::recursive_directory_iterator end; it != end;) {
    // Copied because increment moves the iterator on, and the path is still needed to name the
    // place of an increment error.
    const fs::path entry = it->path();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return Out(tl::unexpect, walk_error(entry, ec));
    if (auto visited = visit(entry, status.type()); !visited) return Out(tl::unexpect, visited.error());
    it.increment(ec);
    if (ec) return Out(tl::unexpect, walk_error(entry, ec));
  }
  return {};
}

// Purely lexical: the disk is not consulted and ".." is not resolved. With root "/src/",
// "/src/./etc/x" gives "etc/x", while "/srcs/x" gives nothing because whole components are
// compared.
std::optional<fs::path> strip_prefix(const fs::path& path, const fs::path& root) {
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& c : p) {
      if (c.empty() || c == ".") continue;
      out.push_back(c);
    }
    return out;
  };
  const auto p = parts(path);
  const auto r = parts(root);
  if (r.size() > p.size() || (path.is_absolute() != root.is_absolute())) return std::nullopt;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (p[i] != r[i]) return std::nullopt;
  }
  fs::path rest;
  for (std::size_t i = r.size(); i < p.size(); ++i) rest /= p[i];
  return rest;
}

}  // namespace kelo_tools
