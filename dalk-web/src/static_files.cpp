#include "static_files.hpp"

#include "dalk/shared/runtime.hpp"
#include "dalk/shared/text.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>

namespace dalk::web::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read and handed to the transport at once while a large file streams.
constexpr std::size_t kStreamBatch = 60 * 1024;
// The least room worth a read (unless less of the file is left): a client
// that opens its window a few bytes at a time waits until a frame's worth
// is open, as a TCP sender avoids silly windows, rather than cost a read
// of the disk per few bytes.
constexpr std::size_t kUsefulRead = 16 * 1024;

bool has_control_character(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 32 && c != 9) || c == 127) return true;
  }
  return false;
}

// Only what tells one version of a file from another.
FileVersion identity_of(const struct stat& info) {
  FileVersion identity;
  identity.device = info.st_dev;
  identity.inode = info.st_ino;
  identity.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  identity.mtime_seconds = info.st_mtim.tv_sec;
  identity.mtime_nanos = info.st_mtim.tv_nsec;
  identity.ctime_seconds = info.st_ctim.tv_sec;
  identity.ctime_nanos = info.st_ctim.tv_nsec;
  return identity;
}

// The file's headers; `info` is null when its metadata could not be read.
std::shared_ptr<const FileVersion> describe(const std::string& relative, const struct stat* info) {
  auto version = std::make_shared<FileVersion>(info != nullptr ? identity_of(*info) : FileVersion{});
  if (info != nullptr) {
    version->last_modified = dalk::http_date(info->st_mtim.tv_sec);
    std::uint64_t secs = 0;
    std::uint64_t nanos = 0;
    if (info->st_mtim.tv_sec >= 0) {
      secs = static_cast<std::uint64_t>(info->st_mtim.tv_sec);
      nanos = static_cast<std::uint64_t>(info->st_mtim.tv_nsec);
    }
    version->etag = fmt::format("{:x}:{:x}:{:x}:{:x}", static_cast<std::uint64_t>(info->st_ino),
                                static_cast<std::uint64_t>(info->st_size), secs, nanos);
  }
  version->content_type = std::string(mime_type_for(relative));
  auto disposition = fmt::format("inline; filename=\"{}\"", relative);
  if (!has_control_character(disposition)) version->disposition = std::move(disposition);
  return version;
}

void set_file_headers(const FileVersion& version, Response& response) {
  // Copied into the room a reused response keeps: no allocation per request.
  auto& headers = response.headers;
  if (!version.last_modified.empty()) headers.set_copy("last-modified", version.last_modified);
  if (!version.etag.empty()) headers.set_copy("etag", version.etag);
  headers.set_copy("content-type", version.content_type);
  if (!version.disposition.empty()) headers.set_copy("content-disposition", version.disposition);
  response.status = 200;
}

[[noreturn]] void read_failed(int error) {
  throw boost::system::system_error(error, boost::system::system_category(), "read file");
}

// Up to `limit` bytes from `offset` of the file, or without one from the
// descriptor's position; fewer only at its end.
std::string read_up_to(int fd, std::size_t limit, std::optional<std::uint64_t> offset = std::nullopt) {
  std::string data(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = offset ? ::pread(fd, data.data() + filled, limit - filled, static_cast<off_t>(*offset + filled))
                             : ::read(fd, data.data() + filled, limit - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed(errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  data.resize(filled);
  return data;
}

// Up to `limit` bytes at `offset` of the file at `path` while it is still
// `version`, from a descriptor opened for this read alone: a file that
// changed ends its answer as one that shrank does.
std::string read_version_at(const std::string& path, const FileVersion& version, std::uint64_t offset,
                            std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) read_failed(errno);
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) read_failed(errno);
  if (!version.same_file(identity_of(info))) read_failed(ESTALE);
  return read_up_to(fd, limit, offset);
}

// Batches are read on the blocking pool: on slow flash a read would
// otherwise stall every connection of this thread.
boost::asio::awaitable<std::string> read_batch_at(std::string path, std::shared_ptr<const FileVersion> version,
                                                  std::uint64_t offset, std::size_t limit) {
  auto read = [path = std::move(path), version = std::move(version), offset, limit] {
    return read_version_at(path, *version, offset, limit);
  };
  co_return co_await dalk::run_blocking(std::move(read));
}

boost::asio::awaitable<std::string> read_batch(std::shared_ptr<Descriptor> file, std::size_t limit) {
  auto read = [file, limit] { return read_up_to(file->get(), limit); };
  co_return co_await dalk::run_blocking(std::move(read));
}

// A regular file too large to keep: the length is announced and exactly
// that many bytes follow, each batch read only once the client can take it
// and no larger than what it can take, the file open only for that read.
// An answer whose client takes nothing holds neither a descriptor nor its
// bytes. A file that shrinks or changes meanwhile ends the answer early,
// which closes the connection.
// g++ 12 takes the moves of the batch into the coroutine frames below for
// overlapping copies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
boost::asio::awaitable<void> stream(const std::string& path, std::shared_ptr<const FileVersion> version,
                                    Response& response) {
  const std::uint64_t size = version->size;
  response.headers.set("content-length", std::to_string(size));
  // The head goes out now, whatever room the body finds.
  co_await response.send_head();
  std::uint64_t offset = 0;
  while (offset < size) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, kStreamBatch));
    const std::size_t room = co_await response.writable(wanted, kUsefulRead);
    auto batch = co_await read_batch_at(path, version, offset, std::min(room, wanted));
    if (batch.empty()) read_failed(EIO);
    offset += batch.size();
    if (offset == size) {
      co_await response.finish_with(std::move(batch));
      co_return;
    }
    co_await response.write(std::move(batch));
  }
  co_await response.finish();
}

// A file that is not a regular one (a FIFO, a device) cannot be opened
// again where it was: it is read from its one descriptor to its end, still
// only once the client can take what is read.
boost::asio::awaitable<void> stream_unsized(std::shared_ptr<Descriptor> file, Response& response) {
  for (;;) {
    const std::size_t room = co_await response.writable(kStreamBatch, kUsefulRead);
    const std::size_t limit = std::min(room, kStreamBatch);
    auto batch = co_await read_batch(file, limit);
    if (batch.size() < limit) {
      co_await response.finish_with(std::move(batch));
      co_return;
    }
    co_await response.write(std::move(batch));
  }
}
#pragma GCC diagnostic pop

}  // namespace

Descriptor::~Descriptor() { ::close(fd_); }

bool stays_inside(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    auto end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

boost::asio::awaitable<bool> StaticFileCache::serve(const std::string& base, const std::string& relative,
                                                    std::optional<Encoding> encoding,
                                                    Response& response) {
  if (!stays_inside(relative)) co_return false;
  const std::string path = base + "/" + relative;
  const auto now = Clock::now();
  bool recheck_now = false;
  std::optional<Kept> kept = fresh(path, now, &recheck_now);
  if (recheck_now) {
    const auto executor = co_await boost::asio::this_coro::executor;
    dalk::spawn(executor, "static file recheck", recheck(shared_from_this(), path, relative));
  }
  if (!kept) {
    // Not looked at within kFreshFor: to the disk, on the blocking pool.
    auto look = [this, path, relative, now] { return open_file(path, relative, now); };
    Opened opened = co_await dalk::run_blocking(std::move(look));
    if (opened.missing) co_return false;
    if (opened.large) {
      set_file_headers(*opened.version, response);
      co_await stream(path, std::move(opened.version), response);
      co_return true;
    }
    if (opened.unsized) {
      set_file_headers(*opened.version, response);
      co_await stream_unsized(std::move(opened.unsized), response);
      co_return true;
    }
    kept = std::move(opened.kept);
  }
  co_await send_kept(path, *kept, encoding, response);
  co_return true;
}

std::optional<boost::asio::awaitable<void>> StaticFileCache::send_fresh(std::string_view base,
                                                                        std::string_view relative,
                                                                        std::optional<Encoding> encoding,
                                                                        Response& response) {
  if (!stays_inside(relative)) return std::nullopt;
  // The key is built in room this thread keeps: nothing here suspends.
  thread_local std::string path;
  path.assign(base);
  path += '/';
  path += relative;
  std::optional<Kept> kept = fresh(path, Clock::now(), nullptr);
  if (!kept) return std::nullopt;
  return send_kept(path, *kept, encoding, response);
}

boost::asio::awaitable<void> StaticFileCache::send_kept(const std::string& path, const Kept& kept,
                                                        std::optional<Encoding> encoding, Response& response) {
  set_file_headers(*kept.version, response);
  std::shared_ptr<const std::string> body = kept.bytes;
  if (encoding && worth_compressing(kept.version->content_type, body->size())) {
    body = encoded(path, kept, *encoding);
    mark_encoded(response.headers, *encoding);
  }
  std::array<char, 24> length{};
  const auto length_end = std::to_chars(length.data(), length.data() + length.size(), body->size()).ptr;
  response.headers.set_copy("content-length",
                            std::string_view(length.data(), static_cast<std::size_t>(length_end - length.data())));
  return response.finish_shared(std::move(body));
}

StaticFileCache::Opened StaticFileCache::open_file(const std::string& path, const std::string& relative,
                                                   Clock::time_point now) {
  Opened opened;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    forget(path);
    opened.missing = true;
    return opened;
  }
  auto file = std::make_shared<Descriptor>(fd);
  struct stat info {};
  const bool have_info = ::fstat(fd, &info) == 0;
  // A directory would open but never read: it counts as missing.
  if (have_info && S_ISDIR(info.st_mode)) {
    forget(path);
    opened.missing = true;
    return opened;
  }
  auto version = describe(relative, have_info ? &info : nullptr);
  const bool small = have_info && S_ISREG(info.st_mode) &&
                     static_cast<std::uint64_t>(info.st_size) <= kLargestKept;
  if (!small) {
    opened.version = std::move(version);
    // A regular file is opened again for each batch; this descriptor goes now.
    if (have_info && S_ISREG(info.st_mode)) {
      opened.large = true;
    } else {
      opened.unsized = std::move(file);
    }
    return opened;
  }
  opened.kept = revalidate(path, *version, now);
  if (!opened.kept) {
    // One byte more than the size tells a file that grew while being read.
    auto bytes = std::make_shared<std::string>(read_up_to(fd, version->size + 1));
    opened.kept = Kept{version, bytes};
    if (bytes->size() == version->size) keep(path, *opened.kept, now);
  }
  return opened;
}

std::optional<StaticFileCache::Kept> StaticFileCache::fresh(const std::string& path, Clock::time_point now,
                                                            bool* recheck) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return std::nullopt;
  Entry& entry = it->second;
  const auto age = now - entry.checked;
  if (age >= kFreshFor) return std::nullopt;
  if (age >= kRecheckAfter && !entry.rechecking) {
    if (recheck == nullptr) return std::nullopt;
    entry.rechecking = true;
    *recheck = true;
  }
  entry.used = now;
  return Kept{entry.version, entry.bytes};
}

boost::asio::awaitable<void> StaticFileCache::recheck(std::shared_ptr<StaticFileCache> cache, std::string path,
                                                      std::string relative) {
  auto look = [cache, path, relative] {
    try {
      // What it finds is kept (or forgotten) as a waiting request's look would be.
      (void)cache->open_file(path, relative, Clock::now());
    } catch (const std::exception&) {
      // A read error: the copy goes stale and the next request looks itself.
    }
    std::lock_guard lock(cache->mu_);
    auto it = cache->entries_.find(path);
    if (it != cache->entries_.end()) it->second.rechecking = false;
  };
  co_await dalk::run_blocking(std::move(look));
}

std::optional<StaticFileCache::Kept> StaticFileCache::revalidate(const std::string& path,
                                                                 const FileVersion& version,
                                                                 Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end() || !it->second.version->same_file(version)) return std::nullopt;
  it->second.checked = std::max(it->second.checked, now);
  it->second.used = now;
  return Kept{it->second.version, it->second.bytes};
}

void StaticFileCache::keep(const std::string& path, const Kept& kept, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto& entry = entries_[path];
  // Two looks at the disk crossed (a request's and a background one): the
  // one that looked last wins, so a change once seen is never undone.
  if (entry.bytes && entry.checked > now) return;
  kept_bytes_ -= entry_bytes(entry);
  entry = Entry{kept.version, kept.bytes, {}, now, now};
  kept_bytes_ += entry_bytes(entry);
  trim_locked();
}

std::shared_ptr<const std::string> StaticFileCache::encoded(const std::string& path, const Kept& kept,
                                                            Encoding encoding) {
  const auto slot = static_cast<std::size_t>(encoding);
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.version == kept.version && it->second.encoded[slot]) {
      return it->second.encoded[slot];
    }
  }
  auto made = std::make_shared<const std::string>(compress_whole(encoding, *kept.bytes));
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.version == kept.version && !it->second.encoded[slot]) {
    it->second.encoded[slot] = made;
    kept_bytes_ += made->size();
    trim_locked();
  }
  return made;
}

void StaticFileCache::forget(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);
  if (it == entries_.end()) return;
  kept_bytes_ -= entry_bytes(it->second);
  entries_.erase(it);
}

std::size_t StaticFileCache::entry_bytes(const Entry& entry) {
  std::size_t total = entry.bytes ? entry.bytes->size() : 0;
  for (const auto& form : entry.encoded) {
    if (form) total += form->size();
  }
  return total;
}

void StaticFileCache::trim_locked() {
  // The least recently used go first; a budget of a few MiB holds a few
  // hundred entries at most, so a scan is cheap.
  while (kept_bytes_ > kBudget && !entries_.empty()) {
    auto oldest = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    kept_bytes_ -= entry_bytes(oldest->second);
    entries_.erase(oldest);
  }
}

}  // namespace dalk::web::detail
