// The firmware download: a coordinator task that holds the upgrade lock,
// finds the image, checks the space and turns transfer events into progress
// reports, and a transfer task that streams the body into the file while
// hashing it.

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdio>

#include "dalk/shared/fd_io.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/upgrade/free_space.hpp"
#include "dalk/upgrade/service.hpp"
#include "text.hpp"

namespace dalk::upgrade {
namespace {

using boost::asio::awaitable;
constexpr std::string_view kDownloadTarget = "dalk_upgrade::downloader";
// Upper bound for an image whose size the index does not give.
constexpr std::uint64_t kMaxUnsizedImage = 1024ull * 1024 * 1024;

// Two digits per byte with a leading zero, so byte 10 gives "0A" and a 32-byte SHA-256 digest
// gives 64 characters.
std::string upper_hex(const unsigned char* data, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fmt::format("{:02X}", data[i]);
  return out;
}

// Writes through an 8 KiB buffer and hashes exactly what was written.
class HashingWriter {
 public:
  // Takes ownership of `file`. The buffer has to be set before the first write, since setvbuf is
  // only valid on a stream not yet used.
  explicit HashingWriter(std::FILE* file) : file_(file), md_(EVP_MD_CTX_new()) {
    std::setvbuf(file_, nullptr, _IOFBF, 8192);
    EVP_DigestInit_ex(md_, EVP_sha256(), nullptr);
  }
  // `file_` is null once finish() has run, which keeps the file from being closed twice; without
  // finish() it is closed here.
  ~HashingWriter() {
    if (file_ != nullptr) std::fclose(file_);
    EVP_MD_CTX_free(md_);
  }
  // A copy would close the same file and free the same digest context a second time.
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // The hash advances only after the whole chunk was accepted. Data may still sit in the stdio
  // buffer, so a disk error can first show up in finish().
  bool write(std::span<const std::uint8_t> chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), file_) != chunk.size()) return false;
    EVP_DigestUpdate(md_, chunk.data(), chunk.size());
    return true;
  }
  // Flushes and closes the file; the digest in upper-case hex.
  std::optional<std::string> finish() {
    const bool flushed = std::fflush(file_) == 0;
    // Closes even if the flush failed, and clears `file_` so the destructor leaves it alone. Call
    // finish() once, with no write() after it.
    const bool closed = std::fclose(std::exchange(file_, nullptr)) == 0;
    if (!flushed || !closed) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_, digest, &n);
    return upper_hex(digest, n);
  }

 private:
  std::FILE* file_;
  EVP_MD_CTX* md_;
};

// Carries just the size of a chunk; the data itself goes straight from the sink to the file.
struct Chunk {
  std::uint32_t bytes = 0;
};
struct TransferError {
  std::string text;
};
struct TransferFinished {
  std::string digest;
};
using DownloadEvent = std::variant<Chunk, TransferError, TransferFinished>;

// Streams the body into `writer` and ends with exactly one TransferError or TransferFinished after
// the Chunk events. The event channel closes when this task and its sink are gone, which ends the
// coordinator's receive loop.
awaitable<void> transfer_task(std::shared_ptr<const http::Client> client, http::Request request,
                              std::shared_ptr<HashingWriter> writer,
                              mpsc::UnboundedSender<DownloadEvent> events) {
  // Held by shared pointers so that the sink and the code after the stream see the same values.
  auto received = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto refused = std::make_shared<std::atomic<bool>>(false);
  http::ChunkSink sink = [writer, events, received, refused](std::span<const std::uint8_t> chunk) {
    // `refused` records that the local write failed, which the code after the stream must tell
    // apart from a network failure.
    if (!writer->write(chunk)) {
      refused->store(true);
      return false;
    }
    received->fetch_add(chunk.size());
    events.send(Chunk{static_cast<std::uint32_t>(chunk.size())});
    return true;
  };
  auto outcome = co_await client->stream(request, sink);
  // Checked before `outcome`, so a failed write is reported as such even when bytes had already
  // arrived.
  if (refused->load()) {
    events.send(TransferError{"Failed to download firmware"});
    co_return;
  }
  // A body that breaks off ends like a complete one: the digest tells.
  if (!outcome && received->load() == 0) {
    events.send(TransferError{"Failed to get firmware"});
    co_return;
  }
  // The last flush and the close touch the disk, so they run off the executor.
  auto finish = [writer] { return writer->finish(); };
  auto digest = co_await run_blocking(finish);
  if (!digest) {
    events.send(TransferError{"Failed to download firmware"});
    co_return;
  }
  events.send(TransferFinished{std::move(*digest)});
}

// Decimal megabytes: 12,500,000 bytes become 12.5.
float megabytes(std::uint64_t bytes) { return static_cast<float>(bytes) / 1'000'000.0f; }

// Takes `state` by value because the detached task outlives the call that started it. Failures
// before the transfer starts go only to `tx`; the status watch is first written once the file is
// open and the transfer is spawned.
awaitable<void> firmware_download_task(UpgradeServiceImpl state, std::string hash,
                                       mpsc::UnboundedSender<DownloadItem> tx) {
  log::info(kDownloadTarget, "Starting firmware download", {log::str("hash", hash)});
  auto guard = state.upgrade_lock->try_lock();
  if (!guard) {
    log::warn(kDownloadTarget, "Upgrade already in progress");
    tx.send(tl::unexpected(UpgradeError::of(UpgradeError::Kind::UpgradeInProgress)));
    co_return;
  }
  // The lock is released before the final item goes out, so a caller that
  // installs right after the download finds it free.
  auto send_final = [&guard, &tx](DownloadItem item) {
    guard.reset();
    tx.send(std::move(item));
  };
  std::optional<KnownImage> image;
  {
    // Copies the entry out so that the image map is locked only for the lookup, not for the whole
    // download.
    auto images = co_await state.known_images->lock();
    if (auto it = images->find(hash); it != images->end()) image = it->second;
  }
  if (!image) {
    log::warn(kDownloadTarget, "Firmware with requested hash not found", {log::str("hash", hash)});
    send_final(tl::unexpected(UpgradeError::of(UpgradeError::Kind::NoImageWithHash)));
    co_return;
  }
  // With an unknown size of 0 this passes for whatever room is left, but still fails if no file
  // system is found for the path.
  auto space_check = [path = state.firmware_path, size = image->file_size,
                      table = state.mount_table] { return check_free_space(path, size, table); };
  if (auto space = co_await run_blocking(space_check); !space) {
    log::warn(kDownloadTarget, "Insufficient disk space for upgrade",
              {log::str("error", space.error().display())});
    send_final(tl::unexpected(UpgradeError::of(UpgradeError::Kind::NotEnoughSpace)));
    co_return;
  }
  auto create = [path = state.firmware_path] { return open_private_for_writing(path); };
  std::FILE* file = co_await run_blocking(create);
  if (file == nullptr) {
    log::warn(kDownloadTarget, "Failed to create file for firmware download");
    send_final(
        tl::unexpected(UpgradeError::failed_to_download("Unable to create file to download data")));
    co_return;
  }

  auto writer = std::make_shared<HashingWriter>(file);
  auto [events_tx, events] = mpsc::unbounded_channel<DownloadEvent>();
  http::Request request(image->url);
  // Starts from the client's own limits and replaces just the body cap: the size from the index,
  // or 1024 * 1024 * 1024 = 1,073,741,824 bytes if that is 0.
  http::Limits limits = state.http_client->limits();
  limits.max_body_bytes = image->file_size > 0 ? image->file_size : kMaxUnsizedImage;
  request.limits = limits;
  const auto ex = co_await boost::asio::this_coro::executor;
  // Runs as a task of its own so that this coroutine can turn events into reports while the body
  // is still arriving.
  spawn(ex, "firmware transfer",
        transfer_task(state.http_client, std::move(request), writer, std::move(events_tx)));
  // Drops this task's reference, leaving the writer's lifetime, and with it the open file, to the
  // transfer task.
  writer.reset();

  const float total_mb = megabytes(image->file_size);
  std::uint64_t downloaded = 0;
  // Starting the clock here means no progress report goes out in the first 300 ms.
  auto last_report = std::chrono::steady_clock::now();
  UpgradeStatus started = UpgradeStatus::of(UpgradeStatus::Kind::DownloadStarted);
  started.total_mb = total_mb;
  publish_upgrade_status(state.status, started);

  std::string final_digest;
  while (auto event = co_await events.recv()) {
    if (auto* chunk = std::get_if<Chunk>(&*event)) {
      downloaded += chunk->bytes;
      const auto now = std::chrono::steady_clock::now();
      // Chunks inside the interval are still counted. With chunks at 100, 200 and 310 ms, the
      // first two only add to `downloaded` and the third reports the sum of the three. Bytes
      // arriving after the last report get no Downloading report of their own.
      if (now - last_report < std::chrono::milliseconds(300)) continue;
      last_report = now;
      UpgradeStatus progress = UpgradeStatus::of(UpgradeStatus::Kind::Downloading);
      progress.downloaded_mb = megabytes(downloaded);
      progress.total_mb = total_mb;
      publish_upgrade_status(state.status, progress);
      tx.send(DownloadItem(DownloadProgress{progress.downloaded_mb, total_mb}));
    } else if (auto* error = std::get_if<TransferError>(&*event)) {
      log::warn(kDownloadTarget, "Failed to download firmware", {log::str("error", error->text)});
      publish_upgrade_status(state.status, UpgradeStatus::of(UpgradeStatus::Kind::Failed));
      send_final(tl::unexpected(UpgradeError::failed_to_download(error->text)));
      co_return;
    } else {
      // No break here: the loop ends when the transfer task lets go of its senders and the channel
      // closes.
      final_digest = std::get<TransferFinished>(*event).digest;
    }
  }
  // Letter case is ignored here, although the lookup in the image map needed the exact text; the
  // computed digest is upper-case.
  if (lower(hash) == lower(final_digest)) {
    log::info(kDownloadTarget, "Firmware download finished successfully",
              {log::str("hash", final_digest), log::disp("total_mb", total_mb)});
    UpgradeStatus done = UpgradeStatus::of(UpgradeStatus::Kind::Downloaded);
    done.hash = final_digest;
    done.total_mb = total_mb;
    // Published while the lock is still held, so an operation that starts after the release cannot
    // have its own status overwritten by this one.
    publish_upgrade_status(state.status, done);
    send_final(DownloadItem(DownloadFinished{final_digest}));
  } else {
    log::warn(kDownloadTarget, "Firmware hash mismatch",
              {log::str("expected", hash), log::str("actual", final_digest)});
    publish_upgrade_status(state.status, UpgradeStatus::of(UpgradeStatus::Kind::Failed));
    send_final(tl::unexpected(UpgradeError::hash_mismatch(hash, final_digest)));
  }
}

}  // namespace

// Returns at once. The task gets its own copy of `state`, so the caller's need not outlive this
// call.
mpsc::Receiver<DownloadItem> start_firmware_download(const Executor& ex,
                                                     const UpgradeServiceImpl& state,
                                                     std::string hash) {
  auto [tx, rx] = mpsc::unbounded_channel<DownloadItem>();
  spawn(ex, "firmware download", firmware_download_task(state, std::move(hash), std::move(tx)));
  // A structured binding is not moved implicitly on return, so the move has to be spelled out.
  return std::move(rx);
}

Result<std::string> compute_file_digest(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");  // close-on-exec
  if (file == nullptr) return fail("failed to read file");
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  std::setvbuf(file, nullptr, _IOFBF, 8192);
  unsigned char buffer[1024];
  bool failed = false;
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    if (n > 0) EVP_DigestUpdate(md, buffer, n);
    // A short read means end of file or an error, and ferror tells which. A 2500-byte file reads
    // as 1024, 1024 and 452 bytes; one of exactly 2048 needs a third read that returns 0.
    if (n < sizeof buffer) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, digest, &len);
  EVP_MD_CTX_free(md);
  // Tested only after the file and the digest context are released, so both outcomes share one
  // cleanup path.
  if (failed) return fail("failed to read file");
  return upper_hex(digest, len);
}

// Reads the whole file again, so it checks what is on disk now. The mismatch error carries both
// digests in lower case, whatever case `expected` had.
tl::expected<void, ImageVerifyError> verify_file_digest(const std::filesystem::path& path,
                                                        std::string_view expected) {
  auto digest = compute_file_digest(path);
  if (!digest) return tl::unexpected(ImageVerifyError{ImageVerifyError::Kind::ReadFailed, {}, {}});
  const std::string want = lower(std::string(expected));
  const std::string got = lower(*digest);
  if (want != got)
    return tl::unexpected(ImageVerifyError{ImageVerifyError::Kind::ChecksumMismatch, want, got});
  return {};
}

}  // namespace dalk::upgrade
