// The upgrade check, verification and installation, the auto-upgrade
// setting and the auto-upgrade task.

#include <fmt/format.h>

#include "dalk/config/shared_config.hpp"
#include "dalk/shared/change_owner.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/tooling/update_index.hpp"
#include "dalk/upgrade/service.hpp"
#include "text.hpp"

namespace dalk::upgrade {
namespace {

using boost::asio::awaitable;
constexpr std::string_view kOperationsTarget = "dalk_upgrade::firmware";
// Ties three steps together: reschedule_auto_upgrade cancels and schedules jobs under this source,
// and get_auto_upgrade finds the job by it. If the texts differed, old jobs would stay beside new
// ones.
constexpr std::string_view kJobSource = "autoupgrade";

}  // namespace

// Has three outcomes: an error, an empty optional when the index answers with no releases, or the
// latest release with the others behind it. It also records the image's address and size under its
// checksum in known_images, which later lets verify_and_install accept that hash.
awaitable<tl::expected<std::optional<LatestRelease>, UpgradeError>> run_upgrade_check(
    const UpgradeServiceImpl& state) {
  using Checked = tl::expected<std::optional<LatestRelease>, UpgradeError>;
  // try_lock does not wait: a check that meets another check or an installation fails at once with
  // UpgradeInProgress. The guard lives to the end of the coroutine, so the lock covers the index
  // request as well.
  auto guard = state.upgrade_lock->try_lock();
  if (!guard)
    co_return Checked(tl::unexpect, UpgradeError::of(UpgradeError::Kind::UpgradeInProgress));
  auto identity = co_await state.device_manager->firmware_info();
  if (!identity) {
    log::error(kOperationsTarget, "Failed to detect current firmware version");
    co_return Checked(tl::unexpect,
                      UpgradeError::of(UpgradeError::Kind::FailedToDetectCurrentVersion));
  }
  log::info(kOperationsTarget, "Checking for firmware upgrade",
            {log::str("platform", tooling::kBoardName), log::str("version", identity->version)});
  // The lock also guards a value, the optional base address for the index, which is copied out
  // while the guard is held.
  const std::optional<http::Url> base = **guard;
  const std::string running = identity->version;
  auto answer = co_await check_for_upgrade(base, *state.http_client, running);
  if (!answer) {
    log::error(
        kOperationsTarget, "Failed to check for firmware upgrade",
        {log::str("error", display(answer.error())), log::str("platform", tooling::kBoardName)});
    co_return Checked(tl::unexpect, UpgradeError::unable_to_check(answer.error()));
  }
  // No list and an empty list both mean no upgrade, which is a success and not an error. This test
  // also makes list.front() below valid.
  if (!*answer || (*answer)->empty()) {
    log::info(kOperationsTarget, "No firmware upgrade available");
    co_return std::nullopt;
  }
  const auto& list = **answer;
  LatestRelease latest;
  // The order of the answer decides, no versions are compared here: a list of C, B, A gives
  // release C with previous releases B and A.
  latest.release = list.front();
  for (std::size_t i = 1; i < list.size(); ++i)
    latest.previous_releases.push_back({list[i].version, list[i].description});
  // An image the index gives no checksum for can never be verified, so it
  // is not offered for download.
  if (latest.release.hash != kNoChecksum) {
    // Entries are keyed by checksum, so a repeated check overwrites its own entry, and images
    // found by earlier checks stay listed.
    auto images = co_await state.known_images->lock();
    (*images)[latest.release.hash] = KnownImage{latest.release.url, latest.release.size_bytes};
  }
  log::info(kOperationsTarget, "Firmware upgrade available",
            {log::str("hash", latest.release.hash), log::str("version", latest.release.version),
             log::disp("file_size", latest.release.size_bytes)});
  co_return std::optional(std::move(latest));
}

// Installs the file already at firmware_path; nothing is downloaded here. It refuses while the
// upgrade lock is taken, then requires the hash to be in known_images, then digests the file, and
// only then hands it to the device manager. The first two refusals leave the status watch
// untouched, while a failed digest or a failed upgrade publishes Failed.
awaitable<tl::expected<void, UpgradeError>> verify_and_install(const UpgradeServiceImpl& state,
                                                               std::string hash) {
  using Installed = tl::expected<void, UpgradeError>;
  log::info(kOperationsTarget, "Starting firmware verification and upgrade", {log::str("hash", hash)});
  auto guard = state.upgrade_lock->try_lock();
  if (!guard)
    co_return Installed(tl::unexpect, UpgradeError::of(UpgradeError::Kind::UpgradeInProgress));
  // Only an image whose digest came from the update index is installed.
  bool known = false;
  {
    // The inner block gives this lock back before the digest and the upgrade, so it is not held
    // across those slow steps.
    auto images = co_await state.known_images->lock();
    const std::string wanted = lower(hash);
    // Keys keep the spelling of the index, so both sides are lowered: a request for ab12 matches a
    // key AB12, which a plain map lookup would miss.
    for (const auto& [key, image] : *images) known = known || lower(key) == wanted;
  }
  if (!known) {
    log::warn(kOperationsTarget, "Firmware with requested hash not found", {log::str("hash", hash)});
    co_return Installed(tl::unexpect, UpgradeError::of(UpgradeError::Kind::NoImageWithHash));
  }
  publish_upgrade_status(state.status, UpgradeStatus::of(UpgradeStatus::Kind::Installing));
  log::info(kOperationsTarget, "Verifying firmware hash", {log::str("hash", hash)});
  // Digesting a whole image is slow, so it goes through run_blocking instead of holding up this
  // coroutine's executor. The lambda carries its own copies of the path and the hash.
  auto verify = [path = state.firmware_path, hash] { return verify_file_digest(path, hash); };
  auto verified = co_await run_blocking(verify);
  if (!verified) {
    log::warn(kOperationsTarget, "Failed to verify downloaded firmware",
              {log::str("hash", hash), log::str("error", verified.error().display())});
    publish_upgrade_status(state.status, UpgradeStatus::of(UpgradeStatus::Kind::Failed));
    // A file that could not be read is reported apart from one with the wrong digest, which passes
    // on both the expected and the actual value.
    if (verified.error().kind == ImageVerifyError::Kind::ReadFailed) {
      co_return Installed(tl::unexpect, UpgradeError::of(UpgradeError::Kind::VerifyFailed));
    }
    co_return Installed(tl::unexpect, UpgradeError::hash_mismatch(verified.error().expected,
                                                                  verified.error().actual));
  }
  log::info(kOperationsTarget, "Firmware verification successful, starting upgrade",
            {log::str("hash", hash)});
  const std::string image = state.firmware_path.string();
  auto installed = co_await state.device_manager->system_upgrade(image, true);
  if (!installed) {
    log::warn(kOperationsTarget, "Upgrade failed", {log::str("error", installed.error().display())});
    publish_upgrade_status(state.status, UpgradeStatus::of(UpgradeStatus::Kind::Failed));
    co_return Installed(tl::unexpect, UpgradeError::of(UpgradeError::Kind::UpgradeFailed));
  }
  // The lock is given up before the closing log line. Success publishes no further status, so the
  // last one published here is Installing.
  guard.reset();
  log::info(kOperationsTarget, "Firmware upgrade completed successfully");
  co_return Installed();
}

// Replaces the auto-upgrade job. Cancelling comes first whatever the record says, so a disabled
// record ends in success with nothing scheduled. An enabled record without a cron is an error, and
// the old job is already cancelled by then.
awaitable<Status> reschedule_auto_upgrade(scheduler::Scheduler& scheduler,
                                          scheduler::AsyncAction job,
                                          config::AutoUpgradeConfig record) {
  const std::string source(kJobSource);
  co_await scheduler.cancel_jobs_by_source(source);
  if (!record.enabled) co_return Status();
  if (!record.cron) co_return fail("Missing Cron in AutoUpgrade config");
  scheduler::JobSource job_source = scheduler::JobSource::from_text(kJobSource);
  scheduler::JobSchedule schedule(*record.cron);
  scheduler::JobAction action(std::move(job));
  auto id = co_await scheduler.schedule_job(job_source, schedule, action);
  if (!id) co_return tl::unexpected(id.error());
  co_return Status();
}

// hour and minute are a UTC time of day, while the stored cron is in local time, converted with
// the offset valid now: 03:30 at an offset of two hours is stored as 05:30.
awaitable<Status> set_auto_upgrade(const UpgradeServiceImpl& state, bool enabled,
                                   std::optional<std::uint32_t> frequency,
                                   std::optional<std::uint32_t> hour,
                                   std::optional<std::uint32_t> minute) {
  const UpgradeFrequency chosen = frequency_or_weekly(frequency);
  const std::uint32_t time_of_day = autoupgrade_offset(hour, minute);
  const auto now = std::chrono::system_clock::now();
  const auto offset = state.device_manager->timezone().utc_offset_at(now);
  config::AutoUpgradeConfig record =
      next_auto_upgrade_schedule(enabled, chosen, time_of_day, offset, now);
  // Held across the job change too, so two calls cannot leave two jobs.
  auto file = co_await state.config->write();
  // The job changes before the setting is stored, so a scheduling failure returns early and the
  // configuration keeps its former record.
  if (auto rescheduled =
          co_await reschedule_auto_upgrade(*state.scheduler, state.auto_upgrade_job, record);
      !rescheduled) {
    co_return rescheduled;
  }
  // The setting is saved at once.
  std::function<void(config::Config&)> change = [&record](config::Config& c) { store_autoupgrade_schedule(c, record); };
  // The callback refers to record, which lives in this frame until the save has been awaited. The
  // chain of causes goes to the log, the caller gets the short message.
  if (auto saved = co_await config::change_and_save(file, change); !saved) {
    log::error(kOperationsTarget, "Cannot save config: " + saved.error().chain());
    co_return fail("Failed to save configuration");
  }
  co_return Status();
}

// Joins two sources: enabled and frequency come from the configuration, hour and minute from the
// scheduled job. Without a stored record the default one is used, and whatever cannot be found is
// left empty instead of failing the call.
awaitable<AutoUpgradeSetting> get_auto_upgrade(const UpgradeServiceImpl& state) {
  config::AutoUpgradeConfig record;
  {
    auto file = co_await state.config->read();
    record = file->config.autoupgrade.value_or(config::AutoUpgradeConfig{});
  }
  AutoUpgradeSetting out;
  out.enabled = record.enabled;
  if (!record.cron) co_return out;
  out.frequency = classify_auto_upgrade_cron(record.cron->text());
  auto jobs = co_await state.scheduler->all_jobs();
  if (!jobs) co_return out;
  for (const auto& entry : *jobs) {
    if (entry.source != kJobSource) continue;
    if (entry.next_tick) {
      // The count from the epoch gives the hour and minute in UTC, as set_auto_upgrade takes them,
      // not the local time written in the cron. 5400 seconds past midnight gives 1 and 30; adding
      // a day keeps a negative count in range, so -60 gives 23 and 59.
      const auto secs = entry.next_tick->time_since_epoch().count();
      const auto of_day = ((secs % 86400) + 86400) % 86400;
      out.hour = static_cast<std::uint32_t>(of_day / 3600);
      out.minute = static_cast<std::uint32_t>(of_day / 60 % 60);
    }
    // The first job of this source settles the answer; if it has no next tick, the time stays
    // empty.
    break;
  }
  co_return out;
}

namespace {

// The digest of a finished download, or nothing.
awaitable<std::optional<std::string>> download_firmware_and_wait(const UpgradeServiceImpl& state,
                                                                 std::string hash) {
  const auto ex = co_await boost::asio::this_coro::executor;
  auto items = start_firmware_download(ex, state, std::move(hash));
  // An item is an error, a progress report or the finished digest. A channel that closes before a
  // digest arrives yields nothing, just as an error does, so the caller has one failure to handle.
  while (auto item = co_await items.recv()) {
    if (!*item) {
      log::error(kOperationsTarget, "Failed to download firmware",
                 {log::dbg("error", item->error().debug())});
      co_return std::nullopt;
    }
    if (auto* progress = std::get_if<DownloadProgress>(&**item)) {
      log::debug(kOperationsTarget, "Firmware download progress",
                 {log::disp("downloaded_mb", progress->downloaded_mb),
                  log::disp("total_mb", progress->total_mb)});
      continue;
    }
    co_return std::get<DownloadFinished>(**item).hash;
  }
  co_return std::nullopt;
}

}  // namespace

namespace {
// The installation as a change of its own: it holds copies of the handles.
awaitable<tl::expected<void, UpgradeError>> installing(UpgradeServiceImpl state, std::string digest) {
  co_return co_await verify_and_install(state, std::move(digest));
}
}  // namespace

// Makes one unattended attempt: check, download, then verify and install, each only if the step
// before succeeded. Finding no upgrade counts as success. The check gives the upgrade lock back
// when it returns, which matters because verify_and_install takes the same lock without waiting.
awaitable<Status> auto_upgrade_task(const UpgradeServiceImpl& state) {
  log::debug(kOperationsTarget, "Auto-upgrade triggered");
  auto checked = co_await run_upgrade_check(state);
  if (!checked) co_return fail(checked.error().display());
  if (!*checked) {
    log::debug(kOperationsTarget, "No upgrade available");
    co_return Status();
  }
  const std::string hash = (*checked)->release.hash;
  log::info(kOperationsTarget, "Upgrade available", {log::str("hash", hash)});
  // The digest reported by the download is what gets installed, not the hash from the index;
  // verify_and_install still looks it up among the known images.
  auto digest = co_await download_firmware_and_wait(state, hash);
  if (!digest) co_return fail("Failed to download firmware");
  log::info(kOperationsTarget, "Firmware download completed", {log::str("hash", *digest)});
  // One upgrade at a time, the ones asked through the API included.
  auto change = installing(state, *digest);
  // Calling installing only creates the coroutine; it starts when the owner runs it. The result is
  // nested: the outer error is the owner's, the inner one the installation's.
  auto owned = co_await ChangeOwner::process().run(ChangeOf::Upgrade, std::string(), "auto upgrade", std::move(change));
  if (!owned) co_return fail(std::string(describe(owned.error())));
  if (!*owned) co_return fail(owned->error().display());
  co_return Status();
}

// Finishes one attempt before it waits for the trigger again, so attempts in this loop do not
// overlap, and a failed one does not end it. The parameters are taken by value because the loop
// has no end of its own and auto_upgrade_task only borrows state.
awaitable<void> run_auto_upgrade_task(UpgradeServiceImpl state, std::shared_ptr<Notify> trigger) {
  for (;;) {
    co_await trigger->notified();
    // An attempt's error is already in the log and the status watch.
    static_cast<void>(co_await auto_upgrade_task(state));
  }
}

}  // namespace dalk::upgrade
