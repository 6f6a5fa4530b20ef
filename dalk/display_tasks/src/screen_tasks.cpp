// The layers shown instead of the scenes: connection after a normal start,
// the set-up steps, and the firmware upgrade.
#include "dalk/device/device_manager.hpp"
#include "dalk/device/own_changes.hpp"
#include "dalk/display_tasks/display_tasks.hpp"
#include "dalk/shared/log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace dalk::display_tasks {

namespace {
// The network in use: the first entry with a live station link.
std::optional<std::string> ssid_in_use(const std::vector<device::WifiStatus>& networks) {
  for (const auto& network : networks) {
    if (!network.sta_link_state) continue;
    std::string ssid = network.configuration ? network.configuration->ssid : network.sta_link_state->ssid;
    if (ssid.empty()) return std::nullopt;
    return ssid;
  }
  return std::nullopt;
}
}  // namespace

boost::asio::awaitable<std::optional<boost::asio::ip::address>> read_connection_state(const Screen& display,
                                                                         device::DeviceManager& manager,
                                                                         ScreenFlavour flavour,
                                                                         const Timings& timings) {
  if (flavour == ScreenFlavour::Setup) display.set_setup_state(SetupState::Connecting);
  else display.set_connection_state(ConnectionState::Connecting);

  if (auto networks = co_await manager.wifi_network()) {
    if (auto ssid = ssid_in_use(*networks)) display.set_wifi_ssid(std::move(*ssid));
  }
  // A link-local address comes with the link, before the network hands
  // out one that can be used: it is waited past like no address.
  auto address = co_await manager.wifi_interface_info();
  for (std::uint32_t retries = 0; !shown_device_address(address) && retries < timings.address_retries; ++retries) {
    co_await sleep_for(timings.address_retry_pause);
    address = co_await manager.wifi_interface_info();
  }
  co_return address;
}

boost::asio::awaitable<void> connection_screen_task(std::shared_ptr<const Screen> display,
                                                    DeviceHandle manager, Timings timings) {
  switch (co_await manager->device_state()) {
    case device::DeviceState::FactoryDefault: {
      display->set_wifi_ssid(manager->setup_ap_ssid());
      display->set_setup_state(SetupState::JoinWifi);
      // Only clears a result left from before; nothing is shown for it.
      (void)co_await manager->take_upgrade_result();
      co_return;
    }
    case device::DeviceState::DeviceSetup: {
      auto address = co_await read_connection_state(*display, *manager, ScreenFlavour::Setup, timings);
      // Only a device with no address at all starts the set-up again: one
      // with a link-local address alone waits on this step, where the
      // WiFi status shows the usable address once the network gives one.
      if (!address) {
        display->set_setup_state(SetupState::Restarting);
        (void)co_await device::factory_reset_change(manager);
        co_return;
      }
      display->set_device_address(shown_device_address(address));
      display->set_setup_state(SetupState::AccessInfo);
      co_return;
    }
    case device::DeviceState::Operational:
      break;
  }
  if (co_await manager->take_upgrade_result()) {
    display->set_upgrade_state(UpgradeState::Finished);
    co_await sleep_for(timings.step_pause);
    display->set_upgrade_state(UpgradeState::Hidden);
  }
  auto address = shown_device_address(
      co_await read_connection_state(*display, *manager, ScreenFlavour::Connection, timings));
  if (!address) {
    display->set_connection_state(ConnectionState::ConnectionProblem);
    co_await sleep_for(timings.step_pause);
  } else {
    display->set_device_address(std::move(address));
    display->set_connection_state(ConnectionState::AccessInfo);
    co_await sleep_for(timings.access_info_pause);
  }
  display->set_ready(true);
  display->set_connection_state(ConnectionState::Hidden);
}

boost::asio::awaitable<void> initial_setup_screen_task(std::shared_ptr<const Screen> display,
                                                       initial_setup::SetupStateReceiver state,
                                                       DeviceHandle manager, Timings timings) {
  using Kind = initial_setup::InitialSetupState::Kind;
  while (co_await state.changed()) {
    const std::optional<initial_setup::InitialSetupState> value = state.borrow_and_update();
    log::info(kLogTarget, "Initial setup state was changed",
              {log::dbg("state", value ? "Some(" + value->debug() + ")" : std::string("None"))});
    if (!value) continue;
    switch (value->kind) {
      case Kind::ConnectingToWifi:
        display->set_wifi_ssid(value->wifi_ssid);
        display->set_setup_state(SetupState::Connecting);
        break;
      case Kind::WifiConnectionSuccess: {
        display->set_setup_state(SetupState::Connected);
        co_await sleep_for(timings.step_pause);
        auto address = co_await manager->wifi_interface_info();
        display->set_device_address(shown_device_address(address));
        display->set_setup_state(SetupState::AccessInfo);
        break;
      }
      case Kind::WifiConnectionFailed:
        display->set_setup_state(SetupState::ConnectionProblem);
        co_await sleep_for(timings.step_pause);
        display->set_wifi_ssid(manager->setup_ap_ssid());
        display->set_setup_state(SetupState::JoinWifi);
        break;
      case Kind::UnexpectedError:
        display->set_setup_state(SetupState::Restarting);
        break;
      case Kind::DeviceSetupSuccess:
        display->set_setup_state(SetupState::Ready);
        co_await sleep_for(timings.step_pause);
        display->set_ready(true);
        display->set_setup_state(SetupState::Hidden);
        break;
    }
  }
}

boost::asio::awaitable<void> upgrade_progress_task(std::shared_ptr<const Screen> display,
                                                   upgrade::StatusReceiver status, Timings timings) {
  using Kind = upgrade::UpgradeStatus::Kind;
  using namespace boost::asio::experimental::awaitable_operators;
  bool changed = co_await status.changed();
  while (changed) {
    const std::optional<upgrade::UpgradeStatus> value = status.borrow_and_update();
    if (value) {
      switch (value->kind) {
        case Kind::DownloadStarted:
          display->set_download_progress(0, value->total_mb);
          display->set_upgrade_state(UpgradeState::Downloading);
          break;
        case Kind::Downloading:
          display->set_download_progress(value->downloaded_mb, value->total_mb);
          break;
        case Kind::Downloaded: {
          display->set_download_progress(value->total_mb, value->total_mb);
          // The install is a call of its own: a phone that closed, or a
          // client that gave up while the download finished, never makes
          // it. The full bar then goes after a pause rather than cover the
          // scenes, and take their touches, until a reboot.
          auto next = co_await (status.changed() || sleep_for(timings.downloaded_pause));
          if (next.index() == 0) {
            changed = std::get<0>(next);  // the next status, already marked seen
            continue;
          }
          display->set_upgrade_state(UpgradeState::Hidden);
          break;
        }
        case Kind::Installing:
          display->set_upgrade_state(UpgradeState::Installing);
          break;
        case Kind::Failed:
          display->set_upgrade_state(UpgradeState::Failed);
          co_await sleep_for(timings.step_pause);
          display->set_upgrade_state(UpgradeState::Hidden);
          break;
      }
    }
    changed = co_await status.changed();
  }
}

}  // namespace dalk::display_tasks
