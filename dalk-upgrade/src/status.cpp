/*
 * Sends upgrade status changes to a watch, leaving out repeats, and hands out the one HTTP client
 * its callers share.
 */
#include "dalk/upgrade/status.hpp"

#include <cmath>
#include <memory>

#include "dalk/http/client.hpp"
#include "dalk/upgrade/service.hpp"

namespace dalk::upgrade {
namespace {

// Compares only the fields that belong to the kind, so leftovers in the others do not count. A
// kind not listed here counts as different and is sent again.
bool same(const UpgradeStatus& a, const UpgradeStatus& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case UpgradeStatus::Kind::DownloadStarted:
      return a.total_mb == b.total_mb;
    case UpgradeStatus::Kind::Downloading:
      return a.downloaded_mb == b.downloaded_mb && a.total_mb == b.total_mb;
    case UpgradeStatus::Kind::Downloaded:
      return a.hash == b.hash && a.total_mb == b.total_mb;
    case UpgradeStatus::Kind::Installing:
    case UpgradeStatus::Kind::Failed:
      return true;
  }
  return false;
}

}  // namespace

// Publishers hold `upgrade_lock`, so the look and the send do not race.
void publish_upgrade_status(const StatusSender& sender, const UpgradeStatus& status) {
  const auto current = sender.borrow();
  if (current && same(*current, status)) return;
  sender.send(status);
}

std::shared_ptr<const http::Client> upgrade_http_client() {
  // Built on the first call, which C++ makes safe between threads; later calls return the same
  // client.
  static const auto client = [] {
    http::Limits limits;
    limits.connect_timeout = std::chrono::seconds(15);
    limits.low_speed_bytes = 1;
    limits.low_speed_time = std::chrono::seconds(60);
    return std::make_shared<const http::Client>(limits);
  }();
  return client;
}

}  // namespace dalk::upgrade
