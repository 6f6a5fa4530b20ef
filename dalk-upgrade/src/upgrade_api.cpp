/*
 * Puts the upgrade operations behind the API's service interface. Requests are unpacked into plain
 * values, passed to the operations with the service's handles, and the results turned back into
 * protobuf replies or gRPC statuses. Checks and reads are awaited directly, while an installation
 * or a change of the setting is built as a separate coroutine and handed to a runner. A download
 * answers with a stream fed from a channel.
 */
#include "dalk/upgrade/upgrade_api.hpp"

#include <boost/asio/this_coro.hpp>

#include "dalk/api/field_checks.hpp"
#include "dalk/api/owned_change.hpp"
#include "dalk/shared/log.hpp"
#include "dalk/shared/runtime.hpp"

namespace dalk::upgrade {
namespace {

using api::Call;
using api::CallRequest;
using api::Empty;
using api::StreamCall;
namespace pb = api::pb;

// Adapts the download channel to a reply stream. It owns the receiver, so the channel's receiving
// end lives as long as the reply does.
class DownloadStream final : public api::ReplyStream<pb::DownloadFirmwareResponse> {
 public:
  explicit DownloadStream(mpsc::Receiver<DownloadItem> items) : items_(std::move(items)) {}
  boost::asio::awaitable<std::optional<Item>> next() override {
    auto item = co_await items_.recv();
    // A closed channel is the normal end of the stream; a failed download arrives before that as
    // an item holding an error.
    if (!item) co_return std::nullopt;
    co_return download_stream_item(std::move(*item));
  }

 private:
  mpsc::Receiver<DownloadItem> items_;
};

class UpgradeApi final : public api::UpgradeService {
 public:
  explicit UpgradeApi(UpgradeServiceImpl state) : state_(std::move(state)) {}

  Call<pb::CheckForUpgradeResponse> check_for_upgrade(CallRequest<Empty>) override {
    auto checked = co_await run_upgrade_check(state_);
    if (!checked) co_return api::fail(upgrade_error_to_status(checked.error()));
    co_return api::reply(release_to_check_response(*checked));
  }

  StreamCall<pb::DownloadFirmwareResponse> download_firmware(
      CallRequest<pb::DownloadFirmwareRequest> request) override {
    const auto ex = co_await boost::asio::this_coro::executor;
    // The call replies as soon as the stream exists, before the outcome of the download is known.
    // Failures therefore reach the client through the stream and not as the result of this call.
    auto items = start_firmware_download(ex, state_, request.message.hash());
    api::StreamReply<pb::DownloadFirmwareResponse> reply;
    reply.stream = std::make_unique<DownloadStream>(std::move(items));
    co_return reply;
  }

  Call<Empty> upgrade(CallRequest<pb::UpgradeRequest> request) override {
    // This only creates the coroutine; it starts when the owner runs it.
    auto change = install(state_, request.message.hash());
    auto owned = co_await api::owned(ChangeOf::Upgrade, request.extensions, "upgrade", std::move(change));
    // Two layers of failure: the outer error comes from the owner and is already in API form, the
    // inner one comes from the installation and still needs mapping.
    if (!owned) co_return api::fail(std::move(owned.error()));
    auto& installed = *owned;
    if (!installed) co_return api::fail(upgrade_error_to_status(installed.error()));
    co_return api::empty_reply();
  }

  Call<Empty> set_auto_upgrade(CallRequest<pb::SetAutoUpgradeRequest> request) override {
    const auto& m = request.message;
    // An absent field stays apart from a number here, and the defaults are chosen further down:
    // frequency_or_weekly turns an absent or unknown frequency into Weekly, and autoupgrade_offset
    // reads a missing hour or minute as 0.
    const auto frequency =
        m.has_frequency() ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(m.frequency()))
                          : std::nullopt;
    const auto hour = m.has_hour() ? std::optional<std::uint32_t>(m.hour()) : std::nullopt;
    const auto minute = m.has_minute() ? std::optional<std::uint32_t>(m.minute()) : std::nullopt;
    auto change = schedule_auto_upgrade(state_, m.enabled(), frequency, hour, minute);
    auto done = co_await run_to_end("set auto upgrade", std::move(change));
    if (!done) co_return api::fail(api::Code::Internal, done.error().display());
    co_return api::empty_reply();
  }

  Call<pb::GetAutoUpgradeResponse> get_auto_upgrade(CallRequest<Empty>) override {
    // The namespace is spelled out because this method hides the free function of the same name;
    // without it the call would name the method itself.
    const AutoUpgradeSetting setting = co_await upgrade::get_auto_upgrade(state_);
    pb::GetAutoUpgradeResponse response;
    response.set_enabled(setting.enabled);
    // Fields are set only when known, so a client can tell a missing time from midnight. There is
    // no time, for instance, when no auto-upgrade job is scheduled.
    if (setting.frequency)
      response.set_frequency(static_cast<pb::AutoUpgradeFrequency>(*setting.frequency));
    if (setting.hour) response.set_hour(*setting.hour);
    if (setting.minute) response.set_minute(*setting.minute);
    co_return api::reply(std::move(response));
  }

 private:
  // The changes run to their end in a task of their own (the upgrade one at
  // a time, through the change owner; the setting by run_to_end), each with
  // its own copy of the service's handles.
  static boost::asio::awaitable<tl::expected<void, UpgradeError>> install(UpgradeServiceImpl state, std::string hash) {
    co_return co_await verify_and_install(state, std::move(hash));
  }
  // Takes state by value because the free function only borrows it: this frame keeps the handles
  // alive for as long as the change runs.
  static boost::asio::awaitable<Status> schedule_auto_upgrade(UpgradeServiceImpl state, bool enabled,
                                                              std::optional<std::uint32_t> frequency,
                                                              std::optional<std::uint32_t> hour,
                                                              std::optional<std::uint32_t> minute) {
    co_return co_await upgrade::set_auto_upgrade(state, enabled, frequency, hour, minute);
  }

  UpgradeServiceImpl state_;
};

}  // namespace

// An unknown hash is reported as a violation of the request's hash field, and a lack of space as a
// failed precondition. Kinds without a case of their own, UpgradeInProgress among them, become
// Internal.
grpc::Status upgrade_error_to_status(const UpgradeError& error) {
  switch (error.kind) {
    case UpgradeError::Kind::NoImageWithHash:
      return api::FieldViolations("hash", error.display()).to_status();
    case UpgradeError::Kind::NotEnoughSpace:
      return grpc::Status(grpc::Code::FailedPrecondition, error.display());
    default:
      return grpc::Status(grpc::Code::Internal, error.display());
  }
}

pb::CheckForUpgradeResponse release_to_check_response(const std::optional<LatestRelease>& latest) {
  pb::CheckForUpgradeResponse response;
  // Leaving latest_release unset is how the client learns that there is no upgrade.
  if (!latest) return response;
  auto* meta = response.mutable_latest_release();
  meta->set_hash(latest->release.hash);
  meta->set_version(latest->release.version);
  meta->set_description(latest->release.description);
  // A release has a date but no time, so it is sent as midnight UTC: 2024-07-01 is day 19905,
  // giving 1719792000 seconds.
  meta->mutable_release_date()->set_seconds(
      tooling::days_since_epoch(latest->release.release_date) * 86'400);
  meta->mutable_release_date()->set_nanos(0);
  for (const auto& previous : latest->previous_releases) {
    auto* info = response.add_previous_releases();
    info->set_version(previous.version);
    info->set_description(previous.description);
  }
  return response;
}

// An error becomes the stream's error item; otherwise exactly one of the two response parts is
// filled. std::get is valid in the else branch because an item that is not progress is taken to be
// the finished one.
api::ReplyStream<pb::DownloadFirmwareResponse>::Item download_stream_item(DownloadItem item) {
  if (!item) return tl::unexpected(upgrade_error_to_status(item.error()));
  pb::DownloadFirmwareResponse response;
  if (auto* progress = std::get_if<DownloadProgress>(&*item)) {
    response.mutable_download_progress()->set_downloaded_mb(progress->downloaded_mb);
    response.mutable_download_progress()->set_total_mb(progress->total_mb);
  } else {
    response.mutable_download_finished()->set_hash(std::get<DownloadFinished>(*item).hash);
  }
  return response;
}

std::shared_ptr<api::UpgradeService> make_upgrade_service(UpgradeServiceImpl state) {
  return std::make_shared<UpgradeApi>(std::move(state));
}

}  // namespace dalk::upgrade
