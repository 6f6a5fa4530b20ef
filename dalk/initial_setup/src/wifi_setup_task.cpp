#include <dalk/device/device_manager.hpp>
#include <dalk/device/own_changes.hpp>
#include <dalk/initial_setup/wifi_setup_task.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/runtime.hpp>

#include <cstdint>

namespace dalk::initial_setup {

namespace {
constexpr const char* kTarget = "dalk::initial_setup";
using Kind = InitialSetupState::Kind;
using SetupKind = device::SetupApError::Kind;

// Clears the in-progress flag however the task ends (abort included).
class InProgressGuard {
 public:
  explicit InProgressGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~InProgressGuard() {
    if (flag_) flag_->store(false);
  }
  InProgressGuard(const InProgressGuard&) = delete;
  InProgressGuard& operator=(const InProgressGuard&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};
}  // namespace

boost::asio::awaitable<void> fail_and_reboot(SetupStateSender sender,
                                             std::shared_ptr<device::DeviceManager> manager,
                                             std::chrono::milliseconds reboot_delay) {
  send_initial_setup_state(sender, InitialSetupState::of(Kind::UnexpectedError));
  co_await sleep_for(reboot_delay);
  // A reboot like the others: it waits for a reset or reboot the API or the
  // button began, and gives way to a newer one asked meanwhile.
  auto rebooted = co_await device::reboot_change(std::move(manager));
  (void)rebooted;
}

namespace {

// How the join ended: done, or with the device to reboot.
enum class JoinEnd : std::uint8_t { Done, Reboot };
using OwnedJoin = JoinHandle<ChangeOwner::Outcome<JoinEnd>>;

// The change of the network: it holds the network until the join has
// finished or failed and its fall-back has run.
boost::asio::awaitable<JoinEnd> join_network(device::WifiCredentials settings, SetupStateSender sender,
                                             std::shared_ptr<device::DeviceManager> manager) {
  send_initial_setup_state(sender, InitialSetupState::connecting_to_wifi(settings.ssid));
  auto joined = co_await manager->connect_wifi_for_setup(std::move(settings));
  if (joined) {
    send_initial_setup_state(sender, InitialSetupState::of(Kind::WifiConnectionSuccess));
    log::info(kTarget, "WiFi initial setup completed successfully");
    co_return JoinEnd::Done;
  }
  const device::SetupApError& failure = joined.error();
  switch (failure.kind()) {
    case SetupKind::NotSupported:
      log::warn(kTarget, "WiFi initial setup not supported");
      send_initial_setup_state(sender, InitialSetupState::of(Kind::UnexpectedError));
      co_return JoinEnd::Done;
    case SetupKind::Unexpected:
      log::warn(kTarget, "Unexpected failure during WiFi initial setup, rebooting device",
                {log::str("error", failure.text())});
      co_return JoinEnd::Reboot;
    case SetupKind::WifiConnectionFailed:
      break;
  }
  log::warn(kTarget, "Failed to connect to WiFi", {log::str("error", failure.text())});
  send_initial_setup_state(sender, InitialSetupState::of(Kind::WifiConnectionFailed));
  auto reverted = co_await manager->revert_to_setup_ap();
  if (reverted) co_return JoinEnd::Done;
  log::warn(kTarget, "Failed to revert to initial setup", {log::str("error", reverted.error().display())});
  co_return JoinEnd::Reboot;
}

// Follows the owned join to its end and reboots after it when it failed
// unexpectedly: the reboot, a change of the whole device, begins only once
// the join has let the network go.
boost::asio::awaitable<void> wifi_initial_setup_task(OwnedJoin join, SetupStateSender sender,
                                                     std::shared_ptr<device::DeviceManager> manager,
                                                     std::shared_ptr<std::atomic<bool>> in_progress,
                                                     std::chrono::milliseconds reboot_delay) {
  InProgressGuard guard(std::move(in_progress));
  const ChangeOwner::Outcome<JoinEnd> ended = co_await join.join();
  if (!ended) {
    // Nothing of it was done: the set-up access point is still there and
    // the page may ask again.
    log::info(kTarget, "WiFi initial setup not begun", {log::str("error", describe(ended.error()))});
    send_initial_setup_state(sender, InitialSetupState::of(Kind::WifiConnectionFailed));
    co_return;
  }
  if (*ended == JoinEnd::Reboot) co_await fail_and_reboot(sender, manager, reboot_delay);
}

}  // namespace

tl::expected<JoinHandle<void>, ChangeRefused> start_wifi_initial_setup(
    const Executor& ex, std::string client, device::WifiCredentials settings, SetupStateSender sender,
    std::shared_ptr<device::DeviceManager> manager, std::shared_ptr<std::atomic<bool>> in_progress,
    std::chrono::milliseconds reboot_delay) {
  auto change = join_network(std::move(settings), sender, manager);
  auto join = ChangeOwner::process().start(ex, ChangeOf::Network, std::move(client), "wifi initial setup",
                                           std::move(change));
  if (!join) {
    in_progress->store(false);
    return tl::unexpected(join.error());
  }
  return spawn(ex, "wifi_initial_setup",
               wifi_initial_setup_task(std::move(*join), std::move(sender), std::move(manager),
                                       std::move(in_progress), reboot_delay));
}

}  // namespace dalk::initial_setup
