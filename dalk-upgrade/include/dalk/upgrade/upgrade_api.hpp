#pragma once
// The UpgradeService API methods over the firmware update's state.

#include <memory>
#include <optional>

#include "dalk/api/upgrade_service.hpp"
#include "dalk/upgrade/service.hpp"

namespace dalk::upgrade {

// NoImageWithHash: INVALID_ARGUMENT with a violation on "hash";
// NotEnoughSpace: FAILED_PRECONDITION; everything else INTERNAL.
grpc::Status upgrade_error_to_status(const UpgradeError& error);

// The reply of CheckForUpgrade; the release date is its midnight UTC.
api::pb::CheckForUpgradeResponse release_to_check_response(
    const std::optional<LatestRelease>& latest);

// One download report as a stream message or the status that ends it.
api::ReplyStream<api::pb::DownloadFirmwareResponse>::Item download_stream_item(DownloadItem item);

std::shared_ptr<api::UpgradeService> make_upgrade_service(UpgradeServiceImpl state);

}  // namespace dalk::upgrade
