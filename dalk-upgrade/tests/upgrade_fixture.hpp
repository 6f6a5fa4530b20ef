/*
 * Builds everything an update test needs and takes it down again, so a test body can go straight
 * to calling the service. The constructor writes the image, computes its digest, starts the peer
 * and only then writes the index, because each step needs the one before. It then fills state,
 * whose members the service functions and the tests share. Coroutines are driven to their end
 * through run(), and tests change the index, the device or the lock in place to provoke failures.
 */
#pragma once
// An update service state over a temporary directory: an index of three
// releases whose newer images are served by a loopback HTTP peer, a real
// scheduler, a configuration file and a fake device.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "dalk/test_support/async.hpp"
#include "../../dalk-shared/http/tests/http_peer.hpp"
#include "dalk/upgrade/service.hpp"
#include "fake_device.hpp"

namespace dalk::upgrade::testing {

namespace fs = std::filesystem;
using boost::asio::awaitable;

// The three versions ascend, and the device starts on the first, so an untouched fixture offers
// the newest release with the middle one as its predecessor.
inline constexpr const char* kRunning = "2024-09-01-0-0000000a-24.9";
inline constexpr const char* kMiddle = "2024-10-01-0-0000000b-24.10";
inline constexpr const char* kNewest = "2024-11-05-1-9f3a07c2-24.11";

class UpgradeTest : public dalk::testing::AsyncTest {
 protected:
  UpgradeTest() {
    // Process id and test name together give each test its own directory, also when several test
    // processes run at once.
    root = fs::temp_directory_path() /
           ("upgrade-svc-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root / "index");
    fs::create_directories(root / "tmp");
    // The length must equal the size_bytes written into the index, 300000.
    write("image.bin", std::string(300'000, 'f'));
    image_digest = *compute_file_digest(root / "image.bin");
    peer = std::make_unique<dalk::testing::HttpPeer>(root);
    write_index(image_digest);
    // A one-line mount table that makes root/tmp, where the firmware file goes, a mount point of
    // its own. The service reads it through state.mount_table.
    write("mounts", fmt::format("tmpfs {} tmpfs rw 0 0\n", (root / "tmp").string()));

    device = std::make_shared<FakeDevice>();
    device->identity = device::FirmwareIdentity{kRunning, "24", false};
    auto [tx, rx] = watch::channel<std::optional<UpgradeStatus>>(std::nullopt);
    status_rx = std::make_unique<StatusReceiver>(rx);
    state.firmware_path = root / "tmp" / "firmware.tar";
    state.status = tx;
    // The mutex both serialises upgrade work and holds the index location, here a file URL. Tests
    // may replace the Url under the lock to read the index another way.
    state.upgrade_lock = std::make_shared<Mutex<std::optional<http::Url>>>(
        *http::Url::parse("file://" + (root / "index").string()));
    state.known_images = std::make_shared<Mutex<KnownImages>>();
    state.device_manager = device;
    state.http_client = upgrade_http_client();
    auto start = [](watch::Receiver<time::Timezone> zone)
        -> awaitable<std::shared_ptr<scheduler::Scheduler>> {
      co_return std::make_shared<scheduler::Scheduler>(
          co_await scheduler::start_scheduler(std::nullopt, zone));
    };
    // Member initializers run before the constructor body, so zone_tx already exists and can be
    // subscribed to here.
    state.scheduler = run(start(zone_tx.subscribe()));
    trigger = std::make_shared<Notify>();
    // The captured pointer lives in the function object, not in the coroutine, so the object must
    // outlive the awaitable it returns.
    state.auto_upgrade_job = [t = trigger]() -> awaitable<void> {
      t->notify_waiters();
      co_return;
    };
    // Only the path is set; the file does not exist until a setting is saved.
    config::ConfigFile file;
    file.path = root / "dalk_config.json";
    state.config = std::make_shared<RwLock<config::ConfigFile>>(file);
    state.mount_table = root / "mounts";
  }
  ~UpgradeTest() override {
    // The peer serves files from root, so it goes before the directory is deleted.
    peer.reset();
    fs::remove_all(root);
  }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(root / name, std::ios::binary) << text;
  }

  static std::string lower(std::string s) {
    // tolower() is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  // Releases oldest first; the two newer ones carry the image with `checksum`.
  void write_index(const std::string& checksum,
                   const std::string& image_path = "/files/image.bin") {
    // Doubled braces are fmt's escape for literal JSON braces; the single pairs take the version,
    // date, version again and asset object in that order.
    auto release = [&](const char* version, const std::string& asset, const char* date) {
      return fmt::format(
          R"({{"uuid": "67e55044-10b1-426f-9247-bb680e5fe0c8", "metadata_version": "v1", "metadata": {{
        "dalk_version": "{}", "is_major": false, "release_date": "{}", "description": "Notes {}",
        "assets": {{"sysupgrade_emmc_stm32mp157c_uvo3_dalk1": {}}}}}}})",
          version, date, version, asset);
    };
    const std::string asset =
        fmt::format(R"({{"url": "{}", "integrity": {{"checksum": "{}", "size_bytes": 300000}}}})",
                    peer->url(image_path), checksum);
    // The newest release has the earliest date on purpose of ordering: a check that sorted by date
    // would put it last.
    const std::string doc = fmt::format(
        R"({{"type": "dalk", "status": "Active", "version": "v1", "releases": [{}, {}, {}]}})",
        release(kRunning, asset, "2024-09-01"), release(kMiddle, asset, "2024-10-01"),
        release(kNewest, asset, "2024-03-01"));
    // Writing truncates the old file, so a test can call write_index again and the next check sees
    // only the new index.
    write("index/index.v1.json", doc);
  }

  // Every item of one download.
  std::vector<DownloadItem> download(const std::string& hash) {
    // Collects items until recv() yields none, which happens when the download has ended, so the
    // last element is the final result: DownloadFinished or an error.
    auto task = [](UpgradeServiceImpl s, std::string h) -> awaitable<std::vector<DownloadItem>> {
      const auto ex = co_await boost::asio::this_coro::executor;
      auto rx = start_firmware_download(ex, s, std::move(h));
      std::vector<DownloadItem> items;
      while (auto item = co_await rx.recv()) items.push_back(std::move(*item));
      co_return items;
    };
    return run(task(state, hash));
  }

  fs::path root;
  std::string image_digest;  // upper case
  std::unique_ptr<dalk::testing::HttpPeer> peer;
  std::shared_ptr<FakeDevice> device;
  // Only the sending half is kept; receivers are made later by subscribe().
  watch::Sender<time::Timezone> zone_tx = watch::channel<time::Timezone>(time::Timezone()).first;
  std::unique_ptr<StatusReceiver> status_rx;
  std::shared_ptr<Notify> trigger;
  UpgradeServiceImpl state;
};

}  // namespace dalk::upgrade::testing
