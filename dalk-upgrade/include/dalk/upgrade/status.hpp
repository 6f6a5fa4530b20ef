#pragma once
// The upgrade status watch: what the display and the LED engine follow.
// Only the download and the installation publish; readers never write.

#include <optional>
#include <string>

#include "dalk/shared/sync.hpp"

namespace dalk::upgrade {

// What the display and the LED engine follow.
struct UpgradeStatus {
  enum class Kind { DownloadStarted, Downloading, Downloaded, Installing, Failed };
  Kind kind = Kind::Failed;
  float downloaded_mb = 0;  // Downloading
  float total_mb = 0;       // DownloadStarted, Downloading, Downloaded
  std::string hash;         // Downloaded

  static UpgradeStatus of(Kind kind) { return UpgradeStatus{kind, 0, 0, {}}; }
};
using StatusSender = watch::Sender<std::optional<UpgradeStatus>>;
using StatusReceiver = watch::Receiver<std::optional<UpgradeStatus>>;

// Stores `status` and wakes readers only when it differs from the current
// value (same variant and payload, floats by IEEE equality, is no change).
void publish_upgrade_status(const StatusSender& sender, const UpgradeStatus& status);

}  // namespace dalk::upgrade
