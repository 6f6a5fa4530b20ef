#include "session_epoch.hpp"

#include <dalk/openwrt/shadow.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/uuid.hpp>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>

namespace dalk::openwrt {
namespace {

constexpr const char* kEpochTarget = "dalk_openwrt::manager";

std::string new_epoch() {
  auto bytes = random_uuid_v4();
  // Without the kernel's generator the time is the best left: an epoch
  // only needs to differ from the ones before on this device.
  if (!bytes) return "t" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
  return uuid_text(*bytes);
}

}  // namespace

std::optional<SessionEpoch::Kept> SessionEpoch::read(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object() || !json.contains("epoch") || !json["epoch"].is_string()) return std::nullopt;
  Kept kept{json["epoch"].get<std::string>(), std::nullopt};
  if (kept.current.empty()) return std::nullopt;
  if (auto next = json.find("next"); next != json.end() && next->is_string() && !next->get<std::string>().empty()) {
    kept.next = next->get<std::string>();
  }
  return kept;
}

SessionEpoch::SessionEpoch(std::filesystem::path file) : file_(std::move(file)) {
  std::optional<Kept> kept = file_.empty() ? std::nullopt : read(file_);
  const bool cut = kept && kept->next;
  current_ = !kept ? new_epoch() : kept->next.value_or(kept->current);
  if (file_.empty() || (kept && !cut)) return;
  // A password change the last stop cut takes effect now; a new epoch is
  // written down before any session carries it.
  if (cut) log::info(kEpochTarget, "Sessions from before the cut password change are refused");
  if (auto written = write(Kept{current_, std::nullopt}); !written) {
    log::warn(kEpochTarget, "Failed to keep the session epoch", {log::str("err", written.error().chain())});
  }
}

std::string SessionEpoch::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool SessionEpoch::accepts(const std::string& epoch) const {
  std::lock_guard lock(mutex_);
  return epoch == current_ || (next_ && epoch == *next_);
}

std::string SessionEpoch::coming() {
  std::lock_guard lock(mutex_);
  if (!next_) next_ = new_epoch();
  return *next_;
}

// Password changes run one at a time: the writes below never cross. The
// lock is not held while writing: lookups ask for the epoch meanwhile.
Status SessionEpoch::prepare() {
  Kept kept;
  {
    std::lock_guard lock(mutex_);
    next_ = new_epoch();
    kept = Kept{current_, next_};
  }
  return write(kept);
}

Status SessionEpoch::advance() {
  std::string now;
  {
    std::lock_guard lock(mutex_);
    current_ = next_.value_or(new_epoch());
    next_.reset();
    now = current_;
  }
  return write(Kept{now, std::nullopt});
}

Status SessionEpoch::write(const Kept& kept) const {
  if (file_.empty()) return {};
  nlohmann::json json = {{"epoch", kept.current}};
  if (kept.next) json["next"] = *kept.next;
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto written = replace_file(file_, json.dump() + "\n",
                              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!written) return tl::unexpected(Error("Failed to write " + file_.string() + ": " + written.error().message()));
  return {};
}

}  // namespace dalk::openwrt
