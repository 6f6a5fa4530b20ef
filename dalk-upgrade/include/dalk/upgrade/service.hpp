#pragma once
// The firmware update's shared state and its operations: the upgrade check,
// the download with progress, verification and installation, the
// auto-upgrade setting and the auto-upgrade task. One state per process;
// copies share every handle. Every operation try-locks `upgrade_lock`, so a
// second one fails at once with UpgradeInProgress instead of waiting.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "dalk/config/config_file.hpp"
#include "dalk/device/device_manager.hpp"
#include "dalk/http/client.hpp"
#include "dalk/http/url.hpp"
#include "dalk/scheduler/scheduler.hpp"
#include "dalk/shared/runtime.hpp"
#include "dalk/shared/sync.hpp"
#include "dalk/upgrade/check.hpp"
#include "dalk/upgrade/errors.hpp"
#include "dalk/upgrade/schedule.hpp"
#include "dalk/upgrade/status.hpp"

namespace dalk::upgrade {

struct KnownImage {
  std::string url;
  std::uint64_t file_size = 0;
};
using KnownImages = std::map<std::string, KnownImage>;

// The update code's one HTTP client (connect timeout, stall abort), built on
// first use.
std::shared_ptr<const http::Client> upgrade_http_client();

struct UpgradeServiceImpl {
  std::filesystem::path firmware_path;  // /tmp/firmware.tar
  StatusSender status = watch::channel<std::optional<UpgradeStatus>>(std::nullopt).first;
  // Held for each operation; guards the index base address (absent: the
  // built-in one).
  std::shared_ptr<Mutex<std::optional<http::Url>>> upgrade_lock;
  // Images the update checks found, by hash; only these can be fetched and installed.
  std::shared_ptr<Mutex<KnownImages>> known_images;
  std::shared_ptr<device::DeviceManager> device_manager;
  std::shared_ptr<const http::Client> http_client;
  std::shared_ptr<scheduler::Scheduler> scheduler;
  // The "autoupgrade" job's action: raises the auto-upgrade trigger.
  scheduler::AsyncAction auto_upgrade_job;
  std::shared_ptr<RwLock<config::ConfigFile>> config;
  std::filesystem::path mount_table = "/proc/mounts";
};

// ------------------------------------------------------------ check

struct ReleaseSummary {
  std::string version;
  std::string description;
};
struct LatestRelease {
  AvailableRelease release;
  std::vector<ReleaseSummary> previous_releases;  // newest first
};

boost::asio::awaitable<tl::expected<std::optional<LatestRelease>, UpgradeError>> run_upgrade_check(
    const UpgradeServiceImpl& state);

// --------------------------------------------------------- download

struct DownloadProgress {
  float downloaded_mb = 0;
  float total_mb = 0;
};
struct DownloadFinished {
  std::string hash;  // the computed digest, 64 upper-case hex digits
};
// Progress reports, then one final item: DownloadFinished or an error.
using DownloadItem = tl::expected<std::variant<DownloadProgress, DownloadFinished>, UpgradeError>;

// Starts the download of the known image `hash` (exact text) into
// `firmware_path` as a detached task and returns its reports. Dropping the
// receiver does not stop the download.
mpsc::Receiver<DownloadItem> start_firmware_download(const Executor& ex,
                                                     const UpgradeServiceImpl& state,
                                                     std::string hash);

// ------------------------------------------------------ installation

// SHA-256 of the file as 64 upper-case hex digits (blocking).
Result<std::string> compute_file_digest(const std::filesystem::path& path);
// The file's digest against `expected`, ignoring letter case (blocking).
tl::expected<void, ImageVerifyError> verify_file_digest(const std::filesystem::path& path,
                                                        std::string_view expected);

// Verifies `firmware_path` against `hash`, which must be a known image's,
// and installs it keeping the settings.
boost::asio::awaitable<tl::expected<void, UpgradeError>> verify_and_install(
    const UpgradeServiceImpl& state, std::string hash);

// -------------------------------------------------------- auto-upgrade

// Removes every "autoupgrade" job and, when enabled, adds one for the pattern.
boost::asio::awaitable<Status> reschedule_auto_upgrade(scheduler::Scheduler& scheduler,
                                                       scheduler::AsyncAction job,
                                                       config::AutoUpgradeConfig record);

struct AutoUpgradeSetting {
  bool enabled = false;
  std::optional<UpgradeFrequency> frequency;
  std::optional<std::uint32_t> hour;
  std::optional<std::uint32_t> minute;
};

// Builds the pattern (UTC time of day moved into the device's zone), replaces
// the job and stores and saves the record. Errors carry the reply text.
boost::asio::awaitable<Status> set_auto_upgrade(const UpgradeServiceImpl& state, bool enabled,
                                                std::optional<std::uint32_t> frequency,
                                                std::optional<std::uint32_t> hour,
                                                std::optional<std::uint32_t> minute);
// The stored setting; hour and minute are those of the job's next run (UTC).
boost::asio::awaitable<AutoUpgradeSetting> get_auto_upgrade(const UpgradeServiceImpl& state);

// One unattended attempt: check, download, verify and install.
boost::asio::awaitable<Status> auto_upgrade_task(const UpgradeServiceImpl& state);
// Waits for the trigger, runs one attempt, and again; never returns. A
// trigger raised during an attempt is lost.
boost::asio::awaitable<void> run_auto_upgrade_task(UpgradeServiceImpl state,
                                                   std::shared_ptr<Notify> trigger);

}  // namespace dalk::upgrade
