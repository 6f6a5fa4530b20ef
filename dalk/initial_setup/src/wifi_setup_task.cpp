#include <dalk/device/device_manager.hpp>
#include <dalk/device/own_changes.hpp>
#include <dalk/initial_setup/wifi_setup_task.hpp>
#include <dalk/shared/log.hpp>
#include <dalk/shared/runtime.hpp>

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

boost::asio::awaitable<void> wifi_initial_setup_task(device::WifiCredentials settings,
                                                     SetupStateSender sender,
                                                     std::shared_ptr<device::DeviceManager> manager,
                                                     std::shared_ptr<std::atomic<bool>> in_progress,
                                                     std::chrono::milliseconds reboot_delay) {
  InProgressGuard guard(std::move(in_progress));
  send_initial_setup_state(sender, InitialSetupState::connecting_to_wifi(settings.ssid));
  auto joined = co_await manager->connect_wifi_for_setup(std::move(settings));
  if (joined) {
    send_initial_setup_state(sender, InitialSetupState::of(Kind::WifiConnectionSuccess));
    log::info(kTarget, "WiFi initial setup completed successfully");
    co_return;
  }
  const device::SetupApError& failure = joined.error();
  switch (failure.kind()) {
    case SetupKind::NotSupported:
      log::warn(kTarget, "WiFi initial setup not supported");
      send_initial_setup_state(sender, InitialSetupState::of(Kind::UnexpectedError));
      co_return;
    case SetupKind::Unexpected:
      log::warn(kTarget, "Unexpected failure during WiFi initial setup, rebooting device",
                {log::str("error", failure.text())});
      co_await fail_and_reboot(sender, manager, reboot_delay);
      co_return;
    case SetupKind::WifiConnectionFailed:
      break;
  }
  log::warn(kTarget, "Failed to connect to WiFi", {log::str("error", failure.text())});
  send_initial_setup_state(sender, InitialSetupState::of(Kind::WifiConnectionFailed));
  auto reverted = co_await manager->revert_to_setup_ap();
  if (!reverted) {
    log::warn(kTarget, "Failed to revert to initial setup",
              {log::str("error", reverted.error().display())});
    co_await fail_and_reboot(sender, manager, reboot_delay);
  }
}

}  // namespace dalk::initial_setup
