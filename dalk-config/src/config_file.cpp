#include "dalk/config/config_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "dalk/json/reader.hpp"
#include "dalk/json/writer.hpp"
#include "dalk/shared/fd_io.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/utf8.hpp"

namespace dalk::config {
namespace {

// Closes the descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, reporting the result.
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

Status write_whole(int fd, std::string_view data) {
  auto written = write_all(fd, data);
  if (written) return {};
  if (written.error() == 0) return fail("failed to write whole buffer");
  return tl::unexpected(os_error(written.error()));
}

// Runs `job` on the blocking pool; a job that cannot complete (the pool is
// shut down, the job throws) gives `failed()` instead. (g++ 12 destroys a
// capturing temporary inside a co_await twice: callers pass named jobs.)
template <typename T, typename F>
boost::asio::awaitable<T> on_blocking_pool(F job, T (*failed)()) {
  std::optional<T> result;
  try {
    auto awaited = run_blocking(std::move(job));
    result.emplace(co_await std::move(awaited));
  } catch (...) {
    result.emplace(failed());
  }
  co_return std::move(*result);
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return path.parent_path() / (stem + ".tmp");
}

// Not dalk::write_file_atomically: the configuration's temporary file has a
// fixed, known name (temporary_path) that is reused rather than left beside
// it.
Status replace_file_atomically_sync(const std::filesystem::path& path, std::string_view data) {
  const std::filesystem::path tmp = temporary_path(path);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) return tl::unexpected(os_error(errno));
  // A stale temporary file keeps its old mode through open(); the document
  // holds API keys, so it is made owner-only before anything is written.
  if (::fchmod(fd.get(), 0600) != 0) return tl::unexpected(os_error(errno));
  if (auto written = write_whole(fd.get(), data); !written) return written;
  if (::fsync(fd.get()) != 0) return tl::unexpected(os_error(errno));
  if (fd.close() != 0) return tl::unexpected(os_error(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return tl::unexpected(os_error(errno));
  // Makes the rename durable: the directory entry reaches storage too. The
  // new document is in place already, so a failure here is no failed save.
  if (auto ec = sync_directory(path.parent_path())) {
    log::warn("dalk::config", "Config saved, but its directory could not be flushed to storage",
              {log::disp("path", path.parent_path().string()), log::dbg("err", os_error_text(ec.value()))});
  }
  return {};
}

namespace {
// The whole text in memory first, so a failed serialisation never touches
// the file.
Result<std::string> serialize_config(const Config& config) {
  std::string buffer;
  json::Writer writer(buffer);
  if (auto s = config.serialize(writer); !s) return fail("Failed to serialize config", s.error());
  return buffer;
}
}  // namespace

Status write_config_sync(const Config& config, const std::filesystem::path& path) {
  auto buffer = serialize_config(config);
  if (!buffer) return tl::unexpected(buffer.error());
  if (auto s = replace_file_atomically_sync(path, *buffer); !s) {
    return fail("Failed to replace config file", s.error());
  }
  return {};
}

boost::asio::awaitable<Status> replace_file_atomically(std::filesystem::path path, std::string data) {
  auto job = [path = std::move(path), data = std::move(data)] { return replace_file_atomically_sync(path, data); };
  auto failed = +[]() -> Status { return fail("background task failed"); };
  auto awaited = on_blocking_pool<Status>(std::move(job), failed);
  co_return co_await std::move(awaited);
}

boost::asio::awaitable<Status> write_config(const Config& config, std::filesystem::path path) {
  auto buffer = serialize_config(config);
  if (!buffer) co_return tl::unexpected(buffer.error());
  auto replacing = replace_file_atomically(std::move(path), std::move(*buffer));
  Status replaced = co_await std::move(replacing);
  if (!replaced) co_return fail("Failed to replace config file", replaced.error());
  co_return Status{};
}

boost::asio::awaitable<Status> save_config(const ConfigFile& file) {
  auto writing = write_config(file.config, file.path);
  co_return co_await std::move(writing);
}

namespace {

tl::unexpected<LoadError> load_error(LoadFailure failure, std::string message, Error cause) {
  return tl::unexpected(LoadError{failure, Error(std::move(message), std::move(cause))});
}

}  // namespace

tl::expected<Config, LoadError> load_config_sync(const std::filesystem::path& path) {
  constexpr const char* kRead = "Failed to read config file";
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    return load_error(err == ENOENT ? LoadFailure::NotFound : LoadFailure::Unreadable, kRead, os_error(err));
  }
  std::string text;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return load_error(LoadFailure::Unreadable, kRead, os_error(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!utf8::is_valid(text)) return load_error(LoadFailure::Unreadable, kRead, Error("stream did not contain valid UTF-8"));
  auto config = Config::deserialize(text);
  if (!config) return load_error(LoadFailure::Malformed, "Failed to deserialize config", config.error());
  if (auto valid = config->validate(); !valid) {
    return load_error(LoadFailure::Invalid, "Config validation failed", valid.error());
  }
  return std::move(*config);
}

boost::asio::awaitable<tl::expected<Config, LoadError>> load_config(std::filesystem::path path) {
  using R = tl::expected<Config, LoadError>;
  auto job = [path = std::move(path)] { return load_config_sync(path); };
  auto failed = +[]() -> R {
    return tl::unexpected(
        LoadError{LoadFailure::Unreadable, Error("Failed to read config file", Error("background task failed"))});
  };
  auto awaited = on_blocking_pool<R>(std::move(job), failed);
  co_return co_await std::move(awaited);
}

}  // namespace dalk::config
