// Loading the configuration at start, or putting the default in its place.
#include "dalk/config/config_file.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/startup/startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dalk::startup {

namespace {

constexpr std::string_view kTarget = "dalk::config";

std::filesystem::path bad_copy_path(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".bad");
}

// Moves the document aside so the default does not destroy it.
Status keep_bad_copy(const std::filesystem::path& path) {
  const auto bad = bad_copy_path(path);
  if (std::rename(path.c_str(), bad.c_str()) != 0) {
    const int err = errno;
    return fail("Failed to keep the config as " + bad.string(),
                os_error(err));
  }
  return {};
}

}  // namespace

boost::asio::awaitable<config::Config> load_or_default_config(std::filesystem::path path) {
  // A save cut short by a crash or a power cut leaves its temporary file; the
  // document itself is whole (it is only ever replaced by a rename).
  auto remove_leftover = [path] {
    std::error_code ec;
    return std::filesystem::remove(config::temporary_path(path), ec);
  };
  if (co_await run_blocking(remove_leftover)) {
    log::info(kTarget, "Removed the temporary file of an unfinished save");
  }
  auto loaded = co_await config::load_config(path);
  if (loaded) co_return std::move(*loaded);

  const config::LoadError& failure = loaded.error();
  log::warn(kTarget, "Failed to load config. Replacing with default config",
            {log::dbg("err", failure.error.chain())});

  // Whatever kept the document from loading (its content, or a file that
  // cannot be read), it is moved aside rather than destroyed by the default.
  bool replace = true;
  if (failure.failure != config::LoadFailure::NotFound) {
    auto keep = [path] { return keep_bad_copy(path); };
    auto kept = co_await run_blocking(keep);
    if (kept) {
      log::warn(kTarget, "Kept the config that failed to load", {log::disp("path", bad_copy_path(path).string())});
    } else {
      log::warn(kTarget, "Leaving the config that failed to load in place", {log::dbg("err", kept.error().chain())});
      replace = false;
    }
  }

  config::Config fallback = config::Config::default_config();
  if (replace) {
    auto written = co_await config::write_config(fallback, path);
    if (!written) {
      log::warn(kTarget, "Failed to save default config",
                {log::dbg("err", written.error().wrap("Failed to save default config").chain())});
    }
  }
  co_return fallback;
}

}  // namespace dalk::startup
