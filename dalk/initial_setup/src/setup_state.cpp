#include <dalk/initial_setup/setup_state.hpp>
#include <dalk/shared/text.hpp>

#include <mutex>

namespace dalk::initial_setup {

std::string InitialSetupState::debug() const {
  switch (kind) {
    case Kind::ConnectingToWifi:
      return "ConnectingToWifi { wifi_ssid: " + debug_quoted(wifi_ssid) + " }";
    case Kind::WifiConnectionSuccess:
      return "WifiConnectionSuccess";
    case Kind::WifiConnectionFailed:
      return "WifiConnectionFailed";
    case Kind::UnexpectedError:
      return "UnexpectedError";
    case Kind::DeviceSetupSuccess:
      return "DeviceSetupSuccess";
  }
  return "UnexpectedError";
}

std::pair<SetupStateSender, SetupStateReceiver> setup_state_channel() {
  return watch::channel<std::optional<InitialSetupState>>(std::nullopt);
}

void send_initial_setup_state(const SetupStateSender& sender, InitialSetupState state) {
  // Compared and sent under one lock: of two senders of the same new state
  // only one wakes the receivers, and a skip never follows a stale value.
  static std::mutex sending;
  std::lock_guard lock(sending);
  if (sender.borrow() == state) return;
  sender.send(std::move(state));
}

}  // namespace dalk::initial_setup
