/*
 * Exercises the update service from its error texts and status channel up to a complete unattended
 * upgrade. The UpgradeTest cases follow the path an upgrade takes: a check reads the index and
 * records images by digest, a download looks its digest up in that record, and an install checks
 * the file on disk before handing it to the device. The steps share state.known_images,
 * state.upgrade_lock and the status channel, so most cases run a check first; without one,
 * downloads and installs are refused for want of a known image. Several cases hold the lock or
 * read the status receiver to see which step touched them.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "dalk/testing/time_scale.hpp"
#include "upgrade_fixture.hpp"

namespace dalk::upgrade::testing {
namespace {

using namespace std::chrono_literals;
using Kind = UpgradeError::Kind;

// The two texts serve different readers: display() gives the sentence other tests compare against,
// debug() the variant name with its fields. Both keep the hashes' case as given, so "ab" and "CD"
// come out unchanged.
TEST(UpgradeErrors, DisplayAndDebugTexts) {
  EXPECT_EQ(UpgradeError::hash_mismatch("ab", "CD").display(),
            "Firmware image checksum mismatch. Expected ab, downloaded CD");
  EXPECT_EQ(UpgradeError::hash_mismatch("ab", "CD").debug(),
            "DownloadedImageHashMismatch { expected: \"ab\", actual: \"CD\" }");
  EXPECT_EQ(UpgradeError::failed_to_download("Failed to get firmware").display(),
            "Failed to download firmware, Failed to get firmware");
  EXPECT_EQ(UpgradeError::failed_to_download("x").debug(), "FailedToDownload(\"x\")");
  EXPECT_EQ(UpgradeError::unable_to_check(UpgradeCheckError::FetchUpgradeDetails).display(),
            "Checking upgrade failed, failed to get available releases");
  EXPECT_EQ(UpgradeError::unable_to_check(UpgradeCheckError::InvalidVersion).debug(),
            "UnableToCheckForUpgrade(InvalidVersion)");
  EXPECT_EQ(UpgradeError::of(Kind::UpgradeInProgress).debug(), "UpgradeInProgress");
  EXPECT_EQ(UpgradeError::of(Kind::NotEnoughSpace).display(),
            "Not enough space on disk to perform upgrade");
  EXPECT_EQ((ImageVerifyError{ImageVerifyError::Kind::ChecksumMismatch, "a", "b"}.display()),
            "image checksum mismatch. Expected a, actual b");
}

// Publishing compares the new status with the current one by value, so sending an equal status
// does not mark the channel changed.
TEST(UpgradeStatusWatch, WakesReadersOnlyOnChange) {
  auto [tx, rx] = watch::channel<std::optional<UpgradeStatus>>(std::nullopt);
  // Reads the change flag first and then marks the value as seen. Each call therefore reports just
  // what was published since the call before; without borrow_and_update() the first change would
  // keep showing and the EXPECT_FALSE lines would fail.
  auto changes = [&rx = rx] {
    const bool changed = rx.has_changed();
    rx.borrow_and_update();
    return changed;
  };
  UpgradeStatus progress = UpgradeStatus::of(UpgradeStatus::Kind::Downloading);
  progress.downloaded_mb = 1.5f;
  progress.total_mb = 3;
  publish_upgrade_status(tx, progress);
  EXPECT_TRUE(changes());
  publish_upgrade_status(tx, progress);
  EXPECT_FALSE(changes());
  publish_upgrade_status(tx, UpgradeStatus::of(UpgradeStatus::Kind::Failed));
  EXPECT_TRUE(changes());
  publish_upgrade_status(tx, UpgradeStatus::of(UpgradeStatus::Kind::Failed));
  EXPECT_FALSE(changes());
  UpgradeStatus done = UpgradeStatus::of(UpgradeStatus::Kind::Downloaded);
  done.hash = "ab";
  publish_upgrade_status(tx, done);
  EXPECT_TRUE(changes());
  // Status equality compares the hash text exactly: "ab" and "AB" name the same digest but still
  // count as a change.
  done.hash = "AB";
  publish_upgrade_status(tx, done);
  EXPECT_TRUE(changes());
}

// Three conventions meet here: compute_file_digest returns upper case, verify_file_digest accepts
// its expected digest in either case or a mixture, and its error reports the actual digest in
// lower case.
TEST(FileDigest, KnownValuesAndMismatch) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = fs::temp_directory_path() / ("digest-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The temporary stream creates the file and closes it at the end of the statement. The same
  // holds for "abc" below, whose bytes are thereby flushed before the digest is computed.
  std::ofstream(dir / "empty");
  std::ofstream(dir / "abc") << "abc";
  EXPECT_EQ(*compute_file_digest(dir / "empty"),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_TRUE(verify_file_digest(
      dir / "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_TRUE(verify_file_digest(
      dir / "abc", "BA7816BF8F01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  auto wrong = verify_file_digest(dir / "abc", "");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().expected, "");
  EXPECT_EQ(wrong.error().actual,
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A file that cannot be opened is reported as ReadFailed, not as a mismatch, so callers can tell
  // a missing image from a damaged one.
  EXPECT_EQ(verify_file_digest(dir / "none", "").error().kind, ImageVerifyError::Kind::ReadFailed);
  fs::remove_all(dir);
}

TEST_F(UpgradeTest, CheckOffersNewestFirstAndRemembersItsImage) {
  auto checked = run(run_upgrade_check(state));
  ASSERT_TRUE(checked) << checked.error().display();
  ASSERT_TRUE(*checked);
  const auto& latest = **checked;
  EXPECT_EQ(latest.release.version, kNewest);
  EXPECT_EQ(latest.release.hash, lower(image_digest));
  EXPECT_EQ(latest.release.size_bytes, 300000u);
  // The newest version carries the earliest date in the index, 2024-03-01, so ordering the
  // releases by release_date instead would pick the wrong one.
  EXPECT_EQ(latest.release.release_date, (tooling::CalendarDate{2024, 3, 1}));
  ASSERT_EQ(latest.previous_releases.size(), 1u);
  EXPECT_EQ(latest.previous_releases[0].version, kMiddle);
  EXPECT_EQ(latest.previous_releases[0].description, std::string("Notes ") + kMiddle);
  // The state is passed as a parameter because coroutine parameters are copied into the
  // coroutine's frame, while captures stay in the lambda object and would dangle if that died
  // first. The other coroutine lambdas here follow the same pattern.
  auto images = run([](UpgradeServiceImpl s) -> awaitable<KnownImages> {
    co_return *co_await s.known_images->lock();
  }(state));
  // The fixture gives its releases one common checksum, so a map keyed by checksum has a single
  // entry however many releases were recorded.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images.begin()->first, lower(image_digest));
  EXPECT_EQ(images.begin()->second.url, peer->url("/files/image.bin"));
  // A check publishes no status; only downloads and installs move the channel in these tests.
  EXPECT_FALSE(status_rx->has_changed());

  // The same index over HTTP.
  auto over_http = [](UpgradeServiceImpl s, std::string base) -> awaitable<std::size_t> {
    {
      // The lock's value is the index location, hence the double dereference: guard to optional,
      // optional to Url. The inner block must end before the check starts, because a check made
      // while the lock is held fails with "System upgrade is in progress".
      auto guard = co_await s.upgrade_lock->lock();
      **guard = *http::Url::parse(base);
    }
    auto checked = co_await run_upgrade_check(s);
    // Yields 0 for an error or no upgrade, otherwise the newest release plus the earlier ones
    // still ahead of the device: 1 + 1 = 2 with this index.
    co_return checked&&* checked ? (*checked)->previous_releases.size() + 1 : 0;
  };
  EXPECT_EQ(run(over_http(state, peer->url("/files/index/"))), 2u);
}

TEST_F(UpgradeTest, CheckFailuresAndNoUpgrade) {
  // Sets the device's reported version, runs a check and folds the three outcomes into one string:
  // the error text, "upgrade" or "none". The identity stays set after the call, so each call has
  // to give its own.
  auto check_with = [&](std::optional<std::string> version) {
    device->identity =
        version ? std::optional(device::FirmwareIdentity{*version, "", false}) : std::nullopt;
    auto r = run(run_upgrade_check(state));
    if (!r) return r.error().display();
    return std::string(*r ? "upgrade" : "none");
  };
  EXPECT_EQ(check_with(kNewest), "none");
  EXPECT_EQ(check_with("2024-12-01-0-00000000-24.11"), "none");  // not in the index
  EXPECT_EQ(check_with("24.11"), "Checking upgrade failed, invalid version");
  EXPECT_EQ(check_with(std::nullopt), "Failed to detect current version");
  // Well-formed JSON with another "type" gives the same error as the missing file tested next: an
  // index that is not accepted counts as one that could not be downloaded.
  write("index/index.v1.json",
        R"({"type": "kelo", "status": "Active", "version": "v1", "releases": []})");
  EXPECT_EQ(check_with(kRunning), "Checking upgrade failed, failed to download index");
  fs::remove(root / "index/index.v1.json");
  EXPECT_EQ(check_with(kRunning), "Checking upgrade failed, failed to download index");

  // The guard lives in the coroutine's frame until it returns, so the lock is held for the whole
  // check, which fails at once instead of waiting for it.
  auto held = [](UpgradeServiceImpl s) -> awaitable<std::string> {
    auto guard = s.upgrade_lock->try_lock();
    auto r = co_await run_upgrade_check(s);
    co_return r ? std::string("ok") : r.error().display();
  };
  EXPECT_EQ(run(held(state)), "System upgrade is in progress");
}

TEST_F(UpgradeTest, DownloadsVerifiesAndInstallsAKnownImage) {
  ASSERT_TRUE(run(run_upgrade_check(state)));
  auto items = download(lower(image_digest));
  ASSERT_FALSE(items.empty());
  ASSERT_TRUE(items.back()) << items.back().error().display();
  EXPECT_EQ(std::get<DownloadFinished>(*items.back()).hash, image_digest);
  // Every item but the last must be progress. Writing i + 1 < size() avoids the unsigned wrap that
  // size() - 1 would give on an empty vector.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    ASSERT_TRUE(items[i]);
    // Megabytes are decimal here: 300000 bytes / 1000000 = 0.3.
    EXPECT_EQ(std::get<DownloadProgress>(*items[i]).total_mb, 0.3f);
  }
  EXPECT_EQ(fs::file_size(state.firmware_path), 300000u);
  auto status = status_rx->borrow();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, UpgradeStatus::Kind::Downloaded);
  EXPECT_EQ(status->hash, image_digest);

  // The index holds the digest in lower case and this call passes upper case: installing ignores
  // case, unlike downloading, which needs the index's exact text.
  auto installed = run(verify_and_install(state, image_digest));
  ASSERT_TRUE(installed) << installed.error().display();
  // The fake device records each upgrade as the image path followed by " keep", so this also
  // proves that exactly one upgrade was started.
  EXPECT_EQ(device->upgrades(), std::vector<std::string>{state.firmware_path.string() + " keep"});
  EXPECT_EQ(status_rx->borrow()->kind, UpgradeStatus::Kind::Installing);
}

// A download belongs to the service, not to its listener: dropping the receiver must neither
// cancel it nor leave the lock held.
TEST_F(UpgradeTest, DownloadRunsOnWhenItsReceiverGoes) {
  ASSERT_TRUE(run(run_upgrade_check(state)));
  auto task = [](UpgradeServiceImpl s, std::string hash) -> awaitable<bool> {
    // The braces destroy the receiver right after the start, before the download can deliver
    // anything to it.
    const auto ex = co_await boost::asio::this_coro::executor;
    { auto dropped = start_firmware_download(ex, s, std::move(hash)); }
    // Polls for up to 200 × 20 ms = 4 s, stretched by the time scale. Seeing Downloaded is not
    // enough; try_lock() must succeed too, which shows that the finished download has released the
    // lock.
    for (int i = 0; i < 200 * dalk::testing::time_scale(); ++i) {
      auto status = s.status.borrow();
      if (status && status->kind == UpgradeStatus::Kind::Downloaded && s.upgrade_lock->try_lock())
        co_return true;
      co_await sleep_for(20ms);
    }
    co_return false;
  };
  EXPECT_TRUE(run(task(state, lower(image_digest))));
  EXPECT_TRUE(run(verify_and_install(state, image_digest)));
}

TEST_F(UpgradeTest, DownloadRefusals) {
  ASSERT_TRUE(run(run_upgrade_check(state)));
  // A refused download yields exactly one item, its error. The "no error" result covers both an
  // empty stream and a successful end, so neither can match an expected text.
  auto only_error = [&](const std::string& hash) {
    auto items = download(hash);
    EXPECT_EQ(items.size(), 1u) << hash;
    return items.empty() || items.back() ? std::string("no error") : items.back().error().display();
  };
  EXPECT_EQ(only_error(image_digest),
            "Firmware with a given hash does not exist");  // upper case is not the index's text
  EXPECT_EQ(only_error("feed"), "Firmware with a given hash does not exist");
  // An unknown hash is turned down before any status is published, so watchers never see a Failed
  // for it.
  EXPECT_FALSE(status_rx->has_changed());

  // Starting a download under a held lock still returns a receiver; the refusal arrives as its
  // first item.
  auto held = [](UpgradeServiceImpl s, std::string hash) -> awaitable<std::string> {
    auto guard = s.upgrade_lock->try_lock();
    const auto ex = co_await boost::asio::this_coro::executor;
    auto rx = start_firmware_download(ex, s, std::move(hash));
    auto item = co_await rx.recv();
    co_return item && !*item ? item->error().display() : std::string("?");
  };
  EXPECT_EQ(run(held(state, lower(image_digest))), "System upgrade is in progress");

  auto add_image = [](UpgradeServiceImpl s, std::string hash, KnownImage image) -> awaitable<void> {
    (*co_await s.known_images->lock())[hash] = image;
  };
  // Entries put straight into the known images bypass the check, which allows sizes and addresses
  // the index does not offer. No disk has room for UINT64_MAX bytes, so the space check refuses
  // this one.
  run(add_image(state, "big", KnownImage{peer->url("/files/image.bin"), UINT64_MAX}));
  EXPECT_EQ(only_error("big"), "Not enough space on disk to perform upgrade");
  // A size of 10 bytes passes the space check, so the failure comes from the connection to a port
  // where nothing is expected to listen.
  run(add_image(state, "nowhere", KnownImage{"http://127.0.0.1:1/image.bin", 10}));
  EXPECT_EQ(only_error("nowhere"), "Failed to download firmware, Failed to get firmware");
  EXPECT_EQ(status_rx->borrow()->kind, UpgradeStatus::Kind::Failed);
}

// The peer has no such file and answers with an error page. Its body is saved and hashed like an
// image, so the digest comparison at the end is what stops it.
TEST_F(UpgradeTest, DownloadOfWrongBytesEndsInMismatch) {
  write_index(std::string(64, 'a'), "/files/missing.bin");
  ASSERT_TRUE(run(run_upgrade_check(state)));
  auto items = download(std::string(64, 'a'));
  ASSERT_FALSE(items.empty());
  ASSERT_FALSE(items.back());
  EXPECT_EQ(items.back().error().kind, Kind::DownloadedImageHashMismatch);
  EXPECT_EQ(items.back().error().expected, std::string(64, 'a'));
  EXPECT_EQ(items.back().error().actual.size(), 64u);  // the digest of the error page
  EXPECT_EQ(status_rx->borrow()->kind, UpgradeStatus::Kind::Failed);
}

TEST_F(UpgradeTest, InstallRefusals) {
  fs::copy_file(root / "image.bin", state.firmware_path);
  // A file that matches its own digest is still refused until an update
  // check has offered that digest.
  auto refused = run(verify_and_install(state, image_digest));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::NoImageWithHash);
  EXPECT_FALSE(status_rx->has_changed());

  ASSERT_TRUE(run(run_upgrade_check(state)));
  // Appending changes the digest after the check has offered the original one, so the install gets
  // past the known-image test and fails on the file's contents.
  std::ofstream(state.firmware_path, std::ios::app) << "tampered";
  auto mismatch = run(verify_and_install(state, lower(image_digest)));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, Kind::DownloadedImageHashMismatch);
  EXPECT_EQ(mismatch.error().expected, lower(image_digest));
  EXPECT_EQ(status_rx->borrow()->kind, UpgradeStatus::Kind::Failed);

  // Removing the file gives the unreadable case its own error, and also clears the way for
  // copy_file below, which fails when its target exists.
  fs::remove(state.firmware_path);
  EXPECT_EQ(run(verify_and_install(state, image_digest)).error().display(),
            "Failed to verify downloaded firmware");

  fs::copy_file(root / "image.bin", state.firmware_path);
  device->upgrade_fails = true;
  EXPECT_EQ(run(verify_and_install(state, image_digest)).error().display(), "Upgrade failed");
  EXPECT_EQ(status_rx->borrow()->kind, UpgradeStatus::Kind::Failed);
  // The fake records the attempt even though it fails; a count of 1 shows that the earlier
  // refusals never reached the device.
  EXPECT_TRUE(device->upgrades().size() == 1);
}

TEST_F(UpgradeTest, AutoUpgradeAttemptInstallsWhatTheCheckFinds) {
  auto task = [](UpgradeServiceImpl s, std::shared_ptr<Notify> trigger,
                 std::shared_ptr<FakeDevice> dev) -> awaitable<bool> {
    const auto ex = co_await boost::asio::this_coro::executor;
    auto handle = spawn(ex, "auto upgrade", run_auto_upgrade_task(s, trigger));
    // Raise the trigger until an attempt has begun (the task may not be
    // waiting yet); later raises would start a second attempt.
    const int rounds = 200 * dalk::testing::time_scale();
    // The status stays empty until an attempt publishes one, so the first status seen ends the
    // raising.
    for (int i = 0; i < rounds && !s.status.borrow(); ++i) {
      co_await s.auto_upgrade_job();
      co_await sleep_for(20ms);
    }
    for (int i = 0; i < rounds && dev->upgrades().empty(); ++i) co_await sleep_for(20ms);
    // The task waits for further triggers and does not end by itself, so it is aborted once the
    // device has been called or the wait has run out.
    handle.abort();
    co_return !dev->upgrades().empty();
  };
  EXPECT_TRUE(run(task(state, trigger, device)));
  EXPECT_EQ(device->upgrades().size(), 1u);
  EXPECT_EQ(status_rx->borrow()->kind, UpgradeStatus::Kind::Installing);

  // With the newest version running there is nothing to install: the attempt counts as a success
  // and the device is not called again.
  device->identity = device::FirmwareIdentity{kNewest, "", false};
  EXPECT_TRUE(run(auto_upgrade_task(state)));
  EXPECT_EQ(device->upgrades().size(), 1u);
}

TEST_F(UpgradeTest, AutoUpgradeSettingKeepsOneJobAndIsSaved) {
  auto setting = [&](bool enabled, std::optional<std::uint32_t> freq,
                     std::optional<std::uint32_t> hour) {
    auto r = run(set_auto_upgrade(state, enabled, freq, hour, std::nullopt));
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    return run(get_auto_upgrade(state));
  };
  auto jobs = [&] {
    auto all = run(state.scheduler->jobs_by_source("autoupgrade"));
    // A failed lookup becomes 99, a number that matches neither expected job count.
    return all ? all->size() : 99u;
  };
  auto none = run(get_auto_upgrade(state));
  EXPECT_FALSE(none.enabled);
  EXPECT_FALSE(none.frequency || none.hour || none.minute);

  // Leaving out the fields while enabling gives the defaults: weekly at 00:00.
  auto on = setting(true, std::nullopt, std::nullopt);
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.frequency, UpgradeFrequency::Weekly);
  EXPECT_EQ(on.hour, 0u);
  EXPECT_EQ(on.minute, 0u);
  // Changing the schedule must replace the job, not add a second one, hence the count of 1 after
  // two enabling calls.
  setting(true, 1, 4);
  EXPECT_EQ(jobs(), 1u);
  std::ifstream saved(root / "dalk_config.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // Frequency 1 is daily and the hour is 4, so the cron fields read second 0, minute 0, hour 4,
  // every day. The file is read straight after the call, so the setting must be saved before
  // set_auto_upgrade returns.
  EXPECT_NE(text.find("\"cron\": \"0 0 4 * * *\""), std::string::npos) << text;

  // Disabling removes the job and the reported hour, while the frequency is still reported.
  auto off = setting(false, 1, 4);
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.frequency, UpgradeFrequency::Daily);
  EXPECT_FALSE(off.hour);
  EXPECT_EQ(jobs(), 0u);
}

}  // namespace
}  // namespace dalk::upgrade::testing
