#pragma once
// The state the first-time set-up publishes to the rest of the daemon (the
// set-up screens follow it).

#include <cstdint>
#include <dalk/shared/sync.hpp>
#include <optional>
#include <string>

namespace dalk::initial_setup {

struct InitialSetupState {
  enum class Kind : std::uint8_t {
    ConnectingToWifi,  // with wifi_ssid
    WifiConnectionSuccess,
    WifiConnectionFailed,
    UnexpectedError,
    DeviceSetupSuccess,
  };
  Kind kind = Kind::ConnectingToWifi;
  std::string wifi_ssid;  // ConnectingToWifi only

  static InitialSetupState connecting_to_wifi(std::string ssid) {
    return {Kind::ConnectingToWifi, std::move(ssid)};
  }
  static InitialSetupState of(Kind kind) { return {kind, {}}; }
  // "ConnectingToWifi { wifi_ssid: \"Home\" }", "WifiConnectionSuccess", ...
  std::string debug() const;
  friend bool operator==(const InitialSetupState&, const InitialSetupState&) = default;
};

// The set-up state watch: empty until the set-up publishes something.
using SetupStateSender = watch::Sender<std::optional<InitialSetupState>>;
using SetupStateReceiver = watch::Receiver<std::optional<InitialSetupState>>;
std::pair<SetupStateSender, SetupStateReceiver> setup_state_channel();

// Publishes `state` unless the watch already holds an equal one, so
// receivers wake only for real changes.
void send_initial_setup_state(const SetupStateSender& sender, InitialSetupState state);

}  // namespace dalk::initial_setup
